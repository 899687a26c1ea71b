// Block mode: after a stream pre-pass, the file's extents are overwritten once
// more through the raw volume device, pass by pass, and sampled back.
//
// The volume is opened shared and without locking or dismounting it. On a
// mounted NTFS volume Windows refuses user-mode writes to sectors the file
// system owns, so there the first write fails with access denied and that
// error is returned like any other write failure.
//
// On Linux the block device named by --device is opened for direct I/O, not
// exclusively (that fails while the file system is mounted). A kernel that
// guards mounted devices (bdev.guard_mounted=1) lets the open succeed and
// fails every write with EBUSY; the error says so.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/safe/safe.h"
#include "core/volume/fiemap.h"
#include "core/volume/volume.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// A buffer on a kDirectAlign boundary: Linux opens the block device for
// direct I/O, which takes no other, and Windows' unbuffered volume I/O wants
// sector alignment as well.
struct AlignedDelete {
  void operator()(unsigned char* p) const { ::operator delete(p, std::align_val_t{kDirectAlign}); }
};
using AlignedBuffer = std::unique_ptr<unsigned char[], AlignedDelete>;

AlignedBuffer NewAligned(std::size_t n) {
  return AlignedBuffer(static_cast<unsigned char*>(
      ::operator new(n == 0 ? 1 : n, std::align_val_t{kDirectAlign})));
}

// One positioned write of the whole chunk, repeating on partial writes.
Error writeChunkAt(os::Handle volume, std::uint64_t offset, const unsigned char* data,
                   std::uint32_t n) {
  std::uint32_t done = 0;
  while (done < n) {
    std::uint32_t wrote = 0;
    Error e = os::Sys().WriteAt(volume, offset + done, data + done, n - done, &wrote);
    e = os::CheckedWrite(e, n - done, wrote);
    if (!e.ok()) return e;
    done += wrote;
  }
  return {};
}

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

bool SameExtents(const std::vector<Extent>& a, const std::vector<Extent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].LogicalOffset != b[i].LogicalOffset || a[i].PhysicalOffset != b[i].PhysicalOffset ||
        a[i].Length != b[i].Length) {
      return false;
    }
  }
  return true;
}

bool UsesDataAreaBase(const std::string& fileSystem) {
  return fileSystem == "FAT" || fileSystem == "FAT12" || fileSystem == "FAT16" ||
         fileSystem == "FAT32" || fileSystem == "exFAT";
}

}  // namespace

Error overwriteAt(os::Handle volume, std::string_view volumePath, std::uint64_t offset,
                  std::uint64_t length, const PassPattern& pattern, std::uint64_t* written,
                  OverwriteMeter* meter) {
  *written = 0;
  if (length == 0) return {};
  // A short extent needs no more than its own length of buffer.
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kOverwriteChunk));
  AlignedBuffer buf = NewAligned(size);
  std::uint64_t count = 0;
  while (count < length) {
    if (meter != nullptr) {
      if (Error e = meter->Checkpoint(); !e.ok()) {
        *written = count;
        return e;
      }
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - count, size));
    FillAt(pattern, offset + count, buf.get(), n);
    if (Error e = writeChunkAt(volume, offset + count, buf.get(), n); !e.ok()) {
      *written = count;
      return os::PathError("write", volumePath, e);
    }
    count += n;
    if (meter != nullptr) meter->Wrote(n);
  }
  *written = count;
  return {};
}

Error CheckBlockDevice(const CheckedTarget& target, const std::string& device) {
  if (device.empty()) {
    return Error::Msg("block mode requires --device with the block device that holds the file");
  }
  os::DeviceInfo info;
  if (Error e = os::Sys().Device(device, &info); !e.ok()) return os::PathError("stat", device, e);
  if (!info.Block) return Error::Msg("--device " + device + " is not a block device");
  const std::uint64_t dev = target.Identity.VolumeSerial;
  if (info.Rdev != dev) {
    std::string holder = linuxDevicePath(dev);
    if (holder.empty()) {
      holder = "device " + std::to_string(linuxMajor(dev)) + ":" + std::to_string(linuxMinor(dev));
    }
    return Error::Msg("--device " + device + " does not hold the file: it is on " + holder);
  }
  return {};
}

Error OverwriteExtentsOnDevice(os::Handle volume, const std::string& device,
                               const std::vector<Extent>& extents, OverwriteMode mode,
                               std::int64_t passes, OverwriteMeter& meter, std::uint64_t* written,
                               PassPattern* last) {
  *written = 0;
  PassPattern pattern;
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    meter.BeginPass(pass);
    if (Error e = DrawPattern(mode, &pattern); !e.ok()) return e;
    if (last != nullptr) *last = pattern;
    for (const Extent& x : extents) {
      std::uint64_t n = 0;
      Error e = overwriteAt(volume, device, x.PhysicalOffset, x.Length, pattern, &n, &meter);
      *written += n;
      if (!e.ok()) {
        if (meter.Stopped()) {
          if (!meter.Hurry()) (void)os::Sys().Flush(volume);
          return e;
        }
        // With bdev.guard_mounted=1 (or a kernel built to refuse it) the
        // device of a mounted file system opens for writing, and every write
        // fails with EBUSY.
        if (e.code() == kErrnoBusy && e.cause() != nullptr) {
          return Error::Wrap("write " + device + ": the kernel refuses writes to a mounted device: ",
                             *e.cause());
        }
        return e;
      }
    }
    if (meter.SkipFlushAfter(pass)) continue;
    // fsync of the device: what it reports lost did not reach the medium.
    if (Error e = os::Sys().Flush(volume); !e.ok()) return os::PathError("sync", device, e);
  }
  return {};
}

namespace {

// The stream pre-pass of block mode. It reports as such, with the raw passes
// still to come, and both watch the same stop flag: `rawHooks` receives the
// hooks for the raw passes.
Error prePass(const CheckedTarget& target, const WipeOptions& opts, const WipeHooks* hooks,
              std::uint64_t extentBytes, WipeHooks* rawHooks) {
  WipeHooks preHooks;
  if (hooks != nullptr) {
    preHooks = *hooks;
    preHooks.Stage = WipeStage::PrePass;
    preHooks.Later = extentBytes * static_cast<std::uint64_t>(opts.Passes);
    *rawHooks = *hooks;
    rawHooks->Stage = WipeStage::BlockPass;
    rawHooks->Later = 0;
  }
  std::uint64_t streamBytes = 0;
  if (Error e = StreamOverwrite(target, opts.Overwrite, opts.Passes, &streamBytes,
                                hooks != nullptr ? &preHooks : nullptr);
      !e.ok()) {
    // Stopped before its first chunk, nothing has changed; that is all to say.
    if (e.code() == kErrInterruptedUnchanged) return e;
    return Error::Wrap("pre block stream overwrite failed: ", e);
  }
  return {};
}

// FIEMAP's physical offsets are offsets on the file system's own device, and
// a file's blocks are overwritten where they lie, on these.
bool BlockFileSystem(std::uint64_t magic) { return magic == kMagicExt4 || magic == kMagicXfs; }

Error checkExtentFlags(const std::vector<Extent>& extents) {
  for (const Extent& x : extents) {
    if (fiemapFlagsUnfitForBlock(x.Flags)) {
      return Error::Msg("refuse block mode: the extent at logical offset " +
                        std::to_string(x.LogicalOffset) + " is flagged " + x.FlagText);
    }
  }
  return {};
}

// Reads up to `n` bytes of the open file from its current position; fewer at
// its end.
Error readFileSample(os::Handle file, const std::string& path, unsigned char* buf,
                     std::uint32_t n, std::uint32_t* got) {
  *got = 0;
  while (*got < n) {
    std::uint32_t r = 0;
    if (Error e = os::Sys().Read(file, buf + *got, n - *got, &r); !e.ok()) {
      return os::PathError("read", path, e);
    }
    if (r == 0) break;
    *got += std::min(r, n - *got);
  }
  return {};
}

// The first bytes of every extent, read through the device, must be the
// file's bytes at that place read through the file system: then the map
// counts on this device. `conclusive` is set when a compared byte was not
// zero (zeros match zeros wherever they are).
Error proveExtentsOnDevice(os::Handle volume, const std::string& device,
                           const CheckedTarget& target, const std::vector<Extent>& extents,
                           bool* conclusive) {
  os::UniqueHandle file;
  if (Error e = OpenChecked(target, TargetAccess::Read, "open", &file); !e.ok()) return e;
  AlignedBuffer onDevice = NewAligned(kReadBackSize);
  std::vector<unsigned char> inFile(kReadBackSize);
  for (const Extent& x : extents) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(x.Length, kReadBackSize));
    if (Error e = os::Sys().Seek(file.get(), static_cast<std::int64_t>(x.LogicalOffset)); !e.ok()) {
      return os::PathError("seek", target.AbsPath, e);
    }
    std::uint32_t got = 0;
    if (Error e = readFileSample(file.get(), target.AbsPath, inFile.data(), n, &got); !e.ok()) {
      return e;
    }
    if (got == 0) continue;  // past the end of the file: nothing to compare
    std::uint32_t read = 0;
    while (read < n) {
      std::uint32_t r = 0;
      Error e = os::Sys().ReadAt(volume, x.PhysicalOffset + read, onDevice.get() + read, n - read, &r);
      if (!e.ok()) return os::PathError("read", device, e);
      if (r == 0) break;
      read += std::min(r, n - read);
    }
    if (read < got || std::memcmp(onDevice.get(), inFile.data(), got) != 0) {
      return Error::Msg("the extent map does not match " + device + ": the file's bytes at logical offset " +
                        std::to_string(x.LogicalOffset) + " are not at offset " +
                        std::to_string(x.PhysicalOffset) + "; nothing was written through the device");
    }
    for (std::uint32_t i = 0; i < got && !*conclusive; ++i) *conclusive = inFile[i] != 0;
  }
  return {};
}

Error linuxBlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                          const WipeHooks* hooks) {
  const std::string& device = opts.Device;
  if (!BlockFileSystem(target.FileSystemMagic)) {
    if (target.FileSystem.empty()) {
      return Error::Msg(
          "block mode supports ext2/3/4 and xfs file systems only; the file system could not be "
          "determined");
    }
    return Error::Msg("block mode supports ext2/3/4 and xfs file systems only, not " +
                      target.FileSystem);
  }

  std::vector<Extent> before;
  if (Error e = getLinuxExtents(target, &before); !e.ok()) return e;
  if (before.empty()) return Error::Msg("no extents returned; refusing block mode");
  if (Error e = checkExtentFlags(before); !e.ok()) return e;

  // The device may have changed since the task's checks (a loop device
  // detached and attached to another image): asked again right before it is
  // opened.
  if (Error e = CheckBlockDevice(target, device); !e.ok()) return e;
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenRawVolume(device, &raw); !e.ok()) {
    return Error::Wrap("open block device failed, run as root? ", e);
  }
  os::UniqueHandle volume(raw);
  bool conclusive = false;
  if (Error e = proveExtentsOnDevice(volume.get(), device, target, before, &conclusive); !e.ok()) {
    return e;
  }

  std::uint64_t extentBytes = 0;
  for (const Extent& x : before) extentBytes += x.Length;
  WipeHooks rawHooks;
  if (Error e = prePass(target, opts, hooks, extentBytes, &rawHooks); !e.ok()) return e;
  // A stop that came during the pre-pass is taken here: the map asked next
  // syncs the file, which a closing console has no time for.
  OverwriteMeter meter(hooks != nullptr ? &rawHooks : nullptr, opts.Passes, extentBytes);
  meter.BeginPass(0);
  if (Error e = meter.Checkpoint(); !e.ok()) return e;

  std::vector<Extent> extents;
  if (Error e = getLinuxExtents(target, &extents); !e.ok()) return e;
  if (!SameExtents(before, extents)) {
    return Error::Msg(
        "the file's extents changed during the stream pre-pass; nothing was written through the "
        "raw volume");
  }
  if (Error e = checkExtentFlags(extents); !e.ok()) return e;
  // After the pre-pass the file holds its last pass's bytes (fresh random
  // bytes in random mode), flushed to the device.
  if (Error e = proveExtentsOnDevice(volume.get(), device, target, extents, &conclusive); !e.ok()) {
    return e;
  }
  if (!conclusive) {
    return Error::Msg("cannot prove that the file's extents lie on " + device +
                      ": every byte compared is zero; nothing was written through the device");
  }

  std::uint64_t total = 0;
  PassPattern last;
  Error e = OverwriteExtentsOnDevice(volume.get(), device, extents, opts.Overwrite, opts.Passes, meter,
                                     &total, &last);
  out->BytesWritten = total;
  if (!e.ok()) return e;

  out->VolumePath = device;
  out->ClusterSize = target.BlockSize;
  out->ExtentCount = static_cast<std::int64_t>(extents.size());
  // The device is open for direct I/O: the read-back gets past the cache.
  out->ReadBack = true;
  VerifyMeter check(hooks);
  if (Error ve = VerifyExtents(volume.get(), device, extents, 0, last, opts.Verify, true, check,
                               &out->Verify);
      !ve.ok()) {
    return ve;
  }
  out->Verified = true;
  return {};
}

}  // namespace

Error BlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                     const WipeHooks* hooks) {
  *out = BlockResult{};
  if (LinuxForm()) return linuxBlockOverwrite(target, opts, out, hooks);
  const std::string& path = target.AbsPath;
  const std::string volumePath = windowsVolumePath(path);
  if (volumePath.empty()) return Error::Msg("cannot determine volume");

  if (!opts.AllowSystem) {
    // A plain prefix test: D:\Windows.old and D:\WindowsApps are refused too.
    const std::string lowered = text::ToLowerSimple(path);
    const std::string windowsDir = text::ToLowerSimple(VolumeName(path)) + "\\windows";
    if (lowered.compare(0, windowsDir.size(), windowsDir) == 0) {
      return Error::Msg("refuse block mode on Windows system directory without --allow-system");
    }
  }

  std::vector<Extent> before;
  if (Error e = getWindowsExtents(target, &before); !e.ok()) return e;
  if (before.empty()) return Error::Msg("no extents returned; refusing block mode");

  std::uint64_t clusterSize = 0;
  if (Error e = windowsClusterSize(path, &clusterSize); !e.ok()) return e;

  // Cluster numbers become volume offsets as cluster x size on NTFS; FAT and
  // exFAT count clusters from their data area, whose start the volume tells.
  const bool fromDataArea = UsesDataAreaBase(target.FileSystem);
  if (target.FileSystem != "NTFS" && !fromDataArea) {
    if (target.FileSystem.empty()) {
      return Error::Msg(
          "block mode supports NTFS, FAT and exFAT volumes only; the file system could not be "
          "determined");
    }
    return Error::Msg("block mode supports NTFS, FAT and exFAT volumes only, not " +
                      target.FileSystem);
  }

  if (Error e = checkVolumeHolds(volumePath, target); !e.ok()) return e;

  std::uint64_t extentBytes = 0;
  for (const Extent& x : before) extentBytes += x.Length;
  WipeHooks rawHooks;
  if (Error e = prePass(target, opts, hooks, extentBytes, &rawHooks); !e.ok()) return e;

  // The raw passes go where the file is now. If the pre-pass moved it, the
  // clusters it had are someone else's or free: nothing is written raw.
  std::vector<Extent> extents;
  if (Error e = getWindowsExtents(target, &extents); !e.ok()) return e;
  if (!SameExtents(before, extents)) {
    return Error::Msg(
        "the file's extents changed during the stream pre-pass; nothing was written through the "
        "raw volume");
  }

  std::wstring wide;
  if (Error e = text::ToSystemPath(volumePath, &wide); !e.ok()) return e;
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenRawVolume(volumePath, &raw); !e.ok()) {
    return Error::Wrap("open raw volume failed, run as Administrator? ", e);
  }
  os::UniqueHandle volume(raw);

  std::uint64_t base = 0;
  if (fromDataArea) {
    std::uint64_t sector = 0;
    std::uint64_t sectorSize = 0;
    if (Error e = os::Sys().RetrievalPointerBase(volume.get(), &sector); !e.ok()) {
      return Error::Wrap("cannot find the data area of " + volumePath + ": ", e);
    }
    if (Error e = windowsSectorSize(path, &sectorSize); !e.ok()) return e;
    base = sector * sectorSize;
  }

  std::uint64_t& total = out->BytesWritten;
  PassPattern pattern;
  OverwriteMeter meter(hooks != nullptr ? &rawHooks : nullptr, opts.Passes, extentBytes);
  for (std::int64_t pass = 0; pass < opts.Passes; ++pass) {
    meter.BeginPass(pass);
    if (Error e = DrawPattern(opts.Overwrite, &pattern); !e.ok()) return e;
    for (const Extent& x : extents) {
      std::uint64_t written = 0;
      Error e = overwriteAt(volume.get(), volumePath, base + x.PhysicalOffset, x.Length, pattern,
                            &written, &meter);
      total += written;
      if (!e.ok()) {
        if (meter.Stopped() && !meter.Hurry()) (void)os::Sys().Flush(volume.get());
        return e;
      }
    }
    // As in the stream passes: a stop that cannot wait skips to the next
    // pass's first chunk.
    if (meter.SkipFlushAfter(pass)) continue;
    // Once per pass; a failed flush is not an error of the overwrite.
    (void)os::Sys().Flush(volume.get());
  }

  out->VolumePath = volumePath;
  out->ClusterSize = clusterSize;
  out->ExtentCount = static_cast<std::int64_t>(extents.size());
  // The volume is opened write-through but not unbuffered, so its reads may
  // come from the system's cache.
  out->ReadBack = true;
  VerifyMeter check(hooks);
  if (Error e = VerifyExtents(volume.get(), volumePath, extents, base, pattern, opts.Verify, false,
                              check, &out->Verify);
      !e.ok()) {
    return e;
  }
  out->Verified = true;
  return {};
}

}  // namespace ww
