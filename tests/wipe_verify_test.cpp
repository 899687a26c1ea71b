// SPDX-License-Identifier: Apache-2.0
// The read-back after the overwrite: which bytes a sample reads, reading past
// the cache or through it, and what a device that kept nothing, or a read
// that fails, or a stop does to it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/chacha20.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"
#include "support/progress_log.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using R = std::vector<os::ByteRange>;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kWin = 64 * kMiB;

}  // namespace
}  // namespace ww
namespace ww::os {
bool operator==(const ByteRange& a, const ByteRange& b) {
  return a.Offset == b.Offset && a.Length == b.Length;
}
}  // namespace ww::os
namespace ww {
namespace {
std::string Show(const R& r) {
  std::string s;
  for (const os::ByteRange& x : r) s += "{" + std::to_string(x.Offset) + "," + std::to_string(x.Length) + "}";
  return s;
}

TEST(SampleRanges, FirstLastOnePer64MiBAlignedWithinTheData) {
  struct Case {
    const char* name;
    R written;
    std::uint64_t align;
    std::vector<std::uint64_t> picks;
    R want;
  };
  const Case cases[] = {
      {"nothing written", {}, 512, {}, {}},
      {"a file under 4 KiB: all of it", {{0, 100}}, 512, {7}, {{0, 100}}},
      {"exactly 4 KiB", {{0, 4096}}, 4096, {4000}, {{0, 4096}}},
      {"the last 4 KiB start on the alignment and run to the end; the window's pick too",
       {{0, 10000000}}, 512, {5000000},
       {{0, 4096}, {4999680, 4096}, {9995776, 4224}}},
      {"never past the end", {{0, 10000}}, 4096, {9999}, {{0, 10000}}},
      {"one per 64 MiB", {{0, 200 * kMiB}}, 4096, {0, 1, kWin, 3},
       {{0, 4096}, {kWin, 4096}, {2 * kWin, 4096}, {3 * kWin, 4096}, {200 * kMiB - 4096, 4096}}},
      {"holes skipped: first, last and picks fall in the data",
       {{kMiB, 8192}, {70 * kMiB, 10000}}, 4096, {5000, 12345},
       {{kMiB, 8192}, {70 * kMiB, 10000}}},
      {"a window of holes only has no sample", {{0, 4096}, {130 * kMiB, 4096}}, 4096, {0, 99, 0},
       {{0, 4096}, {130 * kMiB, 4096}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SampleWindows(c.written), c.picks.size());
    const R got = SampleRanges(c.written, c.align, c.picks);
    EXPECT_EQ(got, c.want) << Show(got);
  }
}

// A file written as a pass would leave it, with its read-back's input.
struct Written {
  WrittenStream w;
  std::string bytes;
};
Written Pass(const std::string& mode, std::size_t size, std::uint8_t keyByte = 0x42) {
  Written out;
  out.w.Size = static_cast<std::int64_t>(size);
  if (size > 0) out.w.Ranges = {{0, size}};
  out.w.Last.Random = mode == "random";
  std::memset(out.w.Last.Key, keyByte, sizeof out.w.Last.Key);
  out.bytes.resize(size);
  FillAt(out.w.Last, 0, reinterpret_cast<unsigned char*>(out.bytes.data()), size);
  return out;
}

struct Machine {
  bool linux;
  std::string path;
};
const Machine kLinux{true, "/data/secret.bin"};
const Machine kWindows{false, "C:\\data\\secret.bin"};

std::string Differs(std::uint64_t n, std::uint64_t of, std::uint64_t at) {
  return "read-back differs from what was written: " + std::to_string(n) + " of " +
         std::to_string(of) + " bytes compared differ, first at offset " + std::to_string(at) +
         "; the device did not keep the overwrite";
}

TEST(VerifyStream, PastTheCacheWhereTheSystemAllows) {
  struct Case {
    const char* name;
    Machine at;
    std::uint32_t align;  // DirectAlignment's answer
    bool refuseDirect;    // OpenReadDirect fails
    const char* mode;
    const char* method;
    bool lying;           // the device kept nothing of the overwrite
    std::string error;
    const char* source;
    std::uint64_t compared, differed;
  };
  constexpr std::size_t kSize = 3 * kMiB + 1000;
  // First, one place, and the last 4 KiB (from a multiple of nothing: the
  // cache takes any offset).
  const std::uint64_t sample = 3 * 4096;
  const Case cases[] = {
      {"Linux, direct, zero, full", kLinux, 4096, false, "zero", "full", false, "", "direct", kSize, 0},
      {"Linux, direct, random, full: made again and compared", kLinux, 512, false, "random", "full",
       false, "", "direct", kSize, 0},
      {"Linux, direct, device kept nothing", kLinux, 4096, false, "zero", "full", true,
       Differs(kSize, kSize, 0), "direct", kSize, kSize},
      {"Linux, no direct I/O for this file: cache dropped, read, still caught", kLinux, 0, false,
       "zero", "full", true, Differs(kSize, kSize, 0), "cached", kSize, kSize},
      {"Linux, O_DIRECT refused: the same", kLinux, 4096, true, "zero", "sample", true,
       Differs(sample, sample, 0), "cached", sample, sample},
      {"Linux, O_DIRECT refused, full", kLinux, 4096, true, "zero", "full", true,
       Differs(kSize, kSize, 0), "cached", kSize, kSize},
      {"Windows, unbuffered, device kept nothing", kWindows, 512, false, "zero", "full", true,
       Differs(kSize, kSize, 0), "direct", kSize, kSize},
      // Windows cannot drop a file from its cache: through it, the cache
      // answers, and the report says where the bytes came from.
      {"Windows, no unbuffered read: the cache answers", kWindows, 512, true, "zero", "full", true,
       "", "cached", kSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(c.at.linux ? os::Platform::Linux : os::Platform::Windows);
    fs.SetDirectAlignment(c.align);
    const Written p = Pass(c.mode, kSize);
    fs.AddFile(c.at.path, std::string(kSize, 'S'));
    if (c.lying) fs.SetMediumKeepsNothing(c.at.path);
    {
      // The overwrite's bytes reach the cache.
      os::Handle h = 0;
      ASSERT_TRUE(os::Sys().OpenReadWrite(c.at.path, 0, &h).ok());
      std::uint64_t n = 0;
      ASSERT_TRUE(os::WriteAll(h, c.at.path, p.bytes.data(), p.bytes.size(), &n).ok());
      os::Sys().Close(h);
    }
    if (c.refuseDirect) fs.Fail(Op::OpenReadDirect, 0, testing::SysError(os::kErrNotSupported));
    VerifyMeter meter(nullptr);
    Verification v;
    Error e = VerifyStream(fs.Target(c.at.path), "", p.w, c.method, meter, &v);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(v.Method, c.method);
    EXPECT_EQ(v.Source, c.source);
    EXPECT_EQ(v.BytesCompared, c.compared);
    EXPECT_EQ(v.BytesDiffered, c.differed);
    EXPECT_EQ(v.HasDifference, c.differed > 0);
    EXPECT_EQ(fs.OpenHandles(), 0);
    if (std::string(c.source) == "cached" && c.at.linux) {
      // Dropped before the read, and what the read cached dropped after it.
      EXPECT_EQ(fs.LogOf("DropCache ").size(), 2u);
    }
  }
}

// Reads through the cache show the device only where the cache no longer
// holds the pages. The drop is advice: pages another program maps or
// locks stay, and so does all of them on Windows, which cannot drop them
// nor tell. The comparison still decides `verified`; the read-back says
// whether the cache may have answered it.
TEST(VerifyStream, AReadBackTheCacheMayHaveAnsweredIsMarked) {
  struct Case {
    const char* name;
    Machine at;
    std::uint32_t align;  // DirectAlignment's answer; 0: no direct reads
    bool kept;            // Linux: the pages stay after the drop
    bool cannotTell;      // Linux: the cache cannot be asked
    bool fromCache;
    bool matched;         // what was read is what was written
  };
  const Case cases[] = {
      {"Linux, past the cache", kLinux, 4096, false, false, false, false},
      {"Linux, through the cache, every page dropped", kLinux, 0, false, false, false, false},
      {"Linux, through the cache, pages that stayed", kLinux, 0, true, false, true, true},
      {"Linux, through the cache, which cannot be asked", kLinux, 0, false, true, true, false},
      {"Windows, unbuffered", kWindows, 512, false, false, false, false},
      {"Windows, through the cache", kWindows, 0, false, false, true, true},
  };
  constexpr std::size_t kSize = 2 * 4096 + 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(c.at.linux ? os::Platform::Linux : os::Platform::Windows);
    fs.SetDirectAlignment(c.align);
    const Written p = Pass("random", kSize);
    fs.AddFile(c.at.path, std::string(kSize, 'S'));
    // The device keeps nothing: only a read the cache answered can match.
    fs.SetMediumKeepsNothing(c.at.path);
    if (c.kept) fs.SetCacheKept(c.at.path);
    if (c.cannotTell) fs.Fail(Op::CachedPages, 0, testing::LinuxError(testing::lx::kENOSYS));
    {
      os::Handle h = 0;
      ASSERT_TRUE(os::Sys().OpenReadWrite(c.at.path, 0, &h).ok());
      std::uint64_t n = 0;
      ASSERT_TRUE(os::WriteAll(h, c.at.path, p.bytes.data(), p.bytes.size(), &n).ok());
      os::Sys().Close(h);
    }
    VerifyMeter meter(nullptr);
    Verification v;
    Error e = VerifyStream(fs.Target(c.at.path), "", p.w, "full", meter, &v);
    EXPECT_EQ(v.FromCache, c.fromCache);
    // What the cache answers matches; what the device answers does not.
    EXPECT_EQ(e.ok(), c.matched) << e.message();
    EXPECT_EQ(v.Source, c.align == 0 ? "cached" : "direct");
    EXPECT_EQ(fs.Calls(Op::CachedPages) > 0, c.align == 0);
  }
}

TEST(VerifyStream, SampleReadsFirstLastAndOnePlacePer64MiBInAlignedReads) {
  FakeOs fs(os::Platform::Linux);
  fs.SetDirectAlignment(512);
  const std::string path = kLinux.path;
  const Written p = Pass("zero", 10000000);
  fs.AddFile(path, p.bytes);
  VerifyMeter meter(nullptr);
  Verification v;
  ASSERT_TRUE(VerifyStream(fs.Target(path), "", p.w, "sample", meter, &v).ok());
  EXPECT_EQ(v.Source, "direct");
  // First 4 KiB, 4 KiB at the pick, the end from a multiple of 512: each read
  // on the alignment, none past what the file holds but for its last block.
  // Issued together, then served one after another by the fake machine.
  EXPECT_EQ(fs.LogOf("ReadAtMany "), std::vector<std::string>{"ReadAtMany " + path + " 3"});
  const std::vector<std::string> reads = fs.LogOf("ReadAt ");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0], "ReadAt " + path + " 0 4096");
  EXPECT_EQ(reads[2], "ReadAt " + path + " 9995776 4608");
  EXPECT_EQ(v.BytesCompared, 4096u + 4096u + 4224u);
  EXPECT_EQ(fs.Calls(Op::Random), 1);  // one draw for the places
}

// A device that lost one 4 KiB block in the middle: only reading all of it
// is sure to find it.
TEST(VerifyStream, FullFindsOneLostBlock) {
  FakeOs fs(os::Platform::Linux);
  const std::string path = kLinux.path;
  const Written p = Pass("random", 3 * kMiB);
  fs.AddFile(path, p.bytes);
  fs.SetMediumKeepsNothing(path);
  std::string medium = p.bytes;
  for (std::size_t i = kMiB + 8192; i < kMiB + 8192 + 4096; ++i) medium[i] = static_cast<char>(~medium[i]);
  fs.Find(path)->medium = medium;
  VerifyMeter meter(nullptr);
  Verification v;
  Error e = VerifyStream(fs.Target(path), "", p.w, "full", meter, &v);
  EXPECT_EQ(e.message(), Differs(4096, 3 * kMiB, kMiB + 8192));
  EXPECT_EQ(v.FirstDifferingOffset, kMiB + 8192);
}

// Bytes a read never delivered are bytes that differ. Here the file lost
// its tail after the pass: the reads end early, and the rest of the buffer
// (zeros, or what an earlier read left) must not pass for what was written,
// least of all in zero mode. Only the block read-back's test would see a
// compare that took the missing bytes as equal.
TEST(VerifyStream, BytesAShortReadNeverDeliveredDiffer) {
  struct Case {
    const char* name;
    std::uint32_t align;  // 0: read through the cache, at any offset
    const char* mode;
  };
  const Case cases[] = {
      {"past the cache, zero", 4096, "zero"},
      {"past the cache, random", 4096, "random"},
      {"through the cache, zero", 0, "zero"},
      {"through the cache, random", 0, "random"},
  };
  constexpr std::size_t kSize = 3 * 4096 + 100;
  constexpr std::size_t kKept = 4096 + 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.SetDirectAlignment(c.align);
    const Written p = Pass(c.mode, kSize);
    fs.AddFile(kLinux.path, p.bytes.substr(0, kKept));
    VerifyMeter meter(nullptr);
    Verification v;
    Error e = VerifyStream(fs.Target(kLinux.path), "", p.w, "full", meter, &v);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(v.BytesCompared, kSize);
    EXPECT_EQ(v.BytesDiffered, kSize - kKept);
    EXPECT_TRUE(v.HasDifference);
    EXPECT_EQ(v.FirstDifferingOffset, kKept);
  }
}

// The read-back makes the last pass's bytes again from its key at the
// place of each byte. A range that starts inside a 64-byte block of the
// keystream (a read through the cache takes any offset; the data of a
// sparse file may start anywhere) must get that block's tail, not the block
// from its start: only the cached path of the fault matrix would see it.
TEST(VerifyStream, RandomBytesAreMadeAgainFromInsideTheirKeystreamBlock) {
  FakeOs fs(os::Platform::Linux);
  fs.SetDirectAlignment(0);
  constexpr std::size_t kSize = 10000;
  Written p = Pass("random", kSize);
  // Data from byte 100 on; the sample's last 4 KiB start at 5904.
  p.w.Ranges = {{100, kSize - 100}};
  fs.AddFile(kLinux.path, p.bytes);
  // The sample's place in its window: the start of the data.
  os::OpsOverride o;
  o->Random = [](void* buf, std::size_t n) {
    std::memset(buf, 0, n);
    return Error();
  };
  const struct {
    const char* method;
    std::uint64_t compared;
  } cases[] = {{"full", kSize - 100}, {"sample", 2 * 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    VerifyMeter meter(nullptr);
    Verification v;
    Error e = VerifyStream(fs.Target(kLinux.path), "", p.w, c.method, meter, &v);
    EXPECT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(v.BytesDiffered, 0u);
    EXPECT_EQ(v.BytesCompared, c.compared);
  }
  EXPECT_EQ(fs.LogOf("ReadAt "), (std::vector<std::string>{
                                     "ReadAt " + kLinux.path + " 100 9900",
                                     "ReadAt " + kLinux.path + " 100 4096",
                                     "ReadAt " + kLinux.path + " 5904 4096",
                                 }));
}

TEST(VerifyStream, ReadErrorsAndStopsEndIt) {
  struct Case {
    const char* name;
    Op op;      // fails, or (stop) starts the stop
    bool stop;
    std::string error;
    std::uint64_t compared;
  };
  const std::string path = kLinux.path;
  const Case cases[] = {
      {"a read fails", Op::ReadAt, false, "read " + path + ": Input/output error", 0},
      {"the cached open fails after the direct one", Op::OpenRead, false,
       "open " + path + ": Input/output error", 0},
      {"Ctrl+C as the second read begins: the stop comes after it", Op::ReadAt, true,
       "interrupted during verification after 2097152 bytes", 2 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    const Written p = Pass("zero", 3 * kMiB);
    fs.AddFile(path, p.bytes);
    std::atomic<int> stop{kKeepGoing};
    WipeHooks hooks;
    hooks.Stop = &stop;
    std::vector<std::string> seen;
    hooks.Progress = &testing::RecordProgress;
    hooks.Ctx = &seen;
    if (c.stop) {
      fs.OnCall(c.op, 2, [&stop] { stop = kStopRequested; });
    } else {
      if (c.op == Op::OpenRead) fs.Fail(Op::OpenReadDirect, 0, testing::LinuxError(testing::lx::kEINVAL));
      fs.Fail(c.op, 1, testing::LinuxError(testing::lx::kEIO));
    }
    VerifyMeter meter(&hooks);
    Verification v;
    Error e = VerifyStream(fs.Target(path), "", p.w, "full", meter, &v);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(v.BytesCompared, c.compared);
    EXPECT_EQ(fs.OpenHandles(), 0);
    if (c.stop) {
      // Verification shows as its own phase.
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen[0].rfind("verify 1/1 1048576/3145728", 0), 0u) << seen[0];
    }
  }
}

// The sample's reads go to the system together, a batch at a time: a read
// that fails inside a batch fails the read-back with its own error after the
// reads before it were compared, and a stop is taken between batches, never
// inside one.
TEST(VerifyStream, SampleReadsGoOutTogetherAndStopsFallBetweenBatches) {
  struct Case {
    const char* name;
    std::uint32_t align;  // 1 MiB: each read is a batch of its own
    Op op;                // fails, or (stop) starts the stop
    int nth;
    bool stop;
    std::string error;
    std::uint64_t compared;
    std::size_t batches;
  };
  const std::string path = kLinux.path;
  const std::string eio = "read " + path + ": Input/output error";
  const std::uint64_t all = 4096 + 4096 + 4224;
  const Case cases[] = {
      {"no fault: one batch of three", 512, Op::kCount, 0, false, "", all, 1},
      {"the second read of the batch fails", 512, Op::ReadAt, 2, false, eio, 4096, 1},
      {"the batch itself fails", 512, Op::ReadAtMany, 1, false, eio, 0, 1},
      {"a stop inside the only batch: it completes", 512, Op::ReadAt, 1, true, "", all, 1},
      {"a stop inside the first of several: taken before the next", kMiB, Op::ReadAt, 1, true,
       "interrupted during verification after 4096 bytes", 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.SetDirectAlignment(c.align);
    const Written p = Pass("random", 10000000);
    fs.AddFile(path, p.bytes);
    std::atomic<int> stop{kKeepGoing};
    WipeHooks hooks;
    hooks.Stop = &stop;
    if (c.stop) {
      fs.OnCall(c.op, c.nth, [&stop] { stop = kStopRequested; });
    } else if (c.op != Op::kCount) {
      fs.Fail(c.op, c.nth, testing::LinuxError(testing::lx::kEIO));
    }
    VerifyMeter meter(&hooks);
    Verification v;
    Error e = VerifyStream(fs.Target(path), "", p.w, "sample", meter, &v);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(v.BytesCompared, c.compared);
    EXPECT_EQ(v.BytesDiffered, 0u);
    EXPECT_EQ(fs.LogOf("ReadAtMany ").size(), c.batches);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(VerifyStream, NothingToCompareIsVerified) {
  for (const R& ranges : {R{}, R{{0, 0}}}) {
    FakeOs fs(os::Platform::Linux);
    fs.AddFile(kLinux.path, std::string(8192, '\0'));
    WrittenStream w;
    w.Size = 8192;  // holes only: nothing was written
    w.Ranges = ranges;
    VerifyMeter meter(nullptr);
    Verification v;
    EXPECT_TRUE(VerifyStream(fs.Target(kLinux.path), "", w, "sample", meter, &v).ok());
    EXPECT_EQ(v.BytesCompared, 0u);
    EXPECT_EQ(fs.Calls(Op::ReadAt), 0);
  }
}

// The raw passes of block mode, with a key the test knows: every chunk of
// every extent holds the keystream of its own place on the device (a chunk
// repeating the one before, or a key used after it was scrubbed, shows),
// and the raw read-back makes the same bytes again.
std::string Keystream(const std::string& key, std::uint64_t position, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t b = (position + i) / 64;
    std::uint8_t nonce[crypto::kChaCha20NonceSize] = {};
    for (int j = 0; j < 4; ++j) nonce[j] = static_cast<std::uint8_t>((b >> 32) >> (8 * j));
    std::uint8_t block[64];
    crypto::ChaCha20Block(reinterpret_cast<const std::uint8_t*>(key.data()),
                          static_cast<std::uint32_t>(b), nonce, block);
    for (std::size_t k = (position + i) % 64; k < 64 && i < n; ++k) out[i++] = static_cast<char>(block[k]);
  }
  return out;
}

const std::string kKey = "a key the test knows, 32 bytes!!";
Error KnownKey(void* buf, std::size_t n) {
  if (n == 32) {
    std::memcpy(buf, kKey.data(), 32);
    return {};
  }
  std::memset(buf, 7, n);  // the sample's places
  return {};
}

TEST(BlockReadBack, RawPassesWriteTheKeystreamOfEveryPlaceAndAreComparedBack) {
  FakeOs fs(os::Platform::Linux);
  const std::string dev = "/dev/loop0";
  fs.AddBlockDevice(dev, 0x700, 8 << 20);
  os::OpsOverride o;
  o->Random = &KnownKey;
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenRawVolume(dev, &raw).ok());
  os::UniqueHandle volume(raw);
  // Two extents, the first of two and a half chunks.
  const std::vector<Extent> extents = {{0, kMiB, 5 * kMiB / 2, 0, ""},
                                       {5 * kMiB / 2, 6 * kMiB, 8192, 0, ""}};
  OverwriteMeter meter(nullptr, 1, 5 * kMiB / 2 + 8192);
  std::uint64_t written = 0;
  PassPattern last;
  ASSERT_TRUE(OverwriteExtentsOnDevice(volume.get(), dev, extents, OverwriteMode::Random, 1, meter, &written, &last).ok());
  EXPECT_EQ(written, 5 * kMiB / 2 + 8192);
  const std::vector<unsigned char>& img = fs.Volume(dev);
  for (const Extent& x : extents) {
    const std::string onDevice(img.begin() + static_cast<std::ptrdiff_t>(x.PhysicalOffset),
                               img.begin() + static_cast<std::ptrdiff_t>(x.PhysicalOffset + x.Length));
    EXPECT_TRUE(onDevice == Keystream(kKey, x.PhysicalOffset, x.Length))
        << "extent at " << x.PhysicalOffset;
  }
  VerifyMeter check(nullptr);
  Verification v;
  ASSERT_TRUE(VerifyExtents(volume.get(), dev, extents, 0, last, "full", true, check, &v).ok());
  EXPECT_EQ(v.BytesCompared, 5 * kMiB / 2 + 8192);
  // One byte the device did not keep.
  fs.Volume(dev)[6 * kMiB + 100] ^= 1;
  Verification bad;
  Error e = VerifyExtents(volume.get(), dev, extents, 0, last, "full", true, check, &bad);
  EXPECT_EQ(e.message(), "read-back through " + dev +
                             " differs from what was written: 1 of 2629632 bytes compared differ, first "
                             "at offset 6291556; the device did not keep the overwrite");
  fs.Volume(dev)[6 * kMiB + 100] ^= 1;
  // The sample reads the first and last bytes of the file's layout and one
  // place in it, found on the device.
  Verification sample;
  EXPECT_TRUE(VerifyExtents(volume.get(), dev, extents, 0, last, "sample", true, check, &sample).ok());
  EXPECT_EQ(sample.BytesCompared, 3 * 4096u);
}

}  // namespace
}  // namespace ww
