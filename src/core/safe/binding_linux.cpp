// SPDX-License-Identifier: Apache-2.0
// The Linux rules of binding: the guard on the path the kernel resolved and
// through the mount table, the user extended attributes, and the file systems
// that put new data in new blocks with their warnings.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/safe/guard.h"
#include "core/safe/mounts.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"

namespace ww {

namespace {

// Linux file systems that put new data in new blocks: copy-on-write ones,
// log-structured ones, and an overlay, which copies a lower layer's file up.
enum class Relocates { kNo, kCopyOnWrite, kLog, kOverlay };

Relocates LinuxRelocation(const std::string& fs) {
  if (fs == "btrfs" || fs == "zfs" || fs == "bcachefs") return Relocates::kCopyOnWrite;
  if (fs == "nilfs2" || fs == "f2fs") return Relocates::kLog;
  if (fs == "overlay") return Relocates::kOverlay;
  return Relocates::kNo;
}

std::string RealForm(std::string_view finalPath) { return CleanPosixPath(finalPath); }

// Extended attributes are no data the wipe reaches; they are named in a
// warning. A file system without them has none.
Error ListAttributes(os::Handle entry, CheckedTarget* t) {
  if (Error e = os::Sys().UserAttributes(entry, &t->UserAttributes); !e.ok()) {
    t->UserAttributes.clear();
    if (e.code() != os::kErrNotSupported && e.code() != os::kErrInvalidParameter) {
      return Error::Wrap(
          "cannot list the extended attributes of " + os::Shown(t->AbsPath) + ": ", e);
    }
  }
  return {};
}

Error Bind(os::Handle entry, bool allowSystem, CheckedTarget* t) {
  // What the handle reached must still be the regular file the checks saw.
  if (!StillRegular(t->Identity, /*posix=*/true)) return Changed(t->AbsPath);
  // Linux has no file that a filter serves through its link: never follow.
  t->DataFlags = os::kOpenNoFollow;
  if (!allowSystem) {
    // The path the kernel resolved (links in parent folders followed), then
    // every place the mount table shows the same file, since a bind mount
    // does not show in that path.
    std::string final;
    if (Error e = FinalPathOf(entry, t->AbsPath, &final); !e.ok()) return e;
    t->RealPath = RealForm(final);
    if (t->RealPath[0] != '/') return PlaceUnknown(t->AbsPath);
    if (Error e = GuardLinuxMounts(entry, t->RealPath, t->AbsPath); !e.ok()) return e;
  }
  if (Error e = ListAttributes(entry, t); !e.ok()) return e;
  os::FileSystemInfo fs;
  if (os::Sys().FileSystem(entry, &fs).ok()) {
    t->FileSystemMagic = fs.Magic;
    t->BlockSize = fs.BlockSize;
    t->FileSystem = os::LinuxFileSystemName(fs.Magic);
  }
  return {};
}

Error Storage(const CheckedTarget& t) {
  if (LinuxRelocation(t.FileSystem) == Relocates::kNo) return {};
  return Error::Msg("refuse " + t.FileSystem + " file without --allow-system: " +
                    os::Shown(t.AbsPath));
}

// The file system that does not overwrite in place, then the user extended
// attributes.
std::vector<std::string> Warnings(const CheckedTarget& t) {
  std::vector<std::string> out;
  switch (LinuxRelocation(t.FileSystem)) {
    case Relocates::kNo:
      break;
    case Relocates::kCopyOnWrite:
      out.push_back(CopyOnWriteWarning(t.FileSystem));
      break;
    case Relocates::kLog:
      out.push_back(LogStructuredWarning(t.FileSystem));
      break;
    case Relocates::kOverlay:
      out.push_back(OverlayWarning());
      break;
  }
  if (!t.UserAttributes.empty()) {
    // Any program that may write the file names its attributes.
    std::vector<std::string> shown;
    for (const std::string& name : t.UserAttributes) shown.push_back(os::Shown(name));
    out.push_back(ExtendedAttributesWarning(shown));
  }
  return out;
}

std::vector<std::string> ProtectedFolders() { return LinuxProtectedFolders(); }

Error GuardFolderPlace(const std::string& real, const std::string& abs) {
  if (real.empty() || real[0] != '/') return PlaceUnknown(abs);
  if (Error e = GuardLinuxPath(real, false); !e.ok()) return e;
  // The identity guard compares the folders above a file, nearest first:
  // one name inside the folder makes the folder itself the first of them.
  return GuardLinuxIdentity(PosixJoinPath(real, "x"), abs);
}

// The walk's opens stay beneath the folder: there is nothing to ask.
Error WalkPlace(os::Handle, std::string_view, std::string* place) {
  place->clear();
  return {};
}

bool WithinWalk(os::Handle, const std::string&, std::string_view, std::string* place) {
  place->clear();
  return true;
}

}  // namespace

const TargetRules kLinuxTargetRules = {
    .Clean = &CleanPosixPath,
    .DirPart = &PosixDirPart,
    .Join = &PosixJoinPath,
    .Guard = &GuardLinuxPath,
    .Resolve = &ResolveParentLinks,
    .RealForm = &RealForm,
    .Bind = &Bind,
    .Storage = &Storage,
    .StorageWarnings = &Warnings,
    .ProtectedFolders = &ProtectedFolders,
    .GuardFolderPlace = &GuardFolderPlace,
    .WalkPlace = &WalkPlace,
    .WithinWalk = &WithinWalk,
    .ShownName = &LinuxShownName,
    .ExactName = &LinuxExactName,
};

}  // namespace ww
