// The fill rule, the stream overwrite and the read-back check, through the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/chacha20.h"
#include "core/wipe/wipe.h"
#include "support/fake_os.h"
#include "support/progress_log.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

const std::string kPath = "C:\\data\\secret.bin";
constexpr std::size_t kMiB = 1048576;

// Seek, Write and Flush lines of the log, in order.
std::vector<std::string> IoLog(const FakeOs& fs) {
  std::vector<std::string> out;
  for (const std::string& line : fs.Log()) {
    if (line.rfind("Seek ", 0) == 0 || line.rfind("Write ", 0) == 0 ||
        line.rfind("Flush ", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

void ExpectClosedOnce(const FakeOs& fs, int opens) {
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
  EXPECT_EQ(fs.Calls(Op::Close), opens);
}

struct ChunkCase {
  const char* name;
  std::size_t size;
  std::int64_t passes;
  std::vector<std::string> io;  // expected Seek/Write/Flush lines
  std::uint64_t total;
};

TEST(StreamOverwrite, ChunksPassesAndFlushes) {
  const std::string seek = "Seek " + kPath + " 0";
  const std::string flush = "Flush " + kPath;
  auto write = [](std::size_t n) { return "Write " + kPath + " " + std::to_string(n); };
  const ChunkCase cases[] = {
      {"empty file", 0, 1, {seek, flush}, 0},
      {"exactly one chunk", kMiB, 1, {seek, write(kMiB), flush}, kMiB},
      {"one byte over a chunk", kMiB + 1, 1, {seek, write(kMiB), write(1), flush}, kMiB + 1},
      {"three passes", 10, 3,
       {seek, write(10), flush, seek, write(10), flush, seek, write(10), flush}, 30},
      {"zero passes", 10, 0, {}, 0},
      {"negative passes", 10, -2, {}, 0},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, std::string(c.size, 'A'));
    std::uint64_t written = 99;
    Error e = StreamOverwrite(fs.Target(kPath), "zero", c.passes, &written);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(written, c.total);
    EXPECT_EQ(IoLog(fs), c.io);
    EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 1);
    // Once to know what to write, once more after the last pass to see nothing grew.
    EXPECT_EQ(fs.Calls(Op::FileSize), c.passes > 0 ? 2 : 1);
    // The file keeps its size: neither extended nor shortened.
    EXPECT_EQ(fs.Contents(kPath).size(), c.size);
    ExpectClosedOnce(fs, 1);
  }
}

TEST(StreamOverwrite, ZeroModeLeavesZerosAndReadsBackTrue) {
  FakeOs fs;
  // More than one chunk, so every chunk of every pass must come out zero.
  std::string before(kMiB + 5000, 'x');
  fs.AddFile(kPath, before);
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), "zero", 2, &written).ok());
  EXPECT_EQ(written, 2 * (kMiB + 5000u));
  EXPECT_EQ(fs.Contents(kPath), std::string(kMiB + 5000, '\0'));
  EXPECT_EQ(fs.Calls(Op::Random), 0);
  EXPECT_TRUE(VerifyStreamReadable(fs.Target(kPath), "zero"));
}

// Records every chunk handed to Write, then lets the fake store it.
std::vector<std::string> g_chunks;
os::Ops g_below;
Error RecordingWrite(os::Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  g_chunks.emplace_back(static_cast<const char*>(buf), n);
  return g_below.Write(h, buf, n, wrote);
}

// Records every key the system source gives.
std::vector<std::string> g_keys;
Error RecordingRandom(void* buf, std::size_t n) {
  Error e = g_below.Random(buf, n);
  if (e.ok()) g_keys.emplace_back(static_cast<const char*>(buf), n);
  return e;
}

// What the fill rule makes of a key: its ChaCha20 keystream from block 0.
std::string Keystream(const std::string& key, std::size_t n) {
  std::string out(n, '\0');
  const std::uint8_t nonce[crypto::kChaCha20NonceSize] = {};
  EXPECT_TRUE(crypto::ChaCha20Keystream(reinterpret_cast<const std::uint8_t*>(key.data()), nonce,
                                        0, out.data(), n));
  return out;
}

TEST(StreamOverwrite, RandomModeGivesFreshBytesPerChunkAndPass) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(kMiB + 100, '\0'));
  g_chunks.clear();
  g_keys.clear();
  g_below = os::Sys();
  os::OpsOverride o;
  o->Write = &RecordingWrite;
  o->Random = &RecordingRandom;

  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), "random", 2, &written).ok());
  EXPECT_EQ(written, 2 * (kMiB + 100));
  // One key from the system source per chunk, and each chunk is that key's
  // keystream, whichever thread made it.
  EXPECT_EQ(fs.Calls(Op::Random), 4);
  ASSERT_EQ(g_chunks.size(), 4u);
  ASSERT_EQ(g_keys.size(), 4u);
  for (std::size_t i = 0; i < g_chunks.size(); ++i) {
    EXPECT_TRUE(g_chunks[i] == Keystream(g_keys[i], g_chunks[i].size())) << "chunk " << i;
  }
  const std::string zeros(kMiB, '\0');
  for (const std::string& chunk : g_chunks) EXPECT_NE(chunk, zeros.substr(0, chunk.size()));
  EXPECT_NE(g_chunks[0], g_chunks[2]);                  // first chunk, pass 1 vs pass 2
  EXPECT_NE(g_chunks[1], g_chunks[3]);                  // tail chunk, pass 1 vs pass 2
  EXPECT_NE(g_chunks[0].substr(0, 100), g_chunks[1]);   // chunks of one pass differ
  // What was written last is what the file holds.
  EXPECT_EQ(fs.Contents(kPath), g_chunks[2] + g_chunks[3]);
  EXPECT_TRUE(VerifyStreamReadable(fs.Target(kPath), "random"));
}

// A sparse file in random mode: the chunks made ahead follow the ranges and
// the passes exactly, so no key is drawn for a chunk that is never written.
TEST(StreamOverwrite, RandomChunksFollowTheRangesAndPasses) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(3 * kMiB, 'H'), os::kAttrSparse);
  fs.SetAllocatedRanges(kPath, {{4096, 4096}, {2 * kMiB, kMiB + 5000}});  // the last ends at EOF
  g_chunks.clear();
  g_keys.clear();
  g_below = os::Sys();
  os::OpsOverride o;
  o->Write = &RecordingWrite;
  o->Random = &RecordingRandom;
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), "random", 2, &written).ok());
  EXPECT_EQ(written, 2 * (4096 + kMiB));
  std::vector<std::size_t> sizes;
  for (const std::string& c : g_chunks) sizes.push_back(c.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, kMiB, 4096, kMiB}));
  ASSERT_EQ(g_keys.size(), g_chunks.size());
  EXPECT_EQ(std::set<std::string>(g_keys.begin(), g_keys.end()).size(), g_keys.size());
  for (std::size_t i = 0; i < g_chunks.size(); ++i) {
    EXPECT_TRUE(g_chunks[i] == Keystream(g_keys[i], g_chunks[i].size())) << "chunk " << i;
  }
}

// The chunks asked for against those planned: each one is the keystream of
// the key drawn for it, in order, whether it was made ahead, made on demand,
// or asked larger or smaller than planned (a short write shifts the chunks
// after it).
TEST(RandomChunks, EveryChunkIsTheKeystreamOfItsOwnKey) {
  const std::uint32_t mib = static_cast<std::uint32_t>(kMiB);
  struct Case {
    const char* name;
    bool planned;
    std::vector<std::uint32_t> plan;
    std::vector<std::uint32_t> asked;
  };
  const Case cases[] = {
      {"made ahead, as planned", true,
       {mib, mib, 100, mib, 5000, mib, mib, 1}, {mib, mib, 100, mib, 5000, mib, mib, 1}},
      {"made when asked", false, {}, {mib, 100, mib}},
      {"larger than planned", true, {mib, 100, mib}, {mib, 5000, mib}},
      {"smaller than planned", true, {mib, mib}, {mib, 10}},
      {"more than planned", true, {mib}, {mib, mib, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    g_keys.clear();
    g_below = os::Sys();
    os::OpsOverride o;
    o->Random = &RecordingRandom;
    std::size_t at = 0;
    std::vector<std::uint32_t> plan = c.plan;
    std::unique_ptr<RandomChunks> chunks =
        c.planned ? std::make_unique<RandomChunks>([plan, at]() mutable -> std::uint32_t {
          return at < plan.size() ? plan[at++] : 0;
        })
                  : std::make_unique<RandomChunks>();
    std::vector<std::string> got;
    for (std::uint32_t n : c.asked) {
      const unsigned char* p = nullptr;
      ASSERT_TRUE(chunks->Next(n, &p).ok());
      got.emplace_back(reinterpret_cast<const char*>(p), n);
    }
    ASSERT_EQ(g_keys.size(), c.asked.size());
    EXPECT_EQ(std::set<std::string>(g_keys.begin(), g_keys.end()).size(), g_keys.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == Keystream(g_keys[i], got[i].size())) << "chunk " << i;
    }
  }
}

// Keys are drawn ahead, but a failing source ends the overwrite where it
// did before: at the chunk whose key could not be had, with none drawn after.
TEST(RandomChunks, ASourceFailureAheadComesWithItsChunk) {
  FakeOs fs;
  fs.Fail(Op::Random, 3, SysError(os::kErrAccessDenied));
  int planned = 0;
  RandomChunks chunks([&planned]() -> std::uint32_t {
    return planned++ < 6 ? static_cast<std::uint32_t>(kMiB) : 0;
  });
  const unsigned char* p = nullptr;
  EXPECT_TRUE(chunks.Next(static_cast<std::uint32_t>(kMiB), &p).ok());
  EXPECT_TRUE(chunks.Next(static_cast<std::uint32_t>(kMiB), &p).ok());
  for (int i = 0; i < 2; ++i) {
    Error e = chunks.Next(static_cast<std::uint32_t>(kMiB), &p);
    EXPECT_EQ(e.code(), os::kErrAccessDenied);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(fs.Calls(Op::Random), 3);
}

TEST(FillRule, ZeroForAnyModeButRandom) {
  FakeOs fs;
  for (const char* mode : {"zero", "Random", "", "ones"}) {
    SCOPED_TRACE(mode);
    unsigned char buf[64];
    std::fill(std::begin(buf), std::end(buf), 0xAA);
    ASSERT_TRUE(FillChunk(buf, 40, mode).ok());
    EXPECT_TRUE(std::all_of(buf, buf + 40, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(buf + 40, buf + 64, [](unsigned char b) { return b == 0xAA; }));
  }
  EXPECT_EQ(fs.Calls(Op::Random), 0);
}

struct FailCase {
  const char* name;
  std::size_t size;
  std::int64_t passes;
  const char* mode;
  Op op;
  int nth;
  std::uint64_t written;  // count at the failure
  std::string message;
};

TEST(StreamOverwrite, FailuresReturnTheCountSoFarAndTheWordedError) {
  const Error sys = SysError(os::kErrAccessDenied);
  const std::string reason = sys.message();
  const FailCase cases[] = {
      {"open", 10, 1, "zero", Op::OpenReadWrite, 1, 0, "open " + kPath + ": " + reason},
      {"size", 10, 1, "zero", Op::FileSize, 1, 0, "stat " + kPath + ": " + reason},
      {"seek in pass 2", 10, 3, "zero", Op::Seek, 2, 10, "seek " + kPath + ": " + reason},
      {"second chunk", kMiB + 1, 1, "zero", Op::Write, 2, kMiB,
       "write " + kPath + ": " + reason},
      {"flush in pass 2", 10, 3, "zero", Op::Flush, 2, 20, "sync " + kPath + ": " + reason},
      {"random source", kMiB + 1, 1, "random", Op::Random, 2, kMiB, reason},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, std::string(c.size, 'A'));
    fs.Fail(c.op, c.nth, sys);
    std::uint64_t written = 99;
    Error e = StreamOverwrite(fs.Target(kPath), c.mode, c.passes, &written);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), os::kErrAccessDenied);
    EXPECT_EQ(written, c.written);
    ExpectClosedOnce(fs, c.op == Op::OpenReadWrite ? 0 : 1);
  }
}

// The write-back of what a pass wrote starts every kWritebackStep bytes; what
// is left is the flush's. A hint that fails changes nothing: the flush still
// waits for every byte and reports what went wrong.
TEST(StreamOverwrite, StartsTheWriteBackAsThePassGoes) {
  const std::uint64_t step = kWritebackStep;
  auto hint = [](std::uint64_t at, std::uint64_t n) {
    return "StartWriteback " + kPath + " " + std::to_string(at) + " " + std::to_string(n);
  };
  const std::string flush = "Flush " + kPath;
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<os::ByteRange> ranges;  // sparse when not empty
    bool failHint;
    std::vector<std::string> log;  // StartWriteback and Flush lines
  };
  const Case cases[] = {
      {"two steps and a tail, two passes", 2 * step + 3 * kMiB + 7, {}, false,
       {hint(0, step), hint(step, step), flush, hint(0, step), hint(step, step), flush}},
      {"less than a step", step - 1, {}, false, {flush}},
      // A step and a chunk, a hole of a chunk, then a step: the second hint
      // spans the hole, and the last chunk is the flush's.
      {"across a hole", 2 * step + 2 * kMiB, {{0, step + kMiB}, {step + 2 * kMiB, step}}, false,
       {hint(0, step), hint(step, step + kMiB), flush}},
      {"a failing hint", step + 1, {}, true, {"StartWriteback failed (call 1)", flush}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, std::string(c.size, 'A'), c.ranges.empty() ? 0 : os::kAttrSparse);
    if (!c.ranges.empty()) fs.SetAllocatedRanges(kPath, c.ranges);
    if (c.failHint) fs.Fail(Op::StartWriteback, 1, SysError(os::kErrAccessDenied));
    const std::int64_t passes = c.log.size() > 3 ? 2 : 1;
    std::uint64_t written = 0;
    ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), "zero", passes, &written).ok());
    std::vector<std::string> log;
    for (const std::string& line : fs.Log()) {
      if (line.rfind("StartWriteback ", 0) == 0 || line.rfind("Flush ", 0) == 0) log.push_back(line);
    }
    EXPECT_EQ(log, c.log);
    if (c.ranges.empty()) {
      EXPECT_EQ(written, static_cast<std::uint64_t>(passes) * c.size);
      EXPECT_TRUE(fs.Contents(kPath) == std::string(c.size, '\0'));
    }
    ExpectClosedOnce(fs, 1);
  }
}

TEST(StreamOverwrite, LockedFileFailsWithTheOpenError) {
  FakeOs fs;
  fs.AddFile(kPath, "secret");
  fs.Lock(kPath);
  std::uint64_t written = 99;
  Error e = StreamOverwrite(fs.Target(kPath), "zero", 1, &written);
  EXPECT_EQ(e.message().rfind("open " + kPath + ": ", 0), 0u) << e.message();
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(fs.Contents(kPath), "secret");
  EXPECT_EQ(fs.Calls(Op::Write), 0);
}

Error NegativeSize(os::Handle, std::int64_t* out) {
  *out = -1;
  return {};
}

TEST(StreamOverwrite, NegativeSizeIsRefused) {
  FakeOs fs;
  fs.AddFile(kPath, "secret");
  os::OpsOverride o;
  o->FileSize = &NegativeSize;
  std::uint64_t written = 99;
  Error e = StreamOverwrite(fs.Target(kPath), "zero", 1, &written);
  EXPECT_EQ(e.message(), "invalid file size");
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(fs.Calls(Op::Write), 0);
  ExpectClosedOnce(fs, 1);
}

// Writes that report something other than the whole chunk.
std::uint32_t g_cap = 0;
Error ShortWrite(os::Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  return g_below.Write(h, buf, std::min(n, g_cap), wrote);
}
Error NoProgressWrite(os::Handle, const void*, std::uint32_t, std::uint32_t* wrote) {
  *wrote = 0;
  return {};
}
Error OverreportingWrite(os::Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  Error e = g_below.Write(h, buf, n, wrote);
  *wrote = n + 1;
  return e;
}

TEST(StreamOverwrite, ShortWritesContinueWhereTheyStopped) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(10, 'A'));
  g_below = os::Sys();
  g_cap = 4;
  os::OpsOverride o;
  o->Write = &ShortWrite;
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), "zero", 1, &written).ok());
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(fs.Contents(kPath), std::string(10, '\0'));
  EXPECT_EQ(fs.LogOf("Write "),
            (std::vector<std::string>{"Write " + kPath + " 4", "Write " + kPath + " 4",
                                      "Write " + kPath + " 2"}));
}

TEST(StreamOverwrite, ImplausibleWriteCountsAreErrorsNotLoops) {
  struct Case {
    const char* name;
    Error (*write)(os::Handle, const void*, std::uint32_t, std::uint32_t*);
  };
  for (const Case& c : {Case{"no progress", &NoProgressWrite},
                        Case{"more than asked", &OverreportingWrite}}) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, std::string(10, 'A'));
    g_below = os::Sys();
    os::OpsOverride o;
    o->Write = c.write;
    std::uint64_t written = 99;
    Error e = StreamOverwrite(fs.Target(kPath), "zero", 2, &written);
    EXPECT_EQ(e.message(),
              "write " + kPath + ": " + SysError(os::kErrWriteFault).message());
    EXPECT_EQ(written, 0u);
    ExpectClosedOnce(fs, 1);
  }
}

// Another file put under the checked name (the folder swapped for a link, say)
// is never written: the open proves the identity before the first byte.
TEST(StreamOverwrite, AnotherFileUnderTheNameIsLeftAlone) {
  FakeOs fs;
  fs.AddFile(kPath, "checked");
  const CheckedTarget target = fs.Target(kPath);
  fs.Move("C:\\data", "C:\\elsewhere");
  fs.AddFile(kPath, "victim");
  std::uint64_t written = 99;
  Error e = StreamOverwrite(target, "zero", 1, &written);
  EXPECT_EQ(e.message(), "target changed after it was checked: " + kPath);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(fs.Contents(kPath), "victim");
  EXPECT_EQ(fs.Contents("C:\\elsewhere\\secret.bin"), "checked");
  EXPECT_EQ(fs.Calls(Op::Write), 0);
  // The data is opened without following a link put at the last element.
  EXPECT_EQ(fs.LogOf("OpenReadWrite "),
            std::vector<std::string>{"OpenReadWrite " + kPath + " nofollow"});
  ExpectClosedOnce(fs, 1);
  EXPECT_FALSE(VerifyStreamReadable(target, "random"));
}

// Bytes added while the passes ran were never overwritten.
TEST(StreamOverwrite, SizeThatChangedDuringThePassesFails) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(10, 'A'));
  fs.OnCall(Op::Flush, 2, [&fs] { fs.Append(kPath, "appended"); });
  std::uint64_t written = 0;
  Error e = StreamOverwrite(fs.Target(kPath), "zero", 2, &written);
  EXPECT_EQ(e.message(), "target size changed during the overwrite: " + kPath +
                             " (10 bytes before, 18 after)");
  EXPECT_EQ(written, 20u);
  ExpectClosedOnce(fs, 1);
}

TEST(StreamOverwrite, ReportsEveryChunkWithinItsPass) {
  FakeOs fs;
  const std::uint64_t size = 2 * kMiB + 10;
  fs.AddFile(kPath, std::string(size, 'A'));
  std::vector<std::string> seen;
  WipeHooks hooks;
  hooks.Progress = &testing::RecordProgress;
  hooks.Ctx = &seen;
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), "zero", 2, &written, &hooks).ok());
  const std::string of = std::string("/").append(std::to_string(size)).append(" later 0");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "pass 1/2 1048576" + of, "pass 1/2 2097152" + of, "pass 1/2 2097162" + of,
                      "pass 2/2 1048576" + of, "pass 2/2 2097152" + of, "pass 2/2 2097162" + of}));
}

// A stop asked for at a known moment: when call `nth` of `op` begins (that
// call still runs; the overwrite stops at the chunk boundary after it).
struct StopCase {
  const char* name;
  Op op;
  int nth;
  int level;
  std::string message;     // empty: the overwrite completes
  std::uint64_t written;
  std::size_t zeroed;      // leading bytes of the file that are zero afterwards
  int flushes;
};

TEST(StreamOverwrite, StopsAtTheNextChunkBoundary) {
  const std::uint64_t size = 2 * kMiB + 10;  // three chunks per pass
  const std::string unchanged = "interrupted before anything was changed";
  const StopCase cases[] = {
      {"before the first chunk", Op::FileSize, 1, kStopRequested, unchanged, 0, 0, 0},
      {"after the second chunk, flushed", Op::Write, 2, kStopRequested,
       "interrupted in pass 1 of 2 after 2097152 bytes", 2 * kMiB, 2 * kMiB, 1},
      {"at the end of pass 1: its flush, then pass 2's first boundary", Op::Write, 3,
       kStopRequested, "interrupted in pass 2 of 2 after 2097162 bytes", size, size, 2},
      {"console closing: no flush", Op::Write, 2, kStopNow,
       "interrupted in pass 1 of 2 after 2097152 bytes", 2 * kMiB, 2 * kMiB, 0},
      {"console closing at the end of pass 1: pass 1 is not flushed either", Op::Write, 3,
       kStopNow, "interrupted in pass 2 of 2 after 2097162 bytes", size, size, 0},
      {"during the last chunk: the overwrite is complete", Op::Write, 6, kStopRequested, "",
       2 * size, size, 2},
      {"console closing during the last chunk: the last pass is still flushed", Op::Write, 6,
       kStopNow, "", 2 * size, size, 2},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, std::string(size, 'A'));
    std::atomic<int> stop{kKeepGoing};
    fs.OnCall(c.op, c.nth, [&stop, &c] { stop = c.level; });
    WipeHooks hooks;
    hooks.Stop = &stop;
    std::uint64_t written = 99;
    Error e = StreamOverwrite(fs.Target(kPath), "zero", 2, &written, &hooks);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), c.message == unchanged ? kErrInterruptedUnchanged : 0u);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fs.Contents(kPath),
              std::string(c.zeroed, '\0') + std::string(size - c.zeroed, 'A'));
    EXPECT_EQ(fs.Calls(Op::Flush), c.flushes);
    ExpectClosedOnce(fs, 1);
  }
}

TEST(VerifyStreamReadable, ReadBackRules) {
  struct Case {
    const char* name;
    std::string contents;  // empty name: no file
    bool exists;
    const char* mode;
    bool expected;
  };
  std::string lastInSample(kReadBackSize, '\0');
  lastInSample.back() = 1;
  std::string afterSample(kReadBackSize + 10, '\0');
  afterSample[kReadBackSize] = 1;
  const Case cases[] = {
      {"zeros", std::string(100, '\0'), true, "zero", true},
      {"non-zero inside the sample", lastInSample, true, "zero", false},
      {"non-zero after the sample", afterSample, true, "zero", true},
      {"random mode compares nothing", "secret", true, "random", true},
      {"empty file", "", true, "zero", true},
      {"missing file", "", false, "zero", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    if (c.exists) fs.AddFile(kPath, c.contents);
    EXPECT_EQ(VerifyStreamReadable(fs.Target(kPath), c.mode), c.expected);
    if (c.exists) {
      EXPECT_EQ(fs.LogOf("Read "),
                std::vector<std::string>{"Read " + kPath + " " + std::to_string(kReadBackSize)});
      ExpectClosedOnce(fs, 1);
    }
  }
}

TEST(VerifyStreamReadable, FailuresGiveFalse) {
  for (Op op : {Op::OpenRead, Op::Read}) {
    SCOPED_TRACE(testing::OpName(op));
    FakeOs fs;
    fs.AddFile(kPath, std::string(10, '\0'));
    fs.Fail(op, 1, SysError(os::kErrAccessDenied));
    EXPECT_FALSE(VerifyStreamReadable(fs.Target(kPath), "random"));
    ExpectClosedOnce(fs, op == Op::OpenRead ? 0 : 1);
  }
}

}  // namespace
}  // namespace ww
