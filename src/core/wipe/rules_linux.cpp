// SPDX-License-Identifier: Apache-2.0
// Linux's rules for the wipe.
#include <memory>
#include <string>

#include "core/safe/binding.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// Data another file shares (reflinks) stays with that file, so the checks
// read the map; it is also the "before" of the proof of place.
bool checkMap(const CheckedTarget& target, PlaceMap* out) { return MapPlace(target, out); }

bool mapBefore(const CheckedTarget&, const PlaceMap& checked, PlaceMap* out) {
  *out = checked;
  return out->Mapped;
}

// Linux has no sparse attribute: every file is asked (SEEK_DATA and
// SEEK_HOLE; where the file system cannot tell, the whole file comes back).
bool asksRanges(const CheckedTarget&) { return true; }

// On Linux the handle is the folder, and the renames and the deletion go by
// name within it: the name must still be the checked file just before it is
// removed (fstatat).
Error beforeDelete(os::Handle file, const CheckedTarget& target, const std::string& current) {
  os::FileIdentity now;
  if (Error e = os::Sys().Identify(file, &now); !e.ok()) return os::PathError("remove", current, e);
  if (!os::SameFile(now, target.Identity)) {
    return Error::Msg("target changed after it was checked: " + os::Shown(current));
  }
  return {};
}

// A symbolic link shows in the mode; there are no reparse points.
bool leadsElsewhere(const os::FileIdentity&) { return false; }

std::string folderFileSystem(os::Handle folder) {
  os::FileSystemInfo fs;
  if (!os::Sys().FileSystem(folder, &fs).ok()) return {};
  return os::LinuxFileSystemName(fs.Magic);
}

}  // namespace

const WipeRules kLinuxRules = {
    .Platform = "linux",
    .PosixModes = true,
    .PathSeparators = "/",
    .CheckMap = &checkMap,
    .MapBefore = &mapBefore,
    .AsksRanges = &asksRanges,
    .Watch = &LinuxStreamWatch,
    .CheckDevice = &CheckBlockDevice,
    .BlockOverwrite = &LinuxBlockOverwrite,
    .BeforeDelete = &beforeDelete,
    .LeadsElsewhere = &leadsElsewhere,
    .FolderFileSystem = &folderFileSystem,
};

}  // namespace ww
