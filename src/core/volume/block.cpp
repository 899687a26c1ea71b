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
                         std::string_view mode) {
  if (extents.empty()) return false;
  std::vector<unsigned char> sample(kReadBackSize, 0);
  for (const Extent& x : extents) {
    if (x.Length == 0) continue;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(x.Length, kReadBackSize));
    std::uint32_t got = 0;
    if (!readSampleAt(volume, x.PhysicalOffset, sample.data(), n, &got)) return false;
    // Bytes an early end of data left unread count as zero: only what came
    // back is compared.
    if (ReadBackFails(sample.data(), got, mode)) return false;
  }
  return true;
}

Error BlockOverwrite(std::string_view path, const WipeOptions& opts, BlockResult* out,
                     const WipeHooks* hooks) {
  *out = BlockResult{};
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

  // The map is taken before the pre-pass and not read again.
  std::vector<Extent> extents;
  if (Error e = getWindowsExtents(path, &extents); !e.ok()) return e;
  if (extents.empty()) return Error::Msg("no extents returned; refusing block mode");

  std::uint64_t clusterSize = 0;
  if (Error e = windowsClusterSize(path, &clusterSize); !e.ok()) return e;

  std::uint64_t extentBytes = 0;
  for (const Extent& x : extents) extentBytes += x.Length;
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
  if (Error e = StreamOverwrite(path, opts.Mode, opts.Passes, &streamBytes,
                                hooks != nullptr ? &preHooks : nullptr);
      !e.ok()) {
    // Stopped before its first chunk, nothing has changed; that is all to say.
    if (e.code() == kErrInterruptedUnchanged) return e;
    return Error::Wrap("pre block stream overwrite failed: ", e);
  }

  std::wstring wide;
  if (Error e = text::ToSystemPath(volumePath, &wide); !e.ok()) return e;
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenRawVolume(volumePath, &raw); !e.ok()) {
    return Error::Wrap("open raw volume failed, run as Administrator? ", e);
  }
  os::UniqueHandle volume(raw);

  std::uint64_t total = 0;
  OverwriteMeter meter(hooks != nullptr ? &rawHooks : nullptr, opts.Passes, extentBytes);
  for (std::int64_t pass = 0; pass < opts.Passes; ++pass) {
    meter.BeginPass(pass);
    for (const Extent& x : extents) {
      std::uint64_t written = 0;
      Error e = overwriteAt(volume.get(), volumePath, x.PhysicalOffset, x.Length, opts.Mode,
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

  const bool verified = verifyWindowsBlocks(volume.get(), extents, opts.Mode);
  out->BytesWritten = total;
  out->Verified = verified;
  out->VolumePath = volumePath;
  out->ClusterSize = clusterSize;
  out->ExtentCount = static_cast<std::int64_t>(extents.size());
  return {};
}

}  // namespace ww
