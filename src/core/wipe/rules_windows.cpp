// SPDX-License-Identifier: Apache-2.0
// Windows' rules for the wipe.
#include <memory>
#include <string>

#include "core/safe/binding.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// The checks read no map; the proof of place takes its own right before the
// overwrite.
bool checkMap(const CheckedTarget&, PlaceMap*) { return false; }

bool mapBefore(const CheckedTarget& target, const PlaceMap&, PlaceMap* out) {
  return MapPlace(target, out);
}

// Only a file marked sparse has holes to leave out.
bool asksRanges(const CheckedTarget& target) {
  return (target.Identity.Attributes & os::kAttrSparse) != 0;
}

// Share modes keep other writers out while the stream is open.
std::unique_ptr<StreamWatch> watch(os::Handle, const std::string&) {
  return std::make_unique<StreamWatch>();
}

// --device is Linux's: the volume follows from the path.
Error checkDevice(const CheckedTarget&, const std::string&) { return {}; }

// The handle is the file itself, and its ID may change with a rename on
// FAT, so there is nothing to ask again.
Error beforeDelete(os::Handle, const CheckedTarget&, const std::string&) { return {}; }

// Links, junctions and volume mount points alike lead somewhere else; a
// deduplicated file is a file.
bool leadsElsewhere(const os::FileIdentity& id) {
  return (id.Attributes & os::kAttrReparsePoint) && id.ReparseTag != os::kReparseTagDedup;
}

std::string folderFileSystem(os::Handle folder) {
  std::string name;
  if (!os::Sys().FileSystemName(folder, &name).ok()) name.clear();
  return name;
}

}  // namespace

const WipeRules kWindowsRules = {
    .Platform = "windows",
    .PosixModes = false,
    .PathSeparators = "\\/",
    .CheckMap = &checkMap,
    .MapBefore = &mapBefore,
    .AsksRanges = &asksRanges,
    .Watch = &watch,
    .CheckDevice = &checkDevice,
    .BlockOverwrite = &WindowsBlockOverwrite,
    .BeforeDelete = &beforeDelete,
    .LeadsElsewhere = &leadsElsewhere,
    .FolderFileSystem = &folderFileSystem,
};

}  // namespace ww
