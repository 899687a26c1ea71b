// SPDX-License-Identifier: Apache-2.0
// Block mode against a volume image the test owns: the seam's fake raw volume.
// No test here opens a real volume or device.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/safe/binding.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"
#include "support/progress_log.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

constexpr std::uint64_t kMiB = 1048576;
constexpr unsigned char kOld = 0xEE;  // what the image held before
const std::string kFile = "D:\\data\\f.bin";
// Volume opens are logged with the name as given, while reads, writes, flushes and closes through
// a handle are logged with it in lower case. That is why the expected lines below say d: and not
// D:.
const std::string kVolume = "\\\\.\\D:";

// The mode is stored twice, as text and as a value. Both are set from one argument so that they
// cannot disagree.
WipeOptions Opts(OverwriteMode mode, std::int64_t passes, bool allowSystem = false) {
  WipeOptions o;
  o.Mode = ModeText(mode);
  o.Overwrite = mode;
  o.Passes = passes;
  o.AllowSystem = allowSystem;
  return o;
}

// A file whose runs (cluster 4096) lie on an image filled with kOld.
void Arrange(FakeOs& fake, std::int64_t startVcn,
           const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
           std::size_t imageSize, const std::string& path = kFile) {
  fake.AddFile(path, std::string(12288, 'A'));
  // Each run is the cluster of the file at which it ends and the volume cluster at which it
  // starts. With startVcn 0, {2, 3} and {3, 10} mean two clusters at 3 * 4096 = 12288 and one at
  // 10 * 4096 = 40960.
  fake.SetRetrievalPointers(
      path, FakeOs::RetrievalResponse(static_cast<std::uint32_t>(runs.size()), startVcn, runs));
  fake.AddVolume(kVolume, imageSize);
  // The file's contents and the image are kept apart in the fake: writing the file's stream leaves
  // the image alone, and raw writes leave the contents alone. This lets a test tell which of the
  // two stages has run.
  std::fill(fake.Volume(kVolume).begin(), fake.Volume(kVolume).end(), kOld);
}

// Log lines of the raw volume, in order ("WriteAt ...", "Flush ...", "ReadAt ...").
std::vector<std::string> VolumeIo(const FakeOs& fake) {
  std::vector<std::string> out;
  for (const std::string& l : fake.Log()) {
    // The flush is matched with the volume's name because the pre-pass flushes too, on the file,
    // and that one must not be counted here.
    if (l.rfind("WriteAt ", 0) == 0 || l.rfind("ReadAt ", 0) == 0 || l == "Flush \\\\.\\d:") {
      out.push_back(l);
    }
  }
  return out;
}

// Every byte of the image outside [from, to) ranges still holds kOld; inside,
// `inside` decides.
struct Range {
  std::size_t from, to;
};
// Ranges include their start and not their end. With an empty list the whole image must be
// untouched. All wrong bytes are counted but only the first three are printed, so a fault over a
// whole extent does not flood the output.
void ExpectImage(const std::vector<unsigned char>& img, const std::vector<Range>& written,
                 bool (*inside)(unsigned char)) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < img.size(); ++i) {
    bool in = false;
    for (const Range& r : written) in = in || (i >= r.from && i < r.to);
    if (in ? !inside(img[i]) : img[i] != kOld) {
      if (bad++ < 3) ADD_FAILURE() << "image byte " << i << " is " << int(img[i]);
    }
  }
  EXPECT_EQ(bad, 0u);
}

// For failures before the raw stage has done anything: the result must not look as if a volume had
// been found or written.
void ExpectEmpty(const BlockResult& r) {
  EXPECT_EQ(r.BytesWritten, 0u);
  EXPECT_FALSE(r.Verified);
  EXPECT_EQ(r.VolumePath, "");
  EXPECT_EQ(r.ClusterSize, 0u);
  EXPECT_EQ(r.ExtentCount, 0);
}

void ExpectVolumeClosedOnce(const FakeOs& fake) {
  EXPECT_EQ(fake.Calls(Op::OpenRawVolume), 1);
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_EQ(fake.BadCloses(), 0);
  EXPECT_EQ(fake.LogOf("Close \\\\.\\d:").size(), 1u);
}

TEST(BlockOverwrite, ThreeZeroPassesOverTwoExtents) {
  FakeOs fake;
  // Extent 1: 8192 bytes at 12288; extent 2: 4096 bytes at 40960.
  Arrange(fake, 0, {{2, 3}, {3, 10}}, 65536);
  BlockResult r;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 3), &r);
  ASSERT_TRUE(e.ok()) << e.message();
  // Three passes of 12288 bytes. The bytes of the stream pre-pass are not counted.
  EXPECT_EQ(r.BytesWritten, 36864u);
  EXPECT_TRUE(r.Verified);
  EXPECT_EQ(r.VolumePath, kVolume);
  EXPECT_EQ(r.ClusterSize, 4096u);
  EXPECT_EQ(r.ExtentCount, 2);
  const std::string w1 = "WriteAt \\\\.\\d: 12288 8192", w2 = "WriteAt \\\\.\\d: 40960 4096",
                    f = "Flush \\\\.\\d:";
  // The flush comes once after each pass, not after each extent, so one pass has left the caches
  // before the next overwrites it. The read-back takes the first and the last 4 KiB of the data,
  // and the last 4 KiB are all of extent 2.
  EXPECT_EQ(VolumeIo(fake), (std::vector<std::string>{w1, w2, f, w1, w2, f, w1, w2, f,
                                                      "ReadAt \\\\.\\d: 12288 4096",
                                                      "ReadAt \\\\.\\d: 40960 4096"}));
  ExpectImage(fake.Volume(kVolume), {{12288, 20480}, {40960, 45056}},
              [](unsigned char b) { return b == 0; });
  // The map, the stream pre-pass, the map again (the raw writes go where the
  // file is after the pre-pass), then the volume.
  std::vector<std::string> order;
  // Other lines are left out and only the first word is kept, which leaves the order of the opens.
  // Both opens of the file must carry "nofollow" to be counted at all.
  for (const std::string& line : fake.Log()) {
    if (line == "OpenForExtents " + kFile + " nofollow" || line == "OpenReadWrite " + kFile + " nofollow" ||
        line == "OpenRawVolume " + kVolume) {
      order.push_back(line.substr(0, line.find(' ')));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"OpenForExtents", "OpenReadWrite", "OpenForExtents",
                                             "OpenRawVolume"}));
  EXPECT_EQ(fake.Contents(kFile), std::string(12288, '\0'));
  ExpectVolumeClosedOnce(fake);
}

TEST(BlockOverwrite, RandomPassesWriteOnlyTheExtents) {
  FakeOs fake;
  // One cluster at 8192 and two at 20480, so the larger extent ends at 28672.
  Arrange(fake, 0, {{1, 2}, {3, 5}}, 65536);
  BlockResult r;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Random, 2), &r);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(r.BytesWritten, 2u * 12288);
  EXPECT_TRUE(r.Verified);
  EXPECT_EQ(fake.LogOf("WriteAt ").size(), 4u);
  const std::vector<unsigned char>& img = fake.Volume(kVolume);
  // Any value is allowed inside the extents, so this call checks only that nothing outside them
  // was touched. The counts below look at the inside.
  ExpectImage(img, {{8192, 12288}, {20480, 28672}}, [](unsigned char) { return true; });
  // Random data, not a fill pattern.
  std::size_t zeros = 0, old = 0;
  for (std::size_t i = 20480; i < 28672; ++i) {
    zeros += img[i] == 0;
    old += img[i] == kOld;
  }
  // In 8192 random bytes a given value is expected about 32 times. The limit of 200 is far enough
  // above that not to fail by chance, yet any constant fill with 0 or with kOld breaks it.
  EXPECT_LT(zeros, 200u);
  EXPECT_LT(old, 200u);
  ExpectVolumeClosedOnce(fake);
}

TEST(BlockOverwrite, LargeExtentGoesInMebibyteChunks) {
  FakeOs fake;
  // 640 clusters = 2.5 MiB at 4096.
  Arrange(fake, 0, {{640, 1}}, 4096 + 5 * kMiB / 2 + 4096);
  BlockResult r;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 2), &r);
  ASSERT_TRUE(e.ok()) << e.message();
  // 2621440 bytes are two chunks of 1048576 and a rest of 524288. Each chunk starts where the one
  // before ended, and the last is cut to the extent so that it does not reach into the next
  // cluster.
  const std::vector<std::string> pass = {
      "WriteAt \\\\.\\d: 4096 1048576",
      "WriteAt \\\\.\\d: 1052672 1048576",
      "WriteAt \\\\.\\d: 2101248 524288",
  };
  std::vector<std::string> want = pass;
  want.insert(want.end(), pass.begin(), pass.end());
  EXPECT_EQ(fake.LogOf("WriteAt "), want);
  // Two passes of 2.5 MiB each.
  EXPECT_EQ(r.BytesWritten, 5 * kMiB);
  ExpectImage(fake.Volume(kVolume), {{4096, 4096 + 5 * kMiB / 2}},
              [](unsigned char b) { return b == 0; });
}

TEST(BlockOverwrite, ReportsThePrePassThenTheExtents) {
  FakeOs fake;
  // A 12,288-byte file in two runs: 8192 bytes at 12288, 4096 bytes at 40960.
  Arrange(fake, 0, {{2, 3}, {3, 10}}, 65536);
  std::vector<std::string> seen;
  WipeHooks hooks;
  hooks.Progress = &testing::RecordProgress;
  hooks.Ctx = &seen;
  BlockResult r;
  ASSERT_TRUE(BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 2), &r, &hooks).ok());
  // The pre-pass knows the raw passes are still to come.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "pre-pass 1/2 12288/12288 later 24576",
                      "pre-pass 2/2 12288/12288 later 24576",
                      "block 1/2 8192/12288 later 0",
                      "block 1/2 12288/12288 later 0",
                      "block 2/2 8192/12288 later 0",
                      "block 2/2 12288/12288 later 0",
                      // The first 4 KiB and the last: one read each.
                      "verify 1/1 4096/8192 later 0",
                      "verify 1/1 8192/8192 later 0",
                  }));
}

TEST(BlockOverwrite, StopsAtChunkBoundariesOfThePrePassAndTheRawPasses) {
  struct Case {
    const char* name;
    Op op;
    int nth;
    int level;
    std::string message;  // empty: completes
    std::vector<Range> zeroed;  // image ranges overwritten
    int volumeFlushes;
    std::uint64_t written;      // through the volume
  };
  const std::vector<Range> both = {{12288, 20480}, {40960, 45056}};
  // The stop is set while a call is running. This call still completes, and the stop is seen at
  // the next boundary. A stop in the pre-pass's only write of pass 1 is thus reported as pass 2 of
  // 2, after 12288 bytes.
  const Case cases[] = {
      {"while mapping: nothing changed", Op::OpenForExtents, 1, kStopRequested,
       "interrupted before anything was changed", {}, 0, 0},
      {"in the pre-pass", Op::Write, 1, kStopRequested,
       "pre block stream overwrite failed: interrupted in pass 2 of 2 after 12288 bytes", {}, 0, 0},
      {"between two extents", Op::WriteAt, 1, kStopRequested,
       "interrupted in pass 1 of 2 after 8192 bytes", {{12288, 20480}}, 1, 8192},
      {"console closing at the end of a raw pass", Op::WriteAt, 2, kStopNow,
       "interrupted in pass 2 of 2 after 12288 bytes", both, 0, 12288},
      // The overwrite is complete but not yet proven.
      {"during the last chunk", Op::WriteAt, 4, kStopRequested,
       "interrupted during verification after 0 bytes", both, 2, 24576},
      // The sample's reads go out together: once they have, no boundary is
      // left where the stop is taken.
      {"as the read-back's reads go out", Op::ReadAtMany, 1, kStopRequested, "", both, 2, 24576},
      {"no stop", Op::kCount, 0, kStopRequested, "", both, 2, 24576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fake;
    Arrange(fake, 0, {{2, 3}, {3, 10}}, 65536);
    std::atomic<int> stop{kKeepGoing};
    // With Op::kCount and 0 the hook never fires, which gives the row without a stop. The lambda
    // keeps references, so stop and c must outlive the run; both live until the end of the loop
    // body.
    fake.OnCall(c.op, c.nth, [&stop, &c] { stop = c.level; });
    WipeHooks hooks;
    hooks.Stop = &stop;
    BlockResult r;
    Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 2), &r, &hooks);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(r.BytesWritten, c.written);
    // A row without a message is one that ran to the end, and only there may the result say
    // verified. A stop during verification leaves all bytes written and still nothing proven.
    EXPECT_EQ(r.Verified, c.message.empty());
    if (c.written < 24576) {
      EXPECT_EQ(fake.Calls(Op::ReadAt), 0);
    }
    ExpectImage(fake.Volume(kVolume), c.zeroed, [](unsigned char b) { return b == 0; });
    if (c.op != Op::WriteAt && c.op != Op::ReadAtMany && c.op != Op::kCount) {
      EXPECT_EQ(fake.Calls(Op::OpenRawVolume), 0);  // stopped before the raw volume
    }
    if (c.op == Op::OpenForExtents) {
      EXPECT_EQ(fake.Contents(kFile), std::string(12288, 'A'));
    }
    // An ordinary stop still flushes the pass it breaks off, so the partial pass counts one flush.
    // With kStopNow there is no time for it: the second raw write ended pass 1, and its flush is
    // already left out.
    EXPECT_EQ(fake.LogOf("Flush \\\\.\\d:").size(), static_cast<std::size_t>(c.volumeFlushes));
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_EQ(fake.BadCloses(), 0);
  }
}

TEST(BlockOverwrite, WriteFailureInSecondPassKeepsFirstPassAndCountsIt) {
  FakeOs fake;
  Arrange(fake, 0, {{2, 3}, {3, 10}}, 65536);
  // Two extents make two writes for each pass, so the third write is the first one of pass 2.
  fake.Fail(Op::WriteAt, 3, SysError(os::kErrAccessDenied));
  BlockResult r;
  // A left-over value from the caller, which must be replaced and not added to.
  r.BytesWritten = 99;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 2), &r);
  EXPECT_EQ(e.message(), "write \\\\.\\D:: " + SysError(os::kErrAccessDenied).message());
  EXPECT_EQ(e.code(), os::kErrAccessDenied);
  // Only writes that succeeded count, here those of pass 1. The one flush checked below belongs to
  // that pass as well; the pass that failed gets none.
  EXPECT_EQ(r.BytesWritten, 12288u);
  EXPECT_FALSE(r.Verified);
  EXPECT_EQ(r.VolumePath, "");
  ExpectImage(fake.Volume(kVolume), {{12288, 20480}, {40960, 45056}},
              [](unsigned char b) { return b == 0; });
  EXPECT_EQ(fake.LogOf("Flush \\\\.\\d:").size(), 1u);
  EXPECT_EQ(fake.Calls(Op::ReadAt), 0);
  ExpectVolumeClosedOnce(fake);
}

TEST(BlockOverwrite, StepFailuresBeforeTheVolumeIsOpened) {
  struct Case {
    std::string label;
    void (*arrange)(FakeOs&);
    std::string error;  // exact message; empty: checked by `check`
    bool streamRan;
  };
  // Each row breaks one step, in the order in which the steps run. The first three fail before the
  // file is opened for writing, and only the last gets as far as the stream.
  const Case cases[] = {
      {"extent map fails",
       [](FakeOs& f) { f.Fail(Op::RetrievalPointers, 1, SysError(os::kErrAccessDenied)); },
       SysError(os::kErrAccessDenied).message(), false},
      {"no extents",
       [](FakeOs& f) { f.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(0, 0, {})); },
       "no extents returned; refusing block mode", false},
      // The map's per-run query succeeds; the volume's own query fails.
      {"cluster size fails",
       [](FakeOs& f) { f.Fail(Op::DiskFreeSpace, 3, SysError(os::kErrPathNotFound)); },
       SysError(os::kErrPathNotFound).message(), false},
      {"stream pre-pass fails",
       [](FakeOs& f) { f.Fail(Op::OpenReadWrite, 1, SysError(os::kErrSharingViolation)); }, "", true},
  };
  for (const Case& c : cases) {
    FakeOs fake;
    Arrange(fake, 0, {{2, 3}, {3, 10}}, 65536);
    c.arrange(fake);
    BlockResult r;
    Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 1), &r);
    if (!c.error.empty()) {
      EXPECT_EQ(e.message(), c.error) << c.label;
    } else {
      // The wrapped error keeps the original as its cause, and its message is the prefix followed
      // by the cause's message. Error 32 is the system's sharing violation, the one planted by the
      // row.
      const std::string prefix = "pre block stream overwrite failed: ";
      ASSERT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
      ASSERT_NE(e.cause(), nullptr);
      EXPECT_EQ(e.message().substr(prefix.size()), e.cause()->message());
      EXPECT_NE(e.cause()->message().find(SysError(32).message()), std::string::npos)
          << e.cause()->message();
    }
    ExpectEmpty(r);
    EXPECT_EQ(fake.Calls(Op::OpenReadWrite) > 0, c.streamRan) << c.label;
    EXPECT_EQ(fake.Calls(Op::OpenRawVolume), 0) << c.label;
    EXPECT_EQ(fake.Calls(Op::WriteAt), 0) << c.label;
    EXPECT_EQ(fake.OpenHandles(), 0) << c.label;
    EXPECT_EQ(fake.BadCloses(), 0) << c.label;
  }
}

TEST(BlockOverwrite, RawVolumeRefusedAfterThePrePass) {
  FakeOs fake;
  fake.AddFile(kFile, "abc");
  // No volume is added to the fake, so opening it raw is denied, as it would be without
  // administrator rights.
  fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(1, 0, {{1, 3}}));  // no image
  BlockResult r;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 1), &r);
  EXPECT_EQ(e.message(), "open raw volume failed, run as Administrator? " +
                             SysError(os::kErrAccessDenied).message());
  EXPECT_EQ(e.code(), os::kErrAccessDenied);
  ExpectEmpty(r);
  // By this time the pre-pass has already overwritten the stream. A refusal here does not mean
  // that the file is unchanged, although the result counts no bytes.
  EXPECT_EQ(fake.Contents(kFile), std::string(3, '\0'));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(BlockOverwrite, NoDriveLetterStopsBeforeAnything) {
  // Three forms without a plain drive letter in front: a share, a path with the long-path prefix,
  // and a relative path. The second does name D:, but it is not taken apart to find it.
  for (const std::string path :
       {"\\\\server\\share\\f.bin", "\\\\?\\D:\\data\\f.bin", "data\\f.bin"}) {
    FakeOs fake;
    fake.AddFile("\\\\server\\share\\f.bin", "abc");
    BlockResult r;
    Error e = BlockOverwrite(fake.Target(path), Opts(OverwriteMode::Zero, 1), &r);
    EXPECT_EQ(e.message(), "cannot determine volume") << path;
    ExpectEmpty(r);
    // The empty log shows that not one system call was made. The front() of an empty log would be
    // undefined, but the message is built only when the check fails, and then there is a first
    // line.
    EXPECT_TRUE(fake.Log().empty()) << path << ": " << fake.Log().front();
    EXPECT_EQ(fake.Contents("\\\\server\\share\\f.bin"), "abc");
  }
}

TEST(BlockOverwrite, WindowsFolderOfTheVolumeIsAPlainPrefix) {
  const std::string refusal = "refuse block mode on Windows system directory without --allow-system";
  struct Case {
    std::string path;
    bool refused;
  };
  // The comparison ignores case and does not stop at the end of the folder name, so windows.old
  // and WindowsApps are refused too. It applies only at the root of the volume, which is why the
  // last row gets through.
  const Case cases[] = {
      {"D:\\Windows\\x.dat", true},
      {"d:\\windows.old\\x.dat", true},
      {"D:\\WindowsApps\\x.dat", true},
      {"D:\\Data\\windows\\x.dat", false},
  };
  for (const Case& c : cases) {
    for (bool allow : {false, true}) {
      FakeOs fake;  // no such files: an allowed path stops at the extent map
      BlockResult r;
      Error e = BlockOverwrite(fake.Target(c.path), Opts(OverwriteMode::Zero, 1, allow), &r);
      // Both outcomes are errors, so the message has to tell them apart. A path that is let
      // through fails one step later, when its extents are asked for and no such file exists.
      const bool refused = e.message() == refusal;
      EXPECT_EQ(refused, c.refused && !allow) << c.path << " allow=" << allow << ": " << e.message();
      EXPECT_EQ(fake.Calls(Op::OpenForExtents), refused ? 0 : 1) << c.path;
      ExpectEmpty(r);
    }
  }
}

// The map's cluster numbers count on the volume that holds the file; a folder
// in the path that leads to another volume must not get them applied to D:.
TEST(BlockOverwrite, FileOnAnotherVolumeThanTheDriveLetterIsRefused) {
  FakeOs fake;
  const std::string real = "E:\\data\\f.bin";
  // The map is planted for the file on E:, while the image belongs to D:. Cluster 3 of E: would be
  // byte 12288 of D:, in the middle of data that has nothing to do with this file.
  Arrange(fake, 0, {{2, 3}}, 65536, real);
  fake.AddJunction("D:\\mnt", "E:\\");
  BlockResult r;
  Error e = BlockOverwrite(fake.Target("D:\\mnt\\data\\f.bin"), Opts(OverwriteMode::Zero, 1), &r);
  EXPECT_EQ(e.message(), "target is not on volume \\\\.\\D:; refusing block mode");
  ExpectEmpty(r);
  EXPECT_EQ(fake.Contents(real), std::string(12288, 'A'));  // no pre-pass either
  EXPECT_EQ(fake.Calls(Op::OpenRawVolume), 0);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// If the stream pre-pass moved the file, the clusters of the first map belong
// to someone else or to free space: nothing is written through the volume.
TEST(BlockOverwrite, PrePassThatMovesTheFileStopsBeforeTheVolume) {
  FakeOs fake;
  Arrange(fake, 0, {{2, 3}, {3, 10}}, 65536);
  // The first flush is the pre-pass's own, on the file. From then on the map puts the first run at
  // cluster 5 instead of 3, so the second map differs from the one read at the start.
  fake.OnCall(Op::Flush, 1, [&fake] {
    fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(2, 0, {{2, 5}, {3, 10}}));
  });
  BlockResult r;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 1), &r);
  EXPECT_EQ(e.message(),
            "the file's extents changed during the stream pre-pass; nothing was written through "
            "the raw volume");
  ExpectEmpty(r);
  EXPECT_EQ(fake.Calls(Op::OpenRawVolume), 0);
  // With no ranges, the function for the inside is never called, and every byte must still be
  // kOld.
  ExpectImage(fake.Volume(kVolume), {}, [](unsigned char) { return false; });
}

// FAT and exFAT number clusters from their data area: the raw writes and
// reads add its start; NTFS needs no such base and is not asked for one.
TEST(BlockOverwrite, DataAreaBaseOnFatVolumes) {
  for (const char* fs : {"FAT32", "exFAT", "NTFS"}) {
    SCOPED_TRACE(fs);
    FakeOs fake;
    Arrange(fake, 0, {{2, 3}}, 131072);
    fake.SetFileSystem("D:", fs);
    fake.SetRetrievalBase(kVolume, 64);  // 64 sectors of 512 bytes: 32768
    BlockResult r;
    Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 1), &r);
    ASSERT_TRUE(e.ok()) << e.message();
    const bool fat = std::string(fs) != "NTFS";
    // On FAT and exFAT this is 12288 + 32768 = 45056, on NTFS just 12288. Without the base, the
    // writes would land 32 KiB too early, on clusters of other files or on the allocation tables.
    const std::size_t at = 12288 + (fat ? 32768 : 0);
    EXPECT_EQ(VolumeIo(fake), (std::vector<std::string>{
                                  "WriteAt \\\\.\\d: " + std::to_string(at) + " 8192", "Flush \\\\.\\d:",
                                  "ReadAt \\\\.\\d: " + std::to_string(at) + " 8192"}));
    EXPECT_EQ(fake.Calls(Op::RetrievalPointerBase), fat ? 1 : 0);
    ExpectImage(fake.Volume(kVolume), {{at, at + 8192}}, [](unsigned char b) { return b == 0; });
  }
}

TEST(BlockOverwrite, OtherFileSystemsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string fs, message;
  };
  for (const Case& c : {Case{"ReFS", "block mode supports NTFS, FAT and exFAT volumes only, not ReFS"},
                        Case{"", "block mode supports NTFS, FAT and exFAT volumes only; the file "
                                 "system could not be determined"}}) {
    FakeOs fake;
    Arrange(fake, 0, {{2, 3}}, 65536);
    CheckedTarget target = fake.Target(kFile);
    // The name is replaced after the fake has made the target, so everything else about it is in
    // order. An unknown file system is refused like an unsupported one, since the cluster numbers
    // cannot be placed without knowing it.
    target.FileSystem = c.fs;
    BlockResult r;
    EXPECT_EQ(BlockOverwrite(target, Opts(OverwriteMode::Zero, 1), &r).message(), c.message);
    EXPECT_EQ(fake.Contents(kFile), std::string(12288, 'A'));
    EXPECT_EQ(fake.Calls(Op::OpenRawVolume), 0);
  }
}

TEST(BlockOverwrite, ZeroLengthExtentsAreNeitherWrittenNorRead) {
  {
    FakeOs fake;
    // A run that ends at the cluster where it starts has no length: the first ends at 0 and the
    // third at 2, where the second had ended. They still count as extents, but they must not lead
    // to calls of zero bytes.
    Arrange(fake, 0, {{0, 5}, {2, 3}, {2, 9}}, 65536);
    BlockResult r;
    Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 1), &r);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(VolumeIo(fake), (std::vector<std::string>{"WriteAt \\\\.\\d: 12288 8192",
                                                        "Flush \\\\.\\d:",
                                                        "ReadAt \\\\.\\d: 12288 8192"}));
    EXPECT_EQ(r.ExtentCount, 3);
    EXPECT_TRUE(r.Verified);
  }
  {
    FakeOs fake;
    // The map starts at cluster 4 and its one run ends there, so there is nothing to write at all.
    // This counts as verified with 0 bytes, and the volume is still opened and closed once.
    Arrange(fake, 4, {{4, 5}}, 65536);
    BlockResult r;
    Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 2), &r);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(r.BytesWritten, 0u);
    EXPECT_TRUE(r.Verified);
    EXPECT_EQ(fake.Calls(Op::WriteAt), 0);
    EXPECT_EQ(fake.Calls(Op::ReadAt), 0);
    ExpectVolumeClosedOnce(fake);
  }
}

// A volume whose reads come back with one stray non-zero byte.
decltype(os::Ops::ReadAt) g_realReadAt = nullptr;
// The table of system calls takes plain functions, so the real one has to be kept in a global.
// Only the last byte of each successful read is changed, which makes the number of differences
// equal to the number of reads.
Error DirtyReadAt(os::Handle h, std::uint64_t off, void* buf, std::uint32_t n, std::uint32_t* got) {
  Error e = g_realReadAt(h, off, buf, n, got);
  if (e.ok() && *got > 0) static_cast<unsigned char*>(buf)[*got - 1] = 1;
  return e;
}

TEST(BlockOverwrite, ANonZeroByteReadBackFailsIt) {
  FakeOs fake;
  Arrange(fake, 0, {{2, 3}}, 65536);
  // This must come before the override is set. Taken afterwards, the pointer would be DirtyReadAt
  // itself, and the first read would call itself without end.
  g_realReadAt = os::Sys().ReadAt;
  os::OpsOverride o;
  o->ReadAt = &DirtyReadAt;
  BlockResult r;
  Error e = BlockOverwrite(fake.Target(kFile), Opts(OverwriteMode::Zero, 1), &r);
  // The first and last 4 KiB of an 8192-byte extent touch, so they are fetched with one read and
  // one byte differs. Its place is given as an offset on the volume: 12288 + 8191 = 20479.
  EXPECT_EQ(e.message(), "read-back through " + kVolume +
                             " differs from what was written: 1 of 8192 bytes compared differ, first at "
                             "offset 20479; the device did not keep the overwrite");
  EXPECT_FALSE(r.Verified);
  // ReadBack says that the comparison took place, Verified that it succeeded. The byte count and
  // the volume's name stay filled in here, unlike after a failed write.
  EXPECT_TRUE(r.ReadBack);
  EXPECT_EQ(r.Verify.BytesDiffered, 1u);
  EXPECT_EQ(r.BytesWritten, 8192u);
  EXPECT_EQ(r.VolumePath, kVolume);
}

Error ZeroRandom(void* buf, std::size_t n) {
  std::memset(buf, 0, n);
  return {};
}

// The raw read-back reads whole sectors through the volume and compares them
// with what the last raw pass wrote (zeros here).
TEST(VerifyExtents, ComparesWhatTheRawPassesWrote) {
  FakeOs fake;
  os::OpsOverride o;
  o->Random = &ZeroRandom;  // the sample's place in each window: its start
  fake.AddVolume(kVolume, 65536);
  std::vector<unsigned char>& img = fake.Volume(kVolume);
  img[4096 + 4095] = 7;  // last byte of the first 4 KiB at 4096
  // This is byte 13192. The extent from 8192 is 16384 bytes long and its sample covers the first
  // and the last 4096, so offset 5000 lies between the two.
  img[8192 + 5000] = 7;  // inside an extent, outside its sample
  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().OpenRawVolume(kVolume, &h).ok());
  os::UniqueHandle volume(h);
  // A default pattern stands for a pass of zeros.
  const PassPattern zeros;
  struct Case {
    std::string label;
    std::vector<Extent> extents;
    const char* method;
    std::string error;
    std::uint64_t compared;
  };
  const std::string differs = "read-back through " + kVolume + " differs from what was written: ";
  const std::string kept = "; the device did not keep the overwrite";
  // In each extent the second value is the byte offset and the third the length. The last row
  // begins 4096 bytes before the end of the image and asks for 8192: the bytes that never arrive
  // count as different, from 65536 on, and the extent still counts as compared in full.
  const Case cases[] = {
      {"zeros", {{0, 24576, 8192, 0, "OK"}}, "sample", "", 8192},
      {"a non-zero byte in the first 4 KiB", {{0, 4096, 4096, 0, "OK"}}, "sample",
       differs + "1 of 4096 bytes compared differ, first at offset 8191" + kept, 4096},
      {"outside the sample: unseen", {{0, 8192, 16384, 0, "OK"}}, "sample", "", 8192},
      {"outside the sample: full finds it", {{0, 8192, 16384, 0, "OK"}}, "full",
       differs + "1 of 16384 bytes compared differ, first at offset 13192" + kept, 16384},
      {"a short extent is read whole", {{0, 16384, 100, 0, "OK"}}, "sample", "", 100},
      {"data that ends early differs", {{0, 61440, 8192, 0, "OK"}}, "full",
       differs + "4096 of 8192 bytes compared differ, first at offset 65536" + kept, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VerifyMeter meter(nullptr);
    Verification v;
    Error e = VerifyExtents(volume.get(), kVolume, c.extents, 0, zeros, c.method, false, meter, &v);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(v.BytesCompared, c.compared);
    EXPECT_EQ(v.Source, "cached");
  }
  // A read that fails is reported as such, with the system's error. It must not be described as a
  // device that lost the overwrite, since nothing was compared.
  fake.Fail(Op::ReadAt, 0, SysError(os::kErrAccessDenied));
  VerifyMeter meter(nullptr);
  Verification v;
  EXPECT_EQ(VerifyExtents(volume.get(), kVolume, {{0, 0, 4096, 0, "OK"}}, 0, zeros, "full", false,
                          meter, &v)
                .message(),
            "read " + kVolume + ": " + SysError(os::kErrAccessDenied).message());
}

// Writes at most 1000 bytes per call, or nothing at all.
int g_writeLimit = 1000;
// Reports success together with a count that may be lower than asked for, as a real write can. The
// data itself goes nowhere, so only the counting is tested.
Error ShortWriteAt(os::Handle, std::uint64_t, const void*, std::uint32_t n, std::uint32_t* wrote) {
  *wrote = n < static_cast<std::uint32_t>(g_writeLimit) ? n : static_cast<std::uint32_t>(g_writeLimit);
  return {};
}

TEST(OverwriteAt, PartialWritesAndFailuresOfTheChunk) {
  FakeOs fake;
  fake.AddVolume(kVolume, 65536);
  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().OpenRawVolume(kVolume, &h).ok());
  // Declared after the fake, so it is destroyed first and the handle is closed while the fake
  // still exists.
  os::UniqueHandle volume(h);
  {
    os::OpsOverride o;
    o->WriteAt = &ShortWriteAt;
    g_writeLimit = 1000;
    std::uint64_t written = 0;
    // Four writes of 1000 bytes and one of 96. After each, the loop must go on with what is left,
    // not with the whole chunk again.
    Error e = overwriteAt(volume.get(), kVolume, 0, 4096, PassPattern(), &written);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(written, 4096u);
    // A device that accepts nothing is an error, not an endless loop.
    g_writeLimit = 0;
    // The count still holds 4096 from the call before and must be set back to 0. The write itself
    // reports no error, so the code has to supply one of its own, a write fault.
    e = overwriteAt(volume.get(), kVolume, 0, 4096, PassPattern(), &written);
    EXPECT_EQ(e.message(), "write \\\\.\\D:: " + os::SystemMessage(os::kErrWriteFault));
    EXPECT_EQ(written, 0u);
  }
}

}  // namespace
}  // namespace ww
