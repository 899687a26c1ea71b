// SPDX-License-Identifier: Apache-2.0
// The read-back after the overwrite: what the last pass wrote is read again,
// past the system's cache where the system allows it, and compared with the
// bytes that pass wrote, made again from its pattern.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

std::uint64_t AlignDown(std::uint64_t x, std::uint64_t align) { return x - x % align; }

// `piece` cut to what `written` holds, appended to `out`.
void AddWithin(const std::vector<os::ByteRange>& written, os::ByteRange piece,
               std::vector<os::ByteRange>* out) {
  const std::uint64_t end = piece.Offset + piece.Length;
  for (const os::ByteRange& r : written) {
    const std::uint64_t from = std::max(piece.Offset, r.Offset);
    const std::uint64_t to = std::min(end, r.Offset + r.Length);
    if (from < to) out->push_back({from, to - from});
  }
}

// Whether the n bytes at p are all zero: one pass over them, a word at a
// time, half the memory traffic of comparing with a buffer of zeros.
bool allZero(const unsigned char* p, std::size_t n) {
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + sizeof acc <= n; i += sizeof acc) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    acc |= w;
  }
  for (; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// The unpredictable numbers of a sample, one per window, from the system source.
Error drawPicks(const std::vector<os::ByteRange>& written, std::vector<std::uint64_t>* picks) {
  picks->assign(static_cast<std::size_t>(SampleWindows(written)), 0);
  if (picks->empty()) return {};
  return os::Sys().Random(picks->data(), picks->size() * sizeof(std::uint64_t));
}

std::vector<os::ByteRange> rangesToRead(const std::vector<os::ByteRange>& written,
                                        std::string_view method, std::uint64_t align,
                                        const std::vector<std::uint64_t>& picks) {
  if (method == "full") return written;
  return SampleRanges(written, align, picks);
}

// Reads [pos, pos + n) into `buf`, in as many reads as the system needs; a
// short read ends at the end of the data. `*got` is what came.
Error readWhole(os::Handle h, const std::string& path, std::uint64_t pos, unsigned char* buf,
                std::uint32_t n, std::uint64_t align, std::uint32_t* got) {
  std::uint32_t done = 0;
  while (done < n) {
    std::uint32_t r = 0;
    Error e = os::Sys().ReadAt(h, pos + done, buf + done, n - done, &r);
    if (!e.ok()) {
      if (e.code() == os::kErrHandleEof) break;
      return os::PathError("read", path, e);
    }
    if (r == 0) break;
    done += std::min(r, n - done);
    // A short direct read ends at the end of the data; the next would be unaligned.
    if (done % align != 0) break;
  }
  *got = done;
  return {};
}

// One chunk to compare: the `len` bytes at position `from`, of which the
// first `present` were read into `have` (the rest never came and count as
// differing). In random mode the pass's bytes are made again in `want`;
// zero mode needs no such buffer.
struct Slice {
  std::uint64_t from = 0;
  const unsigned char* have = nullptr;
  std::size_t len = 0, present = 0;
};

void compareSlice(const PassPattern& pattern, const Slice& s, unsigned char* want,
                  Verification* v) {
  const unsigned char* have = s.have;
  const std::size_t present = s.present;
  if (pattern.Random) FillAt(pattern, s.from, want, s.len);
  std::uint64_t differed = s.len - present;
  std::size_t first = present;
  // One fast pass first; byte by byte only where it differs.
  const bool same = pattern.Random ? std::memcmp(have, want, present) == 0 : allZero(have, present);
  if (!same) {
    for (std::size_t i = 0; i < present; ++i) {
      if (have[i] != (pattern.Random ? want[i] : 0)) {
        if (first == present) first = i;
        ++differed;
      }
    }
  }
  v->BytesCompared += s.len;
  if (differed == 0) return;
  if (!v->HasDifference) {
    v->HasDifference = true;
    v->FirstDifferingOffset = s.from + first;
  }
  v->BytesDiffered += differed;
}

// Compares one chunk on a helper thread while the caller reads the next, so
// the device reads while the processor compares (bytes that came past the
// cache are not in the processor's cache either, and comparing them costs a
// tenth of reading them). Only the compare runs there: every system call
// stays on the caller's thread, in the same order, and the helper allocates
// nothing (a thread's first free costs it an arena of its own). Without a
// thread to be had, or with one chunk to read, the caller compares itself.
class CompareBehind {
 public:
  CompareBehind(bool wanted, const PassPattern& pattern, unsigned char* want, Verification* v)
      : pattern_(pattern), want_(want), v_(v) {
    if (!wanted) return;
    try {
      thread_ = std::thread([this] { serve(); });
      threaded_ = true;
    } catch (const std::system_error&) {
    }
  }
  ~CompareBehind() {
    if (!threaded_) return;
    Wait();
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  CompareBehind(const CompareBehind&) = delete;
  CompareBehind& operator=(const CompareBehind&) = delete;

  // Compares `slice` once the one before it has been compared.
  void Run(const Slice& slice) {
    if (!threaded_) {
      compareSlice(pattern_, slice, want_, v_);
      return;
    }
    Wait();
    {
      std::lock_guard<std::mutex> lock(mu_);
      slice_ = slice;
      busy_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    if (!threaded_) return;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !busy_; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || busy_; });
      if (!busy_) return;
      lock.unlock();
      compareSlice(pattern_, slice_, want_, v_);
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  const PassPattern& pattern_;
  unsigned char* const want_;
  Verification* const v_;
  std::mutex mu_;
  std::condition_variable cv_;
  Slice slice_;
  bool busy_ = false;  // slice_ waits or is being compared
  bool quit_ = false;
  std::thread thread_;
  bool threaded_ = false;
};

// One read of the read-back, on the alignment, and the part of a range it
// holds.
struct PlannedRead {
  std::uint64_t Pos = 0;
  std::uint32_t Size = 0;
  std::uint64_t From = 0;  // the range's first byte in the read
  std::size_t Len = 0;     // the range's bytes in the read
};

// `ranges` in reads of at most a chunk, each from and to a multiple of `align`.
std::vector<PlannedRead> planReads(const std::vector<os::ByteRange>& ranges, std::uint64_t align) {
  std::vector<PlannedRead> out;
  for (const os::ByteRange& r : ranges) {
    const std::uint64_t end = r.Offset + r.Length;
    const std::uint64_t alignedEnd = AlignDown(end + align - 1, align);
    for (std::uint64_t pos = AlignDown(r.Offset, align); pos < end;) {
      const std::uint64_t readEnd = std::min<std::uint64_t>(pos + kOverwriteChunk, alignedEnd);
      PlannedRead p;
      p.Pos = pos;
      p.Size = static_cast<std::uint32_t>(readEnd - pos);
      p.From = std::max(pos, r.Offset);
      p.Len = static_cast<std::size_t>(std::min(readEnd, end) - p.From);
      out.push_back(p);
      pos = readEnd;
    }
  }
  return out;
}

// What `r` holds for the compare, of which `done` bytes came into `buf`.
Slice sliceOf(const PlannedRead& r, const unsigned char* buf, std::uint32_t done) {
  const std::uint64_t came = r.Pos + done > r.From ? r.Pos + done - r.From : 0;
  const auto present = static_cast<std::size_t>(std::min<std::uint64_t>(r.Len, came));
  return Slice{r.From, buf + (r.From - r.Pos), r.Len, present};
}

// At most so many reads go to the system together, into buffers of at most
// a chunk in all: the sample of a file of terabytes has thousands of places.
constexpr std::size_t kReadsTogether = 64;

// The sample's reads, issued together a batch at a time, so that the sample
// waits about as long as one read: right after the flush each read can wait
// behind the device's write-back, and one after another those waits add up.
// Compared on this thread (a sample is small); a stop is taken before each
// batch.
Error compareTogether(os::Handle h, const std::string& path, const std::vector<PlannedRead>& reads,
                      std::uint64_t align, const PassPattern& pattern, VerifyMeter& meter,
                      Verification* v) {
  std::uint64_t total = 0;
  std::uint32_t longest = 0;
  for (const PlannedRead& r : reads) {
    total += r.Size;
    longest = std::max(longest, r.Size);
  }
  const auto bufSize = static_cast<std::size_t>(
      std::max<std::uint64_t>(longest, std::min<std::uint64_t>(total, kOverwriteChunk)));
  const std::size_t bufAlign = std::max<std::size_t>(static_cast<std::size_t>(align), kDirectAlign);
  AlignedBuffer buf = NewAligned(bufSize, bufAlign);
  std::unique_ptr<unsigned char[]> want(pattern.Random ? new unsigned char[longest] : nullptr);
  std::vector<os::ReadPiece> pieces;
  for (std::size_t first = 0; first < reads.size();) {
    if (Error e = meter.Checkpoint(); !e.ok()) return e;
    pieces.clear();
    std::size_t used = 0;
    while (first + pieces.size() < reads.size() && pieces.size() < kReadsTogether) {
      const PlannedRead& r = reads[first + pieces.size()];
      if (!pieces.empty() && used + r.Size > bufSize) break;
      os::ReadPiece p;
      p.Offset = r.Pos;
      p.Buf = buf.get() + used;
      p.Size = r.Size;
      pieces.push_back(p);
      used += r.Size;
    }
    if (Error e = os::Sys().ReadAtMany(h, pieces.data(), pieces.size()); !e.ok()) {
      return os::PathError("read", path, e);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const PlannedRead& r = reads[first + k];
      const os::ReadPiece& p = pieces[k];
      auto* got = static_cast<unsigned char*>(p.Buf);
      std::uint32_t done = std::min(p.Got, p.Size);
      if (!p.Result.ok()) {
        if (p.Result.code() != os::kErrHandleEof) return os::PathError("read", path, p.Result);
      } else if (done > 0 && done < p.Size && done % align == 0) {
        // Short, but not at the end of the data: the rest on its own.
        std::uint32_t more = 0;
        if (Error e = readWhole(h, path, r.Pos + done, got + done, p.Size - done, align, &more);
            !e.ok()) {
          return e;
        }
        done += more;
      }
      compareSlice(pattern, sliceOf(r, got, done), want.get(), v);
      meter.Compared(r.Len);
    }
    first += pieces.size();
  }
  return {};
}

// Reads `ranges` through `h` (offsets, lengths and the buffer on multiples of
// `align`) and compares every byte with the pattern's at the same position.
// `together`: a sample, its reads issued together; otherwise a chunk at a
// time, each chunk compared while the next is read. Bytes the data ended
// before count as differing. The meter begins the phase with their total;
// `path` names the handle in a read error.
Error compareRanges(os::Handle h, const std::string& path, const std::vector<os::ByteRange>& ranges,
                    std::uint64_t align, bool together, const PassPattern& pattern,
                    VerifyMeter& meter, Verification* v) {
  std::uint64_t toRead = 0;
  for (const os::ByteRange& r : ranges) toRead += r.Length;
  meter.Begin(toRead);
  const std::vector<PlannedRead> reads = planReads(ranges, align);
  if (together) return compareTogether(h, path, reads, align, pattern, meter, v);
  // Buffers no larger than the longest read, so that small files' stay small.
  std::uint32_t longest = 0;
  for (const PlannedRead& r : reads) longest = std::max(longest, r.Size);
  const bool ahead = toRead > kOverwriteChunk;
  const std::size_t bufAlign = std::max<std::size_t>(static_cast<std::size_t>(align), kDirectAlign);
  AlignedBuffer bufs[2] = {NewAligned(longest, bufAlign), ahead ? NewAligned(longest, bufAlign) : nullptr};
  std::unique_ptr<unsigned char[]> want(pattern.Random ? new unsigned char[longest] : nullptr);
  CompareBehind behind(ahead, pattern, want.get(), v);
  std::uint64_t pending = 0;  // bytes being compared, counted once done
  const auto settle = [&] {
    behind.Wait();
    if (pending > 0) meter.Compared(pending);
    pending = 0;
  };
  int cur = 0;
  for (const PlannedRead& r : reads) {
    if (Error e = meter.Checkpoint(); !e.ok()) {
      settle();  // a stop counts every byte compared before it
      Error again = meter.Checkpoint();
      return again.ok() ? e : again;
    }
    unsigned char* got = bufs[cur].get();
    std::uint32_t done = 0;
    Error e = readWhole(h, path, r.Pos, got, r.Size, align, &done);
    settle();
    if (!e.ok()) return e;
    behind.Run(sliceOf(r, got, done));
    pending = r.Len;
    if (ahead) cur ^= 1;
  }
  settle();
  return {};
}

// Whether any page of `ranges` is still in the system's cache, or that cannot
// be told: then reads through the cache may be answered by it.
bool StillCached(os::Handle h, const std::vector<os::ByteRange>& ranges) {
  for (const os::ByteRange& r : ranges) {
    std::uint64_t pages = 0;
    if (!os::Sys().CachedPages(h, r.Offset, r.Length, &pages).ok() || pages > 0) return true;
  }
  return false;
}

void Merge(const Verification& part, Verification* out) {
  out->Method = part.Method;
  if (out->Source.empty() || part.Source == "cached") out->Source = part.Source;
  out->FromCache = out->FromCache || part.FromCache;
  out->BytesCompared += part.BytesCompared;
  if (part.HasDifference && !out->HasDifference) {
    out->HasDifference = true;
    out->FirstDifferingOffset = part.FirstDifferingOffset;
  }
  out->BytesDiffered += part.BytesDiffered;
}

Error Differs(std::string_view what, const Verification& v) {
  return Error::Msg("read-back" + std::string(what) + " differs from what was written: " +
                    std::to_string(v.BytesDiffered) + " of " + std::to_string(v.BytesCompared) +
                    " bytes compared differ, first at offset " +
                    std::to_string(v.FirstDifferingOffset) +
                    "; the device did not keep the overwrite");
}

}  // namespace

std::uint64_t SampleWindows(const std::vector<os::ByteRange>& written) {
  if (written.empty()) return 0;
  const os::ByteRange& last = written.back();
  return (last.Offset + last.Length + kSampleWindow - 1) / kSampleWindow;
}

std::vector<os::ByteRange> SampleRanges(const std::vector<os::ByteRange>& written,
                                        std::uint64_t align,
                                        const std::vector<std::uint64_t>& picks) {
  std::vector<os::ByteRange> data;
  for (const os::ByteRange& r : written) {
    if (r.Length > 0) data.push_back(r);
  }
  if (data.empty()) return {};
  if (align == 0) align = 1;
  const std::uint64_t start = data.front().Offset;
  const std::uint64_t end = data.back().Offset + data.back().Length;
  std::vector<os::ByteRange> out;
  AddWithin(data, {start, kSampleSize}, &out);
  const std::uint64_t lastFrom = end > kSampleSize ? AlignDown(end - kSampleSize, align) : 0;
  AddWithin(data, {lastFrom, end - lastFrom}, &out);
  const std::uint64_t windows = SampleWindows(data);
  for (std::uint64_t w = 0; w < windows && w < picks.size(); ++w) {
    // The window's data, and a place in it that nobody could know beforehand.
    const std::uint64_t lo = w * kSampleWindow;
    std::vector<os::ByteRange> inWindow;
    AddWithin(data, {lo, kSampleWindow}, &inWindow);
    std::uint64_t bytes = 0;
    for (const os::ByteRange& r : inWindow) bytes += r.Length;
    if (bytes == 0) continue;
    std::uint64_t at = picks[static_cast<std::size_t>(w)] % bytes;
    std::uint64_t pos = lo;
    for (const os::ByteRange& r : inWindow) {
      if (at < r.Length) {
        pos = r.Offset + at;
        break;
      }
      at -= r.Length;
    }
    const std::uint64_t from = AlignDown(pos, align);
    AddWithin(data, {from, kSampleSize}, &out);
  }
  std::sort(out.begin(), out.end(),
            [](const os::ByteRange& a, const os::ByteRange& b) { return a.Offset < b.Offset; });
  std::vector<os::ByteRange> merged;
  for (const os::ByteRange& r : out) {
    if (!merged.empty() && r.Offset <= merged.back().Offset + merged.back().Length) {
      os::ByteRange& m = merged.back();
      m.Length = std::max(m.Offset + m.Length, r.Offset + r.Length) - m.Offset;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

void VerifyMeter::Begin(std::uint64_t size) {
  progress_.Stage = WipeStage::Verify;
  progress_.Pass = 1;
  progress_.Passes = 1;
  progress_.Done = 0;
  progress_.Size = size;
  progress_.Later = 0;
}

Error VerifyMeter::Checkpoint() const {
  if (hooks_ == nullptr || hooks_->Stop == nullptr ||
      hooks_->Stop->load(std::memory_order_relaxed) == kKeepGoing) {
    return {};
  }
  return Error::Msg("interrupted during verification after " + std::to_string(total_) +
                    " bytes");
}

void VerifyMeter::Compared(std::uint64_t n) {
  total_ += n;
  progress_.Done += n;
  if (hooks_ != nullptr && hooks_->Progress != nullptr) hooks_->Progress(hooks_->Ctx, progress_);
}

Error VerifyStream(const CheckedTarget& target, std::string_view stream, const WrittenStream& w,
                   std::string_view method, VerifyMeter& meter, Verification* out) {
  const std::string path = target.AbsPath + std::string(stream);
  // Past the cache where the file allows it: the cache holds what was
  // written whatever the device kept.
  os::UniqueHandle file;
  std::uint64_t align = 1;
  bool direct = false;
  if (OpenCheckedStream(target, stream, TargetAccess::ReadDirect, "", &file).ok()) {
    std::uint32_t a = 0;
    if (os::Sys().DirectAlignment(file.get(), &a).ok() && a > 0 && a <= kOverwriteChunk &&
        (a & (a - 1)) == 0) {
      direct = true;
      align = a;
    } else {
      file.reset();
    }
  }
  if (!direct) {
    // Through the cache, with the cache's copy dropped first where the system
    // can, so the bytes come from the device if it will give them.
    if (Error e = OpenCheckedStream(target, stream, TargetAccess::Read, "open", &file); !e.ok()) {
      return e;
    }
    (void)os::Sys().DropCache(file.get(), 0, 0);
  }
  std::vector<std::uint64_t> picks;
  if (method != "full") {
    if (Error e = drawPicks(w.Ranges, &picks); !e.ok()) return e;
  }
  const std::vector<os::ByteRange> ranges = rangesToRead(w.Ranges, method, align, picks);
  Verification part;
  part.Method = std::string(method);
  part.Source = direct ? "direct" : "cached";
  // The drop is advice: pages another program maps or locks, or that are
  // still being written back, stay, and the reads get them from there.
  // Windows cannot drop them at all, nor tell.
  part.FromCache = !direct && StillCached(file.get(), ranges);
  Error e = compareRanges(file.get(), path, ranges, align, method != "full", w.Last, meter, &part);
  // What the read put in the cache goes again.
  if (!direct) (void)os::Sys().DropCache(file.get(), 0, 0);
  Merge(part, out);
  if (!e.ok()) return e;
  if (part.BytesDiffered > 0) {
    return Differs(stream.empty() ? std::string() : " of stream " + os::Shown(stream), part);
  }
  return {};
}

Error VerifyExtents(os::Handle volume, const std::string& volumePath,
                    const std::vector<Extent>& extents, std::uint64_t base,
                    const PassPattern& last, std::string_view method, bool direct,
                    VerifyMeter& meter, Verification* out) {
  // The sample is taken over the file's own layout (first and last bytes,
  // one place per 64 MiB of it), then found on the device.
  std::vector<Extent> sorted;
  for (const Extent& x : extents) {
    if (x.Length > 0) sorted.push_back(x);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Extent& a, const Extent& b) { return a.LogicalOffset < b.LogicalOffset; });
  std::vector<os::ByteRange> logical;
  for (const Extent& x : sorted) logical.push_back({x.LogicalOffset, x.Length});
  std::vector<std::uint64_t> picks;
  if (method != "full") {
    if (Error e = drawPicks(logical, &picks); !e.ok()) return e;
  }
  const std::vector<os::ByteRange> wanted = rangesToRead(logical, method, kDirectAlign, picks);
  std::vector<os::ByteRange> onDevice;
  for (const os::ByteRange& s : wanted) {
    for (const Extent& x : sorted) {
      const std::uint64_t from = std::max(s.Offset, x.LogicalOffset);
      const std::uint64_t to = std::min(s.Offset + s.Length, x.LogicalOffset + x.Length);
      if (from >= to) continue;
      onDevice.push_back({base + x.PhysicalOffset + (from - x.LogicalOffset), to - from});
    }
  }
  Verification part;
  part.Method = std::string(method);
  part.Source = direct ? "direct" : "cached";
  part.FromCache = !direct;
  // Raw devices take whole sectors at every offset.
  Error e = compareRanges(volume, volumePath, onDevice, kDirectAlign, method != "full", last, meter,
                          &part);
  Merge(part, out);
  if (!e.ok()) return e;
  if (part.BytesDiffered > 0) return Differs(" through " + os::Shown(volumePath), part);
  return {};
}

}  // namespace ww
