// SPDX-License-Identifier: Apache-2.0
// Windows block mode: the file's clusters, from the retrieval pointers, are
// overwritten through the raw volume (\\.\X:).
//
// The volume is opened shared and without locking or dismounting it. On a
// mounted NTFS volume Windows refuses user-mode writes to sectors the file
// system owns, so there the first write fails with access denied and that
// error is returned like any other write failure.
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/safe/binding.h"
#include "core/safe/path.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// The cluster numbers of the map count on the volume that holds the file. A
// mount point or link in the path can put the file on another volume than the
// drive letter names; the raw writes would then land on someone else's data.
Error checkVolumeHolds(const std::string& volumePath, const CheckedTarget& target) {
  const std::string root = windowsRoot(target.AbsPath);
  os::Handle raw = 0;
  os::FileIdentity rootId;
  Error e = os::Sys().OpenEntry(root, /*follow=*/true, &raw);
  if (e.ok()) {
    os::UniqueHandle dir(raw);
    e = os::Sys().Identify(dir.get(), &rootId);
  }
  if (!e.ok()) {
    return Error::Wrap("cannot determine the serial number of volume " + volumePath + ": ", e);
  }
  if (!os::SameVolume(rootId, target.Identity)) {
    return Error::Msg("target is not on volume " + volumePath + "; refusing block mode");
  }
  return {};
}

bool UsesDataAreaBase(const std::string& fileSystem) {
  return fileSystem == "FAT" || fileSystem == "FAT12" || fileSystem == "FAT16" ||
         fileSystem == "FAT32" || fileSystem == "exFAT";
}

Error refuseSystemFolder(const std::string& path, bool allowSystem) {
  if (allowSystem) return {};
  // A plain prefix test: D:\Windows.old and D:\WindowsApps are refused too.
  const std::string lowered = text::ToLowerSimple(path);
  const std::string windowsDir = text::ToLowerSimple(VolumeName(path)) + "\\windows";
  if (lowered.compare(0, windowsDir.size(), windowsDir) == 0) {
    return Error::Msg("refuse block mode on Windows system directory without --allow-system");
  }
  return {};
}

// Cluster numbers become volume offsets as cluster x size on NTFS; FAT and
// exFAT count clusters from their data area, whose start the volume tells.
Error checkFileSystem(const std::string& fileSystem) {
  if (fileSystem == "NTFS" || UsesDataAreaBase(fileSystem)) return {};
  if (fileSystem.empty()) {
    return Error::Msg(
        "block mode supports NTFS, FAT and exFAT volumes only; the file system could not be "
        "determined");
  }
  return Error::Msg("block mode supports NTFS, FAT and exFAT volumes only, not " +
                    os::Shown(fileSystem));
}

// Where cluster 0 starts on the open volume: 0 on NTFS, the data area on FAT
// and exFAT.
Error clusterBase(os::Handle volume, const std::string& volumePath, const CheckedTarget& target,
                  std::uint64_t* base) {
  *base = 0;
  if (!UsesDataAreaBase(target.FileSystem)) return {};
  std::uint64_t sector = 0;
  std::uint64_t sectorSize = 0;
  if (Error e = os::Sys().RetrievalPointerBase(volume, &sector); !e.ok()) {
    return Error::Wrap("cannot find the data area of " + volumePath + ": ", e);
  }
  if (Error e = windowsSectorSize(target.AbsPath, &sectorSize); !e.ok()) return e;
  *base = sector * sectorSize;
  return {};
}

// The refusals before anything is written: the system folder, a file
// without a map, a file system whose clusters cannot be placed, another
// volume than the path names.
Error checkBeforeWriting(const CheckedTarget& target, const WipeOptions& opts,
                         const std::string& volumePath, std::vector<Extent>* extents,
                         std::uint64_t* clusterSize) {
  const std::string& path = target.AbsPath;
  if (volumePath.empty()) return Error::Msg("cannot determine volume");
  if (Error e = refuseSystemFolder(path, opts.AllowSystem); !e.ok()) return e;
  if (Error e = getWindowsExtents(target, extents); !e.ok()) return e;
  if (extents->empty()) return Error::Msg("no extents returned; refusing block mode");
  if (Error e = windowsClusterSize(path, clusterSize); !e.ok()) return e;
  if (Error e = checkFileSystem(target.FileSystem); !e.ok()) return e;
  return checkVolumeHolds(volumePath, target);
}

// The raw volume opened for the raw passes.
Error openVolume(const std::string& volumePath, os::UniqueHandle* volume) {
  std::wstring wide;
  if (Error e = text::ToSystemPath(volumePath, &wide); !e.ok()) return e;
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenRawVolume(volumePath, &raw); !e.ok()) {
    return Error::Wrap("open raw volume failed, run as Administrator? ", e);
  }
  *volume = os::UniqueHandle(raw);
  return {};
}

}  // namespace

Error WindowsBlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                            const WipeHooks* hooks) {
  const std::string volumePath = windowsVolumePath(target.AbsPath);
  std::vector<Extent> before;
  std::uint64_t clusterSize = 0;
  if (Error e = checkBeforeWriting(target, opts, volumePath, &before, &clusterSize); !e.ok()) {
    return e;
  }
  const std::uint64_t extentBytes = ExtentBytes(before);
  WipeHooks rawHooks;
  if (Error e = PrePass(target, opts, hooks, extentBytes, &rawHooks); !e.ok()) return e;

  // The raw passes go where the file is now. If the pre-pass moved it, the
  // clusters it had are someone else's or free: nothing is written raw.
  std::vector<Extent> extents;
  if (Error e = getWindowsExtents(target, &extents); !e.ok()) return e;
  if (!SameExtents(before, extents)) return ExtentsMoved();

  os::UniqueHandle volume;
  if (Error e = openVolume(volumePath, &volume); !e.ok()) return e;
  std::uint64_t base = 0;
  if (Error e = clusterBase(volume.get(), volumePath, target, &base); !e.ok()) return e;

  // Once per pass; a failed flush is not an error of the overwrite.
  const RawRules rules{.FlushMustHold = false, .WriteFailed = nullptr};
  PassPattern last;
  OverwriteMeter meter(hooks != nullptr ? &rawHooks : nullptr, opts.Passes, extentBytes);
  if (Error e = RawPasses(volume.get(), volumePath, extents, base, opts.Overwrite, opts.Passes,
                          rules, meter, &out->BytesWritten, &last);
      !e.ok()) {
    return e;
  }
  // The volume is opened write-through but not unbuffered, so its reads may
  // come from the system's cache.
  return ReadBackBlocks(volume.get(), volumePath, clusterSize, extents, base, last,
                        /*direct=*/false, opts, hooks, out);
}

}  // namespace ww
