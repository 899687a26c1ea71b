// SPDX-License-Identifier: Apache-2.0
// Block mode: after a stream pre-pass, the file's extents are overwritten once
// more through the raw volume device, pass by pass, and read back. What both
// systems share sits here; each system's block mode is in its own file
// (block_windows.cpp, block_linux.cpp).
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/safe/binding.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// One positioned write of the whole chunk, repeating on partial writes.
Error writeChunkAt(os::Handle volume, std::uint64_t offset, const unsigned char* data,
                   std::uint32_t n) {
  // The system may take fewer bytes than asked, so `done` moves both the volume offset and the
  // data pointer. With n = 4096 and a first write of 1024, the next one asks for 3072 bytes at
  // offset + 1024.
  std::uint32_t done = 0;
  while (done < n) {
    std::uint32_t wrote = 0;
    Error e = os::Sys().WriteAt(volume, offset + done, data + done, n - done, &wrote);
    // The loop ends only once `done` reaches `n`, so the byte count is judged along with the error
    // before `done` moves on.
    e = os::CheckedWrite(e, n - done, wrote);
    if (!e.ok()) return e;
    done += wrote;
  }
  return {};
}

// One pass over every extent with `pattern`.
Error rawPass(os::Handle volume, const std::string& volumePath,
              const std::vector<Extent>& extents, std::uint64_t base, const PassPattern& pattern,
              const RawRules& rules, OverwriteMeter& meter, std::uint64_t* written) {
  for (const Extent& x : extents) {
    std::uint64_t n = 0;
    // overwriteAt sets its count to zero on entry, so each extent gets its own `n`. It is added to
    // the running total before the error is looked at, which keeps the chunks of a broken-off
    // extent counted.
    Error e = overwriteAt(volume, volumePath, base + x.PhysicalOffset, x.Length, pattern, &n, &meter);
    *written += n;
    if (e.ok()) continue;
    // A stop asked for through the meter is no write failure: it goes back unchanged, past
    // WriteFailed, after a flush if there is time for one.
    if (meter.Stopped()) {
      if (!meter.Hurry()) (void)os::Sys().Flush(volume);
      return e;
    }
    return rules.WriteFailed != nullptr ? rules.WriteFailed(e, volumePath) : e;
  }
  return {};
}

}  // namespace

// The alignment must equal the one given to operator new, so the deleter carries it along with the
// pointer.
void AlignedDelete::operator()(unsigned char* p) const {
  ::operator delete(p, std::align_val_t{Align});
}

AlignedBuffer NewAligned(std::size_t n, std::size_t align) {
  return AlignedBuffer(
      static_cast<unsigned char*>(::operator new(n == 0 ? 1 : n, std::align_val_t{align})),
      AlignedDelete{align});
}

// Order counts, and flags are not compared: two maps are the same only if run i has equal offsets
// and length in both.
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

std::uint64_t ExtentBytes(const std::vector<Extent>& extents) {
  std::uint64_t n = 0;
  for (const Extent& x : extents) n += x.Length;
  return n;
}

// The text promises that the raw volume is untouched, so this error fits only before the first raw
// write.
Error ExtentsMoved() {
  return Error::Msg(
      "the file's extents changed during the stream pre-pass; nothing was written through the "
      "raw volume");
}

// `written` counts whole chunks only: when a chunk fails part way, its bytes are left out. The
// meter may be null, and then nothing can stop the loop between chunks.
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
    // The last chunk may be shorter: with a buffer of 4 bytes, a length of 10 goes out as 4, 4 and
    // 2.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - count, size));
    // The pattern is filled for the same device offset that the write uses, not one counted from
    // the extent's start.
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

// `written` adds up over all passes: three full passes over 8 KiB of extents add 24 KiB. `last` is
// redrawn for each pass, so after success it holds what the final pass wrote, which is the pattern
// a read-back has to expect.
Error RawPasses(os::Handle volume, const std::string& volumePath,
                const std::vector<Extent>& extents, std::uint64_t base, OverwriteMode mode,
                std::int64_t passes, const RawRules& rules, OverwriteMeter& meter,
                std::uint64_t* written, PassPattern* last) {
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    meter.BeginPass(pass);
    if (Error e = DrawPattern(mode, last); !e.ok()) return e;
    if (Error e = rawPass(volume, volumePath, extents, base, *last, rules, meter, written);
        !e.ok()) {
      return e;
    }
    // As in the stream passes: a stop that cannot wait skips to the next
    // pass's first chunk.
    if (meter.SkipFlushAfter(pass)) continue;
    Error e = os::Sys().Flush(volume);
    // Without FlushMustHold a failed flush is let go and the next pass begins.
    if (!e.ok() && rules.FlushMustHold) return os::PathError("sync", volumePath, e);
  }
  return {};
}

Error PrePass(const CheckedTarget& target, const WipeOptions& opts, const WipeHooks* hooks,
              std::uint64_t extentBytes, WipeHooks* rawHooks) {
  WipeHooks preHooks;
  if (hooks != nullptr) {
    preHooks = *hooks;
    preHooks.Stage = WipeStage::PrePass;
    // The stream stage announces the raw work still to come: 1 MiB of extents and 3 passes make 3
    // MiB. The raw stage has nothing after it, hence its zero. Without hooks, `rawHooks` stays as
    // the caller made it.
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

Error ReadBackBlocks(os::Handle volume, const std::string& volumePath, std::uint64_t clusterSize,
                     const std::vector<Extent>& extents, std::uint64_t base,
                     const PassPattern& last, bool direct, const WipeOptions& opts,
                     const WipeHooks* hooks, BlockResult* out) {
  // These fields are filled before the check runs, so a failed check still leaves the caller the
  // volume, the extent count and ReadBack. Verified is set only once VerifyExtents has succeeded.
  out->VolumePath = volumePath;
  out->ClusterSize = clusterSize;
  out->ExtentCount = static_cast<std::int64_t>(extents.size());
  out->ReadBack = true;
  VerifyMeter check(hooks);
  if (Error e = VerifyExtents(volume, volumePath, extents, base, last, opts.Verify, direct, check,
                              &out->Verify);
      !e.ok()) {
    return e;
  }
  out->Verified = true;
  return {};
}

Error BlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                     const WipeHooks* hooks) {
  *out = BlockResult{};
  return Rules().BlockOverwrite(target, opts, out, hooks);
}

}  // namespace ww
