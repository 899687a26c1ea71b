// The in-place stream overwrite.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/safe/safe.h"
#include "core/wipe/units.h"

namespace ww {

namespace {

// What a pass covers: the whole stream, or for a sparse file only the ranges
// that hold data (holes hold none, and writing them would allocate them).
Error rangesToWrite(const CheckedTarget& target, os::Handle file, const std::string& path,
                    std::uint64_t size, std::vector<os::ByteRange>* out) {
  out->clear();
  // Linux has no sparse attribute: every file is asked (SEEK_DATA and
  // SEEK_HOLE; where the file system cannot tell, the whole file comes back).
  if (!LinuxForm() && !(target.Identity.Attributes & os::kAttrSparse)) {
    out->push_back({0, size});
    return {};
  }
  std::vector<os::ByteRange> ranges;
  if (Error e = os::Sys().AllocatedRanges(file, size, &ranges); !e.ok()) {
    return os::PathError("allocated ranges", path, e);
  }
  for (const os::ByteRange& r : ranges) {
    if (r.Offset >= size || r.Length == 0) continue;
    out->push_back({r.Offset, std::min(r.Length, size - r.Offset)});
  }
  return {};
}

// Linux: nobody wrote to the file after our last write (its write time is
// still the one that write left) and nobody opened it while we held the lease.
Error checkNoOtherWriter(os::Handle file, const std::string& path,
                         const os::FileIdentity& lastWrite, bool leased) {
  os::FileIdentity now;
  if (Error e = os::Sys().Identify(file, &now); !e.ok()) return os::PathError("stat", path, e);
  if (now.ModifiedNanos != lastWrite.ModifiedNanos) {
    return Error::Msg("target was written by another program during the overwrite: " + path);
  }
  if (!leased) return {};
  bool held = false;
  if (Error e = os::Sys().HoldsWriteLease(file, &held); !e.ok()) {
    return os::PathError("lease", path, e);
  }
  if (!held) return Error::Msg("another program opened the target during the overwrite: " + path);
  return {};
}

// The chunks one pass writes, in order, were every write whole: each range,
// 1 MiB at a time.
class ChunkPlan {
 public:
  explicit ChunkPlan(const std::vector<os::ByteRange>& ranges) : ranges_(&ranges) {}
  PlannedChunk operator()() {
    while (range_ < ranges_->size()) {
      const os::ByteRange& r = (*ranges_)[range_];
      const std::uint64_t left = r.Length - done_;
      if (left == 0) {
        ++range_;
        done_ = 0;
        continue;
      }
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kOverwriteChunk));
      PlannedChunk c{r.Offset + done_, n};
      done_ += n;
      return c;
    }
    return {};
  }

 private:
  const std::vector<os::ByteRange>* ranges_;
  std::size_t range_ = 0;
  std::uint64_t done_ = 0;
};

// Linux: the pages of what a pass wrote leave the page cache as the pass goes,
// a stretch at a time, once the device has them; a wipe of a large file then
// neither fills the cache with its bytes nor pushes out what the user had
// there. Start(stretch) begins its write-back; a stretch kCacheTrailSteps older is
// then waited for and dropped: that far behind its write-back is normally
// done, so the writing thread seldom waits for the device. Only hints: the
// pass's flush is what makes the data durable, and a failure shows there.
class CacheTrail {
 public:
  explicit CacheTrail(os::Handle file) : file_(file) {}
  void Start(std::uint64_t offset, std::uint64_t length) {
    (void)os::Sys().StartWriteback(file_, offset, length);
    pending_.push_back({offset, length});
    if (pending_.size() > kCacheTrailSteps) {
      const os::ByteRange old = pending_.front();
      pending_.erase(pending_.begin());
      (void)os::Sys().WaitWriteback(file_, old.Offset, old.Length);
      (void)os::Sys().DropCache(file_, old.Offset, old.Length);
    }
  }
  // After the pass's flush every page is clean: all of them go.
  void DropAll() {
    pending_.clear();
    (void)os::Sys().DropCache(file_, 0, 0);
  }

 private:
  os::Handle file_;
  std::vector<os::ByteRange> pending_;  // started, not yet dropped, oldest first
};

}  // namespace

Error OverwriteStream(const CheckedTarget& target, std::string_view stream, OverwriteMode mode,
                      std::int64_t passes, std::uint64_t* written, const WipeHooks* hooks,
                      WrittenStream* last) {
  *written = 0;
  const std::string p = target.AbsPath + std::string(stream);
  os::UniqueHandle file;
  if (Error e = OpenCheckedStream(target, stream, TargetAccess::ReadWrite, "open", &file); !e.ok()) {
    return e;
  }

  // Linux shares nothing by opening: a write lease makes the kernel tell us
  // when another program opens the file while we hold it. A file that another
  // program has open already (which is all the kernel says, readers and
  // writers alike) is not overwritten, as Windows refuses a file another
  // program writes to; where the file system has no leases (or will not give
  // one) the wipe goes on, with the size and write time checked at the end.
  const bool onLinux = LinuxForm();
  bool leased = false;
  if (onLinux) {
    Error le = os::Sys().TakeWriteLease(file.get());
    if (le.code() == kErrnoAgain) {
      return Error::Wrap("open " + p + ": the file is open in another program: ", le);
    }
    leased = le.ok();
  }

  std::int64_t size = 0;
  if (Error e = os::Sys().FileSize(file.get(), &size); !e.ok()) {
    return os::PathError("stat", p, e);
  }
  if (size < 0) return Error::Msg("invalid file size");
  std::vector<os::ByteRange> ranges;
  if (Error e = rangesToWrite(target, file.get(), p, static_cast<std::uint64_t>(size), &ranges);
      !e.ok()) {
    return e;
  }
  std::uint64_t passSize = 0;
  for (const os::ByteRange& r : ranges) passSize += r.Length;

  // Random bytes are the keystream of a key drawn for each pass, made ahead
  // while earlier chunks are written. Zeros take one buffer, filled in once
  // as far as the largest chunk reaches, since writing never changes it
  // (refilling every chunk cost about 10 ms per GiB, over 1% of a zero wipe).
  const bool random = mode == OverwriteMode::Random;
  std::unique_ptr<unsigned char[]> zeros;
  if (!random) {
    const auto most = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), kOverwriteChunk));
    zeros.reset(new unsigned char[std::max<std::size_t>(most, 1)]);
    std::memset(zeros.get(), 0, most);
  }
  // Up to a chunk's worth, there is nothing to make ahead of.
  const bool ahead = passSize > kOverwriteChunk;
  PassPattern pattern;
  std::uint64_t total = 0;
  os::FileIdentity lastWrite;
  OverwriteMeter meter(hooks, passes, passSize);
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    meter.BeginPass(pass);
    if (Error e = DrawPattern(mode, &pattern); !e.ok()) {
      *written = total;
      return e;
    }
    std::unique_ptr<RandomChunks> randoms;
    if (random) {
      randoms = ahead ? std::make_unique<RandomChunks>(pattern.Key, ChunkPlan(ranges))
                      : std::make_unique<RandomChunks>(pattern.Key);
    }
    // The device writes back what the pass wrote while the pass goes on,
    // kWritebackStep at a time, instead of all of it in the flush at the end.
    CacheTrail trail(file.get());
    std::uint64_t unhinted = 0;
    std::uint64_t hintFrom = 0;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      const os::ByteRange& range = ranges[r];
      if (Error e = os::Sys().Seek(file.get(), static_cast<std::int64_t>(range.Offset)); !e.ok()) {
        *written = total;
        return os::PathError("seek", p, e);
      }
      std::uint64_t remaining = range.Length;
      while (remaining > 0) {
        if (Error e = meter.Checkpoint(); !e.ok()) {
          *written = total;
          // What was written goes to the disk before the task reports the stop,
          // unless the process is about to end: then the report comes first, and
          // the system writes the cached data out in its own time.
          if (total > 0 && !meter.Hurry()) (void)os::Sys().Flush(file.get());
          return e;
        }
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(remaining, kOverwriteChunk));
        const std::uint64_t at = range.Offset + (range.Length - remaining);
        const unsigned char* data = zeros.get();
        if (random) {
          if (Error e = randoms->Next(at, n, &data); !e.ok()) {
            *written = total;
            return e;
          }
        }
        std::uint32_t wrote = 0;
        Error e = os::Sys().Write(file.get(), data, n, &wrote);
        e = os::CheckedWrite(e, n, wrote);
        if (!e.ok()) {
          *written = total;
          return os::PathError("write", p, e);
        }
        remaining -= wrote;
        total += wrote;
        meter.Wrote(wrote);
        if (unhinted == 0) hintFrom = at;
        unhinted += wrote;
        if (unhinted >= kWritebackStep) {
          trail.Start(hintFrom, at + wrote - hintFrom);
          unhinted = 0;
        }
      }
    }
    // The write time our own last write left, before the flush gives others
    // the time to write.
    if (onLinux && pass + 1 == passes) {
      if (Error e = os::Sys().Identify(file.get(), &lastWrite); !e.ok()) {
        *written = total;
        return os::PathError("stat", p, e);
      }
    }
    // A stop that cannot wait is taken at the next chunk boundary: a flush of
    // the whole pass could outlast the seconds the process has left.
    if (meter.SkipFlushAfter(pass)) continue;
    if (Error e = os::Sys().Flush(file.get()); !e.ok()) {
      *written = total;
      return os::PathError("sync", p, e);
    }
    trail.DropAll();
  }
  // Bytes that someone managed to add while the passes ran were never
  // overwritten; such a file must not be reported as wiped.
  if (passes > 0) {
    std::int64_t after = 0;
    if (Error e = os::Sys().FileSize(file.get(), &after); !e.ok()) {
      *written = total;
      return os::PathError("stat", p, e);
    }
    if (after != size) {
      *written = total;
      return Error::Msg("target size changed during the overwrite: " + p + " (" +
                        std::to_string(size) + " bytes before, " + std::to_string(after) +
                        " after)");
    }
    if (onLinux) {
      if (Error e = checkNoOtherWriter(file.get(), p, lastWrite, leased); !e.ok()) {
        *written = total;
        return e;
      }
    }
  }
  *written = total;
  if (last != nullptr) {
    last->Size = size;
    last->Ranges = std::move(ranges);
    last->Last = pattern;
  }
  return {};
}

Error StreamOverwrite(const CheckedTarget& target, OverwriteMode mode, std::int64_t passes,
                      std::uint64_t* written, const WipeHooks* hooks, WrittenStream* last) {
  return OverwriteStream(target, "", mode, passes, written, hooks, last);
}

}  // namespace ww
