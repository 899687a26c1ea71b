// SPDX-License-Identifier: Apache-2.0
// The fill rule and the stream overwrite, through the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/chacha20.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"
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
    Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, c.passes, &written);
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
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 2, &written).ok());
  EXPECT_EQ(written, 2 * (kMiB + 5000u));
  EXPECT_EQ(fs.Contents(kPath), std::string(kMiB + 5000, '\0'));
  EXPECT_EQ(fs.Calls(Op::Random), 0);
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

// The keystream of `key` from byte `position` on, made here block by block:
// block b has counter b mod 2^32 and the nonce's first four bytes b >> 32.
std::string Keystream(const std::string& key, std::uint64_t position, std::size_t n) {
  std::string out;
  const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
  for (std::uint64_t b = position / 64; out.size() < n + position % 64; ++b) {
    std::uint8_t nonce[crypto::kChaCha20NonceSize] = {};
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>((b >> 32) >> (8 * i));
    std::uint8_t block[64];
    crypto::ChaCha20Block(k, static_cast<std::uint32_t>(b), nonce, block);
    out.append(reinterpret_cast<const char*>(block), 64);
  }
  return out.substr(position % 64, n);
}

TEST(Keystream, EveryByteHasItsPlaceAcrossTheCounterWrap) {
  const std::string key(32, '\x5A');
  const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
  const std::uint64_t wrap = std::uint64_t{1} << 38;  // 256 GiB: the counter's end
  struct Case {
    std::uint64_t position;
    std::size_t n;
  } cases[] = {{0, 64}, {0, 1000}, {7, 200}, {63, 2}, {kMiB + 5, 3 * 64},
               {wrap - 64, 128}, {wrap - 100, 300}, {wrap + 64, 64}, {5 * wrap + 3, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    std::string got(c.n, '\0');
    KeystreamAt(k, c.position, reinterpret_cast<unsigned char*>(got.data()), c.n);
    EXPECT_TRUE(got == Keystream(key, c.position, c.n));
  }
  // Past the wrap the bytes are new, not those of position 0 again.
  std::string start(64, '\0'), after(64, '\0');
  KeystreamAt(k, 0, reinterpret_cast<unsigned char*>(start.data()), 64);
  KeystreamAt(k, wrap, reinterpret_cast<unsigned char*>(after.data()), 64);
  EXPECT_NE(start, after);
}

// The chunks written and the keys drawn, recorded for the span of a test.
struct Recording {
  Recording() {
    g_chunks.clear();
    g_keys.clear();
    g_below = os::Sys();
    o->Write = &RecordingWrite;
    o->Random = &RecordingRandom;
  }
  os::OpsOverride o;
};

TEST(StreamOverwrite, RandomModeDrawsOneKeyPerPassAndWritesItsKeystreamInPlace) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(kMiB + 100, '\0'));
  Recording recording;

  std::uint64_t written = 0;
  WrittenStream w;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Random, 2, &written, nullptr, &w).ok());
  EXPECT_EQ(written, 2 * (kMiB + 100));
  // One key from the system source per pass; each chunk is that key's
  // keystream at the chunk's place, whichever thread made it.
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_NE(g_keys[0], g_keys[1]);
  ASSERT_EQ(g_chunks.size(), 4u);
  for (std::size_t i = 0; i < g_chunks.size(); ++i) {
    EXPECT_TRUE(g_chunks[i] == Keystream(g_keys[i / 2], i % 2 == 0 ? 0 : kMiB, g_chunks[i].size()))
        << "chunk " << i;
  }
  EXPECT_NE(g_chunks[0], g_chunks[2]);  // first chunk, pass 1 vs pass 2
  // What was written last is what the file holds, and the read-back gets the
  // last pass's key.
  EXPECT_EQ(fs.Contents(kPath), g_chunks[2] + g_chunks[3]);
  EXPECT_TRUE(w.Last.Random);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Last.Key), 32), g_keys[1]);
  EXPECT_EQ(w.Size, static_cast<std::int64_t>(kMiB + 100));
  EXPECT_EQ(w.Ranges.size(), 1u);
}

// A sparse file in random mode: the chunks made ahead follow the ranges, and
// each holds the keystream of its own place in the file.
TEST(StreamOverwrite, RandomChunksFollowTheRangesAndPasses) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(3 * kMiB, 'H'), os::kAttrSparse);
  fs.SetAllocatedRanges(kPath, {{4096, 4096}, {2 * kMiB, kMiB + 5000}});  // the last ends at EOF
  Recording recording;
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Random, 2, &written).ok());
  EXPECT_EQ(written, 2 * (4096 + kMiB));
  std::vector<std::size_t> sizes;
  for (const std::string& c : g_chunks) sizes.push_back(c.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, kMiB, 4096, kMiB}));
  ASSERT_EQ(g_keys.size(), 2u);
  const std::uint64_t at[] = {4096, 2 * kMiB, 4096, 2 * kMiB};
  for (std::size_t i = 0; i < g_chunks.size(); ++i) {
    EXPECT_TRUE(g_chunks[i] == Keystream(g_keys[i / 2], at[i], g_chunks[i].size())) << "chunk " << i;
  }
}

// The chunks asked for against those planned: each one is the keystream at
// its own place, whether it was made ahead, made on demand, or asked at
// another place or size than planned (a short write shifts the chunks after it).
TEST(RandomChunks, EveryChunkIsTheKeystreamAtItsPlace) {
  const std::uint32_t mib = static_cast<std::uint32_t>(kMiB);
  using Plan = std::vector<PlannedChunk>;
  struct Case {
    const char* name;
    bool planned;
    Plan plan;
    Plan asked;
  };
  const Plan straight = {{0, mib}, {kMiB, mib}, {2 * kMiB, 100}, {8192, mib}, {5 * kMiB, 5000}};
  const Case cases[] = {
      {"made ahead, as planned", true, straight, straight},
      {"made when asked", false, {}, {{0, mib}, {kMiB, 100}, {77, mib}}},
      {"moved by a short write", true, {{0, mib}, {kMiB, mib}}, {{0, mib}, {kMiB - 3, mib}}},
      {"larger than planned", true, {{0, 100}, {100, mib}}, {{0, 5000}, {5000, mib}}},
      {"more than planned", true, {{0, mib}}, {{0, mib}, {kMiB, mib}, {2 * kMiB, 7}}},
  };
  const std::string key(32, '\x11');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    std::size_t next = 0;
    Plan plan = c.plan;
    const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
    std::unique_ptr<RandomChunks> chunks =
        c.planned ? std::make_unique<RandomChunks>(k, [plan, next]() mutable -> PlannedChunk {
          return next < plan.size() ? plan[next++] : PlannedChunk{};
        })
                  : std::make_unique<RandomChunks>(k);
    for (const PlannedChunk& a : c.asked) {
      const unsigned char* p = nullptr;
      ASSERT_TRUE(chunks->Next(a.Position, a.Size, &p).ok());
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(p), a.Size) ==
                  Keystream(key, a.Position, a.Size))
          << "chunk at " << a.Position;
    }
    // The key is the caller's; nothing is drawn here.
    EXPECT_EQ(fs.Calls(Op::Random), 0);
  }
}

// A failing source ends the overwrite at the pass whose key could not be
// had, before its first write; what earlier passes wrote is counted.
TEST(StreamOverwrite, ASourceFailureEndsThePassBeforeItsFirstWrite) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(kMiB + 10, 'A'));
  fs.Fail(Op::Random, 2, SysError(os::kErrAccessDenied));
  std::uint64_t written = 0;
  Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Random, 3, &written);
  EXPECT_EQ(e.code(), os::kErrAccessDenied);
  EXPECT_EQ(written, kMiB + 10);
  EXPECT_EQ(fs.Calls(Op::Write), 2);
  EXPECT_EQ(fs.Calls(Op::Flush), 1);
  EXPECT_EQ(fs.Calls(Op::Random), 2);
  ExpectClosedOnce(fs, 1);
}

TEST(FillRule, ZeroModeDrawsNothing) {
  FakeOs fs;
  PassPattern p;
  ASSERT_TRUE(DrawPattern(OverwriteMode::Zero, &p).ok());
  EXPECT_FALSE(p.Random);
  unsigned char buf[64];
  std::fill(std::begin(buf), std::end(buf), 0xAA);
  FillAt(p, 12345, buf, 40);
  EXPECT_TRUE(std::all_of(buf, buf + 40, [](unsigned char b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(buf + 40, buf + 64, [](unsigned char b) { return b == 0xAA; }));
  EXPECT_EQ(fs.Calls(Op::Random), 0);
}

struct FailCase {
  const char* name;
  std::size_t size;
  std::int64_t passes;
  OverwriteMode mode;
  Op op;
  int nth;
  std::uint64_t written;  // count at the failure
  std::string message;
};

TEST(StreamOverwrite, FailuresReturnTheCountSoFarAndTheWordedError) {
  const Error sys = SysError(os::kErrAccessDenied);
  const std::string reason = sys.message();
  const FailCase cases[] = {
      {"open", 10, 1, OverwriteMode::Zero, Op::OpenReadWrite, 1, 0, "open " + kPath + ": " + reason},
      {"size", 10, 1, OverwriteMode::Zero, Op::FileSize, 1, 0, "stat " + kPath + ": " + reason},
      {"seek in pass 2", 10, 3, OverwriteMode::Zero, Op::Seek, 2, 10, "seek " + kPath + ": " + reason},
      {"second chunk", kMiB + 1, 1, OverwriteMode::Zero, Op::Write, 2, kMiB,
       "write " + kPath + ": " + reason},
      {"flush in pass 2", 10, 3, OverwriteMode::Zero, Op::Flush, 2, 20, "sync " + kPath + ": " + reason},
      {"random source in pass 2", kMiB + 1, 2, OverwriteMode::Random, Op::Random, 2, kMiB + 1, reason},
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

TEST(StreamOverwrite, LockedFileFailsWithTheOpenError) {
  FakeOs fs;
  fs.AddFile(kPath, "secret");
  fs.Lock(kPath);
  std::uint64_t written = 99;
  Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 1, &written);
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
  Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 1, &written);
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
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 1, &written).ok());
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
    Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 2, &written);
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
  Error e = StreamOverwrite(target, OverwriteMode::Zero, 1, &written);
  EXPECT_EQ(e.message(), "target changed after it was checked: " + kPath);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(fs.Contents(kPath), "victim");
  EXPECT_EQ(fs.Contents("C:\\elsewhere\\secret.bin"), "checked");
  EXPECT_EQ(fs.Calls(Op::Write), 0);
  // The data is opened without following a link put at the last element.
  EXPECT_EQ(fs.LogOf("OpenReadWrite "),
            std::vector<std::string>{"OpenReadWrite " + kPath + " nofollow"});
  ExpectClosedOnce(fs, 1);
}

// Bytes added while the passes ran were never overwritten.
TEST(StreamOverwrite, SizeThatChangedDuringThePassesFails) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(10, 'A'));
  fs.OnCall(Op::Flush, 2, [&fs] { fs.Append(kPath, "appended"); });
  std::uint64_t written = 0;
  Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 2, &written);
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
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 2, &written, &hooks).ok());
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
    Error e = StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 2, &written, &hooks);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), c.message == unchanged ? kErrInterruptedUnchanged : 0u);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fs.Contents(kPath),
              std::string(c.zeroed, '\0') + std::string(size - c.zeroed, 'A'));
    EXPECT_EQ(fs.Calls(Op::Flush), c.flushes);
    ExpectClosedOnce(fs, 1);
  }
}

}  // namespace
}  // namespace ww
