// SPDX-License-Identifier: Apache-2.0
// The in-place stream overwrite.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"

namespace ww {

namespace {

// What a pass covers: the whole stream, or for a sparse file only the ranges
// that hold data (holes hold none, and writing them would allocate them).
Error rangesToWrite(const CheckedTarget& target, os::Handle file, const std::string& path,
                    std::uint64_t size, std::vector<os::ByteRange>* out) {
  out->clear();
  if (!Rules().AsksRanges(target)) {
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

// The passes over one open stream and where they stand.
class StreamPasses {
 public:
  StreamPasses(os::Handle file, const std::string& path, const std::vector<os::ByteRange>& ranges,
               std::uint64_t size, OverwriteMode mode, StreamWatch& watch, OverwriteMeter& meter)
      : file_(file), path_(path), ranges_(ranges), mode_(mode), watch_(watch), meter_(meter) {
    std::uint64_t passSize = 0;
    for (const os::ByteRange& r : ranges) passSize += r.Length;
    // Up to a chunk's worth, there is nothing to make ahead of.
    ahead_ = passSize > kOverwriteChunk;
    // Random bytes are the keystream of a key drawn for each pass, made ahead
    // while earlier chunks are written. Zeros take one buffer, filled in once
    // as far as the largest chunk reaches, since writing never changes it
    // (refilling every chunk cost about 10 ms per GiB, over 1% of a zero
    // wipe).
    if (mode != OverwriteMode::Random) {
      const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(size, kOverwriteChunk));
      zeros_.reset(new unsigned char[std::max<std::size_t>(most, 1)]);
      std::memset(zeros_.get(), 0, most);
    }
  }

  // Pass `pass` (0-based) of `passes`, flushed unless a hurried stop skips it.
  Error Pass(std::int64_t pass, std::int64_t passes) {
    meter_.BeginPass(pass);
    if (Error e = DrawPattern(mode_, &pattern_); !e.ok()) return e;
    std::unique_ptr<RandomChunks> randoms;
    if (mode_ == OverwriteMode::Random) {
      randoms = ahead_ ? std::make_unique<RandomChunks>(pattern_.Key, ChunkPlan(ranges_))
                       : std::make_unique<RandomChunks>(pattern_.Key);
    }
    watch_.BeginPass();
    for (const os::ByteRange& range : ranges_) {
      if (Error e = WriteRange(range, randoms.get()); !e.ok()) return e;
    }
    if (pass + 1 == passes) {
      if (Error e = watch_.LastPassWritten(); !e.ok()) return e;
    }
    // A stop that cannot wait is taken at the next chunk boundary: a flush of
    // the whole pass could outlast the seconds the process has left.
    if (meter_.SkipFlushAfter(pass)) return {};
    if (Error e = os::Sys().Flush(file_); !e.ok()) return os::PathError("sync", path_, e);
    watch_.Flushed();
    return {};
  }

  std::uint64_t Total() const { return total_; }
  const PassPattern& Pattern() const { return pattern_; }

 private:
  Error WriteRange(const os::ByteRange& range, RandomChunks* randoms) {
    if (Error e = os::Sys().Seek(file_, static_cast<std::int64_t>(range.Offset)); !e.ok()) {
      return os::PathError("seek", path_, e);
    }
    std::uint64_t remaining = range.Length;
    while (remaining > 0) {
      if (Error e = meter_.Checkpoint(); !e.ok()) {
        // What was written goes to the disk before the task reports the stop,
        // unless the process is about to end: then the report comes first, and
        // the system writes the cached data out in its own time.
        if (total_ > 0 && !meter_.Hurry()) (void)os::Sys().Flush(file_);
        return e;
      }
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kOverwriteChunk));
      const std::uint64_t at = range.Offset + (range.Length - remaining);
      std::uint32_t wrote = 0;
      if (Error e = WriteChunk(at, n, randoms, &wrote); !e.ok()) return e;
      remaining -= wrote;
      total_ += wrote;
      meter_.Wrote(wrote);
      watch_.Wrote(at, wrote);
    }
    return {};
  }

  Error WriteChunk(std::uint64_t at, std::uint32_t n, RandomChunks* randoms, std::uint32_t* wrote) {
    const unsigned char* data = zeros_.get();
    if (randoms != nullptr) {
      if (Error e = randoms->Next(at, n, &data); !e.ok()) return e;
    }
    Error e = os::Sys().Write(file_, data, n, wrote);
    e = os::CheckedWrite(e, n, *wrote);
    if (!e.ok()) return os::PathError("write", path_, e);
    return {};
  }

  os::Handle file_;
  const std::string& path_;
  const std::vector<os::ByteRange>& ranges_;
  OverwriteMode mode_;
  StreamWatch& watch_;
  OverwriteMeter& meter_;
  bool ahead_ = false;
  std::unique_ptr<unsigned char[]> zeros_;
  PassPattern pattern_;
  std::uint64_t total_ = 0;
};

// Bytes that someone managed to add while the passes ran were never
// overwritten; such a file must not be reported as wiped.
Error checkUnchanged(os::Handle file, const std::string& path, std::int64_t size,
                     StreamWatch& watch) {
  std::int64_t after = 0;
  if (Error e = os::Sys().FileSize(file, &after); !e.ok()) return os::PathError("stat", path, e);
  if (after != size) {
    return Error::Msg("target size changed during the overwrite: " + os::Shown(path) + " (" +
                      std::to_string(size) + " bytes before, " + std::to_string(after) + " after)");
  }
  return watch.Finish();
}

// The stream opened for the passes, claimed as its system claims it, and
// what the passes cover.
Error openStream(const CheckedTarget& target, std::string_view stream, const std::string& path,
                 os::UniqueHandle* file, std::unique_ptr<StreamWatch>* watch, std::int64_t* size,
                 std::vector<os::ByteRange>* ranges) {
  if (Error e = OpenCheckedStream(target, stream, TargetAccess::ReadWrite, "open", file); !e.ok()) {
    return e;
  }
  *watch = Rules().Watch(file->get(), path);
  if (Error e = (*watch)->Claim(); !e.ok()) return e;
  if (Error e = os::Sys().FileSize(file->get(), size); !e.ok()) {
    return os::PathError("stat", path, e);
  }
  if (*size < 0) return Error::Msg("invalid file size");
  return rangesToWrite(target, file->get(), path, static_cast<std::uint64_t>(*size), ranges);
}

}  // namespace

Error OverwriteStream(const CheckedTarget& target, std::string_view stream, OverwriteMode mode,
                      std::int64_t passes, std::uint64_t* written, const WipeHooks* hooks,
                      WrittenStream* last) {
  *written = 0;
  const std::string p = target.AbsPath + std::string(stream);
  os::UniqueHandle file;
  std::unique_ptr<StreamWatch> watch;
  std::int64_t size = 0;
  std::vector<os::ByteRange> ranges;
  if (Error e = openStream(target, stream, p, &file, &watch, &size, &ranges); !e.ok()) return e;

  std::uint64_t passSize = 0;
  for (const os::ByteRange& r : ranges) passSize += r.Length;
  OverwriteMeter meter(hooks, passes, passSize);
  StreamPasses run(file.get(), p, ranges, static_cast<std::uint64_t>(size), mode, *watch, meter);
  Error e;
  for (std::int64_t pass = 0; pass < passes && e.ok(); ++pass) e = run.Pass(pass, passes);
  if (e.ok() && passes > 0) e = checkUnchanged(file.get(), p, size, *watch);
  *written = run.Total();
  if (!e.ok()) return e;
  if (last != nullptr) {
    last->Size = size;
    last->Ranges = std::move(ranges);
    last->Last = run.Pattern();
  }
  return {};
}

Error StreamOverwrite(const CheckedTarget& target, OverwriteMode mode, std::int64_t passes,
                      std::uint64_t* written, const WipeHooks* hooks, WrittenStream* last) {
  return OverwriteStream(target, "", mode, passes, written, hooks, last);
}

}  // namespace ww
