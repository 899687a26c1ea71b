// SPDX-License-Identifier: Apache-2.0
// Linux block mode: the file's extents, from FIEMAP, are overwritten through
// the block device named by --device.
//
// The device is opened for direct I/O, not exclusively (that fails while the
// file system is mounted). A kernel that guards mounted devices
// (bdev.guard_mounted=1) lets the open succeed and fails every write with
// EBUSY; the error says so.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/platform.h"
#include "core/safe/binding.h"
#include "core/volume/fiemap.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// FIEMAP's physical offsets are offsets on the file system's own device, and
// a file's blocks are overwritten where they lie, on these.
bool BlockFileSystem(std::uint64_t magic) { return magic == kMagicExt4 || magic == kMagicXfs; }

Error checkFileSystem(const CheckedTarget& target) {
  if (BlockFileSystem(target.FileSystemMagic)) return {};
  if (target.FileSystem.empty()) {
    return Error::Msg(
        "block mode supports ext2/3/4 and xfs file systems only; the file system could not be "
        "determined");
  }
  return Error::Msg("block mode supports ext2/3/4 and xfs file systems only, not " +
                    os::Shown(target.FileSystem));
}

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

// Reads up to `n` bytes of the device at `offset`; fewer at its end.
Error readDeviceSample(os::Handle volume, const std::string& device, std::uint64_t offset,
                       unsigned char* buf, std::uint32_t n, std::uint32_t* read) {
  *read = 0;
  while (*read < n) {
    std::uint32_t r = 0;
    Error e = os::Sys().ReadAt(volume, offset + *read, buf + *read, n - *read, &r);
    if (!e.ok()) return os::PathError("read", device, e);
    if (r == 0) break;
    *read += std::min(r, n - *read);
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
    Error e = readDeviceSample(volume, device, x.PhysicalOffset, onDevice.get(), n, &read);
    if (!e.ok()) return e;
    if (read < got || std::memcmp(onDevice.get(), inFile.data(), got) != 0) {
      return Error::Msg("the extent map does not match " + os::Shown(device) +
                        ": the file's bytes at logical offset " +
                        std::to_string(x.LogicalOffset) + " are not at offset " +
                        std::to_string(x.PhysicalOffset) + "; nothing was written through the device");
    }
    for (std::uint32_t i = 0; i < got && !*conclusive; ++i) *conclusive = inFile[i] != 0;
  }
  return {};
}

// The file's map, fit for block mode.
Error mapForBlock(const CheckedTarget& target, std::vector<Extent>* extents) {
  if (Error e = getLinuxExtents(target, extents); !e.ok()) return e;
  if (extents->empty()) return Error::Msg("no extents returned; refusing block mode");
  return checkExtentFlags(*extents);
}

// The refusals before anything is written: the file system, the map, the
// device (asked again right before it is opened: a loop device may have
// been detached and attached to another image since the task's checks), and
// the proof that the map counts on the device.
Error checkBeforeWriting(const CheckedTarget& target, const std::string& device,
                         std::vector<Extent>* before, os::UniqueHandle* volume, bool* conclusive) {
  if (Error e = checkFileSystem(target); !e.ok()) return e;
  if (Error e = mapForBlock(target, before); !e.ok()) return e;
  if (Error e = CheckBlockDevice(target, device); !e.ok()) return e;
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenRawVolume(device, &raw); !e.ok()) {
    return Error::Wrap("open block device failed, run as root? ", e);
  }
  *volume = os::UniqueHandle(raw);
  return proveExtentsOnDevice(volume->get(), device, target, *before, conclusive);
}

// After the pre-pass: the map must be the one the checks read, and the file,
// which holds the last pass's bytes by now (fresh random bytes in random
// mode, flushed to the device), must still be found on the device.
Error checkAfterPrePass(const CheckedTarget& target, const std::string& device,
                        os::Handle volume, const std::vector<Extent>& before,
                        std::vector<Extent>* extents, bool* conclusive) {
  if (Error e = getLinuxExtents(target, extents); !e.ok()) return e;
  if (!SameExtents(before, *extents)) return ExtentsMoved();
  if (Error e = checkExtentFlags(*extents); !e.ok()) return e;
  if (Error e = proveExtentsOnDevice(volume, device, target, *extents, conclusive); !e.ok()) {
    return e;
  }
  if (!*conclusive) {
    return Error::Msg("cannot prove that the file's extents lie on " + os::Shown(device) +
                      ": every byte compared is zero; nothing was written through the device");
  }
  return {};
}

// With bdev.guard_mounted=1 (or a kernel built to refuse it) the device of a
// mounted file system opens for writing, and every write fails with EBUSY.
Error deviceWriteFailed(const Error& e, const std::string& device) {
  if (e.code() == kErrnoBusy && e.cause() != nullptr) {
    return Error::Wrap(
        "write " + os::Shown(device) + ": the kernel refuses writes to a mounted device: ",
        *e.cause());
  }
  return e;
}

// fsync of the device after each pass: what it reports lost did not reach
// the medium.
constexpr RawRules kDeviceRules{.FlushMustHold = true, .WriteFailed = &deviceWriteFailed};

}  // namespace

Error CheckBlockDevice(const CheckedTarget& target, const std::string& device) {
  if (device.empty()) {
    return Error::Msg("block mode requires --device with the block device that holds the file");
  }
  os::DeviceInfo info;
  if (Error e = os::Sys().Device(device, &info); !e.ok()) return os::PathError("stat", device, e);
  if (!info.Block) return Error::Msg("--device " + os::Shown(device) + " is not a block device");
  const std::uint64_t dev = target.Identity.VolumeSerial;
  if (info.Rdev != dev) {
    std::string holder = linuxDevicePath(dev);
    if (holder.empty()) {
      holder = "device " + std::to_string(linuxMajor(dev)) + ":" + std::to_string(linuxMinor(dev));
    }
    return Error::Msg("--device " + os::Shown(device) + " does not hold the file: it is on " +
                      os::Shown(holder));
  }
  return {};
}

Error OverwriteExtentsOnDevice(os::Handle volume, const std::string& device,
                               const std::vector<Extent>& extents, OverwriteMode mode,
                               std::int64_t passes, OverwriteMeter& meter, std::uint64_t* written,
                               PassPattern* last) {
  *written = 0;
  PassPattern pattern;
  Error e = RawPasses(volume, device, extents, 0, mode, passes, kDeviceRules, meter, written,
                      &pattern);
  if (last != nullptr) *last = pattern;
  return e;
}

Error LinuxBlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                          const WipeHooks* hooks) {
  const std::string& device = opts.Device;
  std::vector<Extent> before;
  os::UniqueHandle volume;
  bool conclusive = false;
  if (Error e = checkBeforeWriting(target, device, &before, &volume, &conclusive); !e.ok()) {
    return e;
  }
  const std::uint64_t extentBytes = ExtentBytes(before);
  WipeHooks rawHooks;
  if (Error e = PrePass(target, opts, hooks, extentBytes, &rawHooks); !e.ok()) return e;
  // A stop that came during the pre-pass is taken here: the map asked next
  // syncs the file, which a closing console has no time for.
  OverwriteMeter meter(hooks != nullptr ? &rawHooks : nullptr, opts.Passes, extentBytes);
  meter.BeginPass(0);
  if (Error e = meter.Checkpoint(); !e.ok()) return e;

  std::vector<Extent> extents;
  if (Error e = checkAfterPrePass(target, device, volume.get(), before, &extents, &conclusive);
      !e.ok()) {
    return e;
  }
  PassPattern last;
  Error e = OverwriteExtentsOnDevice(volume.get(), device, extents, opts.Overwrite, opts.Passes,
                                     meter, &out->BytesWritten, &last);
  if (!e.ok()) return e;
  // The device is open for direct I/O: the read-back gets past the cache.
  return ReadBackBlocks(volume.get(), device, target.BlockSize, extents, 0, last,
                        /*direct=*/true, opts, hooks, out);
}

}  // namespace ww
