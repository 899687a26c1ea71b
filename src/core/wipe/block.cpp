// Block mode: after a stream pre-pass, the file's extents are overwritten once
// more through the raw volume device, pass by pass, and sampled back.
//
// The volume is opened shared and without locking or dismounting it. On a
// mounted NTFS volume Windows refuses user-mode writes to sectors the file
// system owns, so there the first write fails with access denied and that
// error is returned like any other write failure.
#include <algorithm>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/safe/safe.h"
#include "core/volume/volume.h"
#include "core/wipe/wipe.h"

namespace ww {
namespace {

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

// Positioned read until `n` bytes are in or the data ends; false on any other
// failure. `*got` is the number of bytes read.
bool readSampleAt(os::Handle volume, std::uint64_t offset, unsigned char* buf, std::uint32_t n,
                  std::uint32_t* got) {
  *got = 0;
  while (*got < n) {
    std::uint32_t r = 0;
    Error e = os::Sys().ReadAt(volume, offset + *got, buf + *got, n - *got, &r);
    if (!e.ok()) return e.code() == os::kErrHandleEof;
    if (r == 0) return true;
    *got += std::min(r, n - *got);
  }
  return true;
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
                  std::uint64_t length, std::string_view mode, std::uint64_t* written,
                  OverwriteMeter* meter) {
  *written = 0;
  if (length == 0) return {};
  // A short extent needs no more than its own length of buffer.
  std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, kOverwriteChunk)));
  std::uint64_t count = 0;
  while (count < length) {
    if (meter != nullptr) {
      if (Error e = meter->Checkpoint(); !e.ok()) {
        *written = count;
        return e;
      }
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - count, buf.size()));
    if (Error e = FillChunk(buf.data(), n, mode); !e.ok()) {
      *written = count;
      return e;
    }
    if (Error e = writeChunkAt(volume, offset + count, buf.data(), n); !e.ok()) {
      *written = count;
      return os::PathError("write", volumePath, e);
    }
    count += n;
    if (meter != nullptr) meter->Wrote(n);
  }
  *written = count;
  return {};
}

bool verifyWindowsBlocks(os::Handle volume, const std::vector<Extent>& extents,
                         std::string_view mode, std::uint64_t base) {
  if (extents.empty()) return false;
  std::vector<unsigned char> sample(kReadBackSize, 0);
  for (const Extent& x : extents) {
    if (x.Length == 0) continue;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(x.Length, kReadBackSize));
    std::uint32_t got = 0;
    if (!readSampleAt(volume, base + x.PhysicalOffset, sample.data(), n, &got)) return false;
    // Bytes an early end of data left unread count as zero: only what came
    // back is compared.
    if (ReadBackFails(sample.data(), got, mode)) return false;
  }
  return true;
}

Error BlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                     const WipeHooks* hooks) {
  *out = BlockResult{};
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
  // The pre-pass reports as such, with the raw passes still to come; both
  // watch the same stop flag.
  WipeHooks preHooks, rawHooks;
  if (hooks != nullptr) {
    preHooks = *hooks;
    preHooks.Stage = WipeStage::PrePass;
    preHooks.Later = extentBytes * static_cast<std::uint64_t>(opts.Passes);
    rawHooks = *hooks;
    rawHooks.Stage = WipeStage::BlockPass;
    rawHooks.Later = 0;
  }

  std::uint64_t streamBytes = 0;
  if (Error e = StreamOverwrite(target, opts.Mode, opts.Passes, &streamBytes,
                                hooks != nullptr ? &preHooks : nullptr);
      !e.ok()) {
    // Stopped before its first chunk, nothing has changed; that is all to say.
    if (e.code() == kErrInterruptedUnchanged) return e;
    return Error::Wrap("pre block stream overwrite failed: ", e);
  }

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

  std::uint64_t total = 0;
  OverwriteMeter meter(hooks != nullptr ? &rawHooks : nullptr, opts.Passes, extentBytes);
  for (std::int64_t pass = 0; pass < opts.Passes; ++pass) {
    meter.BeginPass(pass);
    for (const Extent& x : extents) {
      std::uint64_t written = 0;
      Error e = overwriteAt(volume.get(), volumePath, base + x.PhysicalOffset, x.Length, opts.Mode,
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

  const bool verified = verifyWindowsBlocks(volume.get(), extents, opts.Mode, base);
  out->BytesWritten = total;
  out->Verified = verified;
  out->VolumePath = volumePath;
  out->ClusterSize = clusterSize;
  out->ExtentCount = static_cast<std::int64_t>(extents.size());
  return {};
}

}  // namespace ww
