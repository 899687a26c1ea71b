// SPDX-License-Identifier: Apache-2.0
// Linux block mode against a block device image the test owns, through the
// Linux flavour of the fake machine. No test here opens a real device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/safe/binding.h"
#include "core/volume/fiemap.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"
#include "support/progress_log.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::LinuxError;
using testing::Op;
namespace lx = testing::lx;

// Arrange gives kRdev both to the mount of kMnt and to kDev, which is what makes the fake device
// the one that holds kFile. Change one without the other and the runs that should succeed are
// refused as on the wrong device.
const std::string kDev = "/dev/loop0";
const std::string kMnt = "/mnt/usb";
const std::string kFile = kMnt + "/f.bin";
constexpr std::uint64_t kRdev = 0x700;
constexpr unsigned char kOld = 0xEE;  // what the image held before
// The image must reach past every extent the tests place on it. The highest one here starts at
// 262144 and ends at 266240, well inside 1048576 bytes.
constexpr std::size_t kImage = 1 << 20;

// Bytes run from 'A' to 'W' and repeat every 23, so none is zero or kOld. 4096 is not a multiple
// of 23, so the blocks differ at their start: offset 0 holds 'A', 4096 holds 'C' (4096 % 23 = 2)
// and 8192 holds 'E'. A block found at the wrong place therefore does not compare equal.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

// A 12,000-byte file on ext4 on /dev/loop0: 8192 bytes at 65536, the rest
// (a block, its tail past the end) at 131072; its bytes are there on the image.
void Arrange(FakeOs& fs, std::uint64_t magic = kMagicExt4) {
  fs.Mount(kMnt, kRdev, magic);
  fs.AddBlockDevice(kDev, kRdev, kImage);
  // The fill has to come before the file and its extents are set up. Done afterwards, it would
  // wipe the file's bytes off the image, and the proof that the map counts on this device would
  // fail.
  std::fill(fs.Volume(kDev).begin(), fs.Volume(kDev).end(), kOld);
  fs.AddFile(kFile, Pattern(12000));
  fs.SetExtents(kFile, {{0, 65536, 8192, 0, ""}, {8192, 131072, 4096, 0, ""}});
}

// The mode goes in twice, as text and as the enum, and the two must agree, because the same
// options serve both WipeFile and direct calls of BlockOverwrite. An empty device stands for a
// task given without --device.
WipeOptions Opts(OverwriteMode mode, std::int64_t passes, std::string device = kDev) {
  WipeOptions o;
  o.Target = kFile;
  o.Mode = ModeText(mode);
  o.Overwrite = mode;
  o.Passes = passes;
  o.DeleteAfter = true;
  o.Yes = true;
  o.BlockMode = true;
  o.Ack = kAckPhrase;
  o.ReportDir = "/home/user/reports";
  o.Device = std::move(device);
  return o;
}

// Half-open: `to` is the first byte after the range, so an extent of 8192 bytes at 65536 is
// {65536, 73728}.
struct Range {
  std::size_t from, to;
};
// Bytes of the image outside `written` still hold kOld; inside, `inside` decides.
void ExpectImage(const std::vector<unsigned char>& img, const std::vector<Range>& written,
                 const std::function<bool(std::size_t, unsigned char)>& inside) {
  // Counts every wrong byte but prints just the first three, so a badly damaged image does not
  // flood the output. With an empty `written`, the whole image must still hold kOld and `inside`
  // is not called.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < img.size(); ++i) {
    bool in = false;
    for (const Range& r : written) in = in || (i >= r.from && i < r.to);
    if (in ? !inside(i, img[i]) : img[i] != kOld) {
      if (bad++ < 3) ADD_FAILURE() << "image byte " << i << " is " << int(img[i]);
    }
  }
  EXPECT_EQ(bad, 0u);
}
// The extents set by Arrange, in whole blocks. The file ends 3808 bytes into the second one, so
// the last 288 bytes before 135168 lie past its end and must be overwritten too.
const std::vector<Range> kExtents = {{65536, 73728}, {131072, 135168}};
bool Zero(std::size_t, unsigned char b) { return b == 0; }

// The calls that touch the device or open the file, in order.
std::vector<std::string> Steps(const FakeOs& fs) {
  // A line counts when it begins with one of the prefixes. The space at the end keeps "OpenRead "
  // from also matching OpenReadWrite, and "Flush /dev" leaves out the flushes of the file itself,
  // so the pre-pass shows up just by its open.
  std::vector<std::string> out;
  for (const std::string& l : fs.Log()) {
    for (const char* p : {"OpenForExtents ", "Device ", "OpenRawVolume ", "OpenRead ",
                          "OpenReadWrite ", "ReadAt ", "WriteAt ", "Flush /dev"}) {
      if (l.rfind(p, 0) == 0) out.push_back(l);
    }
  }
  return out;
}

TEST(LinuxBlock, ZeroPassesOverTwoExtentsProvenOnTheDevice) {
  FakeOs fs(os::Platform::Linux);
  Arrange(fs);
  WipeOutcome out;
  Error e = WipeFile(Opts(OverwriteMode::Zero, 2), &out);
  ASSERT_TRUE(e.ok()) << e.message();
  const WipeReport& r = out.Report;
  EXPECT_EQ(r.Platform, "linux");
  EXPECT_EQ(r.Status, "completed");
  // Counts what went through the device: two passes of 8192 + 4096 bytes. The file's length of
  // 12000 does not matter here, and the stream pre-pass is not added.
  EXPECT_EQ(r.BytesWritten, 2u * 12288);
  EXPECT_TRUE(r.Verified);
  EXPECT_EQ(r.VolumeOrDevice, kDev);
  EXPECT_EQ(r.ClusterSize, 4096u);
  EXPECT_EQ(r.ExtentCount, 2);
  EXPECT_TRUE(r.Deleted);
  ExpectImage(fs.Volume(kDev), kExtents, Zero);
  const std::string f = kFile + " nofollow";
  // The whole list is compared, so an extra, missing or swapped call fails the test. The order
  // carries the guarantees: both proofs come before the first WriteAt, and each pass is flushed
  // before the next step. Proof and read-back take 4096 bytes from the start of each extent, even
  // from the one of 8192.
  EXPECT_EQ(Steps(fs), (std::vector<std::string>{
                           "OpenForExtents " + f,  // the checks' map
                           "Device " + kDev,       // the checks' device
                           "OpenForExtents " + f,  // the map block mode writes by
                           "Device " + kDev,       // asked again right before the open
                           "OpenRawVolume " + kDev,
                           // The file's own bytes are where the map says.
                           "OpenRead " + f, "ReadAt /dev/loop0 65536 4096",
                           "ReadAt /dev/loop0 131072 4096",
                           // The stream pre-pass, the map again and the same proof.
                           "OpenReadWrite " + f, "OpenForExtents " + f, "OpenRead " + f,
                           "ReadAt /dev/loop0 65536 4096", "ReadAt /dev/loop0 131072 4096",
                           // Two passes, an fsync after each, then the read-back.
                           "WriteAt /dev/loop0 65536 8192", "WriteAt /dev/loop0 131072 4096",
                           "Flush /dev/loop0", "WriteAt /dev/loop0 65536 8192",
                           "WriteAt /dev/loop0 131072 4096", "Flush /dev/loop0",
                           "ReadAt /dev/loop0 65536 4096", "ReadAt /dev/loop0 131072 4096"}));
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
}

TEST(LinuxBlock, RandomPassesInMebibyteChunksOnlyOnTheExtents) {
  FakeOs fs(os::Platform::Linux);
  fs.Mount(kMnt, kRdev, kMagicXfs);
  // The extent runs from 1048576 to 3670016, so the usual 1 MiB image would end exactly where it
  // begins.
  fs.AddBlockDevice(kDev, kRdev, 4 * kImage);
  std::fill(fs.Volume(kDev).begin(), fs.Volume(kDev).end(), kOld);
  fs.AddFile(kFile, std::string(5 * 1048576 / 2, '\0'));  // zeros: proven by the random pre-pass
  fs.SetExtents(kFile, {{0, 1048576, 5 * 1048576 / 2, 0, ""}});
  BlockResult r;
  // Called directly, without the task checks, report and deletion of WipeFile, so the log and the
  // result are those of block mode alone.
  Error e = BlockOverwrite(fs.Target(kFile), Opts(OverwriteMode::Random, 1), &r);
  ASSERT_TRUE(e.ok()) << e.message();
  // 2621440 bytes are split into two chunks of 1048576 and a rest of 524288, each starting where
  // the one before it ended.
  EXPECT_EQ(fs.LogOf("WriteAt "), (std::vector<std::string>{"WriteAt /dev/loop0 1048576 1048576",
                                                            "WriteAt /dev/loop0 2097152 1048576",
                                                            "WriteAt /dev/loop0 3145728 524288"}));
  EXPECT_EQ(r.BytesWritten, 5u * 1048576 / 2);
  const std::vector<unsigned char>& img = fs.Volume(kDev);
  // Inside the extent any value passes, as random bytes cannot be predicted; this call checks that
  // nothing outside it was touched. The count of zeros below covers the inside.
  ExpectImage(img, {{1048576, 1048576 + 5 * 1048576 / 2}}, [](std::size_t, unsigned char) { return true; });
  const auto zeros = std::count(img.begin() + 1048576, img.begin() + 1048576 + 5 * 1048576 / 2, 0);
  // Random data holds a zero in about one byte of 256, here about 10240 of 2621440. The limit is
  // nearly twice that, so chance does not fail the test, while an extent left as zeros does.
  EXPECT_LT(zeros, 20000);  // random bytes, not the zeros the file held
}

// --device is checked with the task's other options: a refusal, no report,
// nothing written and the device never opened.
TEST(LinuxBlock, DeviceThatDoesNotHoldTheFileIsRefused) {
  struct Case {
    const char* name;
    std::string device;
    std::function<void(FakeOs&)> arrange;
    std::string refusal;
  };
  const Case cases[] = {
      {"no --device", "", [](FakeOs&) {},
       "block mode requires --device with the block device that holds the file"},
      {"no such device", "/dev/nope", [](FakeOs&) {},
       "stat /dev/nope: No such file or directory"},
      {"a regular file", "/home/user/disk.img",
       [](FakeOs& fs) { fs.AddFile("/home/user/disk.img", std::string(4096, '\0')); },
       "--device /home/user/disk.img is not a block device"},
      {"another device", "/dev/sda3", [](FakeOs&) {},
       "--device /dev/sda3 does not hold the file: it is on /dev/loop0"},
      {"a file system without a device (btrfs)", kDev,
       [](FakeOs& fs) {
         // Device number 0x2D is major 0, minor 45, which the refusal prints as 0:45. No block
         // device is added with that number, so no path can be named in its place.
         fs.Mount("/data", 0x2D, kMagicBtrfs);
         fs.AddFile("/data/f.bin", "x");
       },
       "--device /dev/loop0 does not hold the file: it is on device 0:45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    Arrange(fs);
    c.arrange(fs);
    WipeOptions o = Opts(OverwriteMode::Zero, 1, c.device);
    o.AllowSystem = true;  // btrfs is otherwise refused first
    // Just the btrfs case creates this file, so its presence selects the target; the other cases
    // keep kFile.
    if (fs.Exists("/data/f.bin")) o.Target = "/data/f.bin";
    WipeOutcome out;
    EXPECT_EQ(WipeFile(o, &out).message(), c.refusal);
    EXPECT_EQ(out.ReportPath, "");
    // A refusal must come before the report folder is made, so a task that never started leaves no
    // trace on disk.
    EXPECT_FALSE(fs.Exists("/home/user/reports"));
    EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 0);
    EXPECT_EQ(fs.Calls(Op::OpenRawVolume), 0);
    EXPECT_EQ(fs.Contents(kFile), Pattern(12000));
  }
}

// Whatever block mode cannot place on the device is refused before the device
// is opened: the file system, no map, and every extent flag but the harmless.
TEST(LinuxBlock, RefusedBeforeTheDeviceIsOpened) {
  struct Case {
    const char* name;
    std::function<void(FakeOs&, CheckedTarget&)> arrange;
    std::string error;
  };
  // The inner lambda outlives this call, so it must hold `flags` by value; a reference would
  // dangle. The flag sits on the second extent while the first is harmless, which shows that each
  // extent is looked at and that the message names the right offset, 8192.
  auto flagged = [](std::uint32_t flags) {
    return [flags](FakeOs& fs, CheckedTarget&) {
      fs.SetExtents(kFile, {{0, 65536, 8192, 0, ""}, {8192, 131072, 4096, flags, ""}});
    };
  };
  // Each expected text goes on with LAST although no case sets it, because the flagged extent is
  // the final one of the map. Names follow in the order of their bits, not the order written in
  // the case, and a bit without a name is printed in hex.
  const std::string at = "refuse block mode: the extent at logical offset 8192 is flagged ";
  const Case cases[] = {
      {"btrfs", [](FakeOs&, CheckedTarget& t) { t.FileSystemMagic = kMagicBtrfs; t.FileSystem = "btrfs"; },
       "block mode supports ext2/3/4 and xfs file systems only, not btrfs"},
      {"tmpfs", [](FakeOs&, CheckedTarget& t) { t.FileSystemMagic = kMagicTmpfs; t.FileSystem = "tmpfs"; },
       "block mode supports ext2/3/4 and xfs file systems only, not tmpfs"},
      {"file system unknown", [](FakeOs&, CheckedTarget& t) { t.FileSystemMagic = 0; t.FileSystem = ""; },
       "block mode supports ext2/3/4 and xfs file systems only; the file system could not be "
       "determined"},
      {"no FIEMAP", [](FakeOs& fs, CheckedTarget&) { fs.Fail(Op::Fiemap, 0, LinuxError(lx::kEOPNOTSUPP)); },
       "Operation not supported"},
      {"no extents", [](FakeOs& fs, CheckedTarget&) { fs.SetExtents(kFile, {}); },
       "no extents returned; refusing block mode"},
      {"unknown place", flagged(kFiemapExtentUnknown), at + "LAST|UNKNOWN"},
      {"delayed allocation", flagged(kFiemapExtentDelalloc | kFiemapExtentUnknown),
       at + "LAST|UNKNOWN|DELALLOC"},
      {"encoded", flagged(kFiemapExtentEncoded), at + "LAST|ENCODED"},
      {"encrypted", flagged(kFiemapExtentDataEncrypted), at + "LAST|DATA_ENCRYPTED"},
      {"not aligned", flagged(kFiemapExtentNotAligned), at + "LAST|NOT_ALIGNED"},
      {"inline", flagged(kFiemapExtentDataInline | kFiemapExtentNotAligned),
       at + "LAST|NOT_ALIGNED|DATA_INLINE"},
      {"tail", flagged(kFiemapExtentDataTail), at + "LAST|DATA_TAIL"},
      {"shared", flagged(kFiemapExtentShared), at + "LAST|SHARED"},
      {"a flag no kernel had", flagged(0x40000000), at + "LAST|0x40000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    Arrange(fs);
    // The target is taken before the case is arranged, so a case can change the file system
    // recorded in it. Block mode has to judge by that record.
    CheckedTarget target = fs.Target(kFile);
    c.arrange(fs, target);
    // A copy, not a reference: it keeps the image as it was before the call for the comparison
    // below.
    const std::vector<unsigned char> image = fs.Volume(kDev);
    BlockResult r;
    EXPECT_EQ(BlockOverwrite(target, Opts(OverwriteMode::Zero, 1), &r).message(), c.error);
    EXPECT_EQ(r.BytesWritten, 0u);
    EXPECT_EQ(fs.Calls(Op::OpenRawVolume), 0);
    EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 0);
    EXPECT_EQ(fs.Contents(kFile), Pattern(12000));
    EXPECT_TRUE(fs.Volume(kDev) == image);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
  // Unwritten (preallocated) extents are harmless.
  FakeOs fs(os::Platform::Linux);
  Arrange(fs);
  // The counterpart to the refusals: the same map with a flag that does not stop block mode, so a
  // check that refused every flag would fail here.
  fs.SetExtents(kFile, {{0, 65536, 8192, 0, ""}, {8192, 131072, 4096, kFiemapExtentUnwritten, ""}});
  BlockResult r;
  EXPECT_TRUE(BlockOverwrite(fs.Target(kFile), Opts(OverwriteMode::Zero, 1), &r).ok());
}

// The map must count on this device: the file's own bytes, read through the
// device where the map says, prove it before anything is written there.
TEST(LinuxBlock, AMapThatDoesNotCountOnTheDeviceWritesNothingThere) {
  {
    // An xfs realtime file: its blocks lie on the realtime device, and at
    // those offsets the data device holds something else.
    FakeOs fs(os::Platform::Linux);
    Arrange(fs, kMagicXfs);
    fs.AddBlockDevice("/dev/loop1", 0x701, kImage);
    // Arrange has put the file's bytes on this device. Filling it again removes them, so offset
    // 65536 holds kOld where the file has its pattern, and the comparison must fail.
    std::fill(fs.Volume(kDev).begin(), fs.Volume(kDev).end(), kOld);
    fs.SetDataDevice(kFile, "/dev/loop1");
    BlockResult r;
    EXPECT_EQ(BlockOverwrite(fs.Target(kFile), Opts(OverwriteMode::Random, 1), &r).message(),
              "the extent map does not match /dev/loop0: the file's bytes at logical offset 0 are "
              "not at offset 65536; nothing was written through the device");
    EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 0);  // not even the pre-pass
    EXPECT_EQ(fs.Calls(Op::WriteAt), 0);
    ExpectImage(fs.Volume(kDev), {}, Zero);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
  struct Case {
    OverwriteMode mode;
    std::string error;
  };
  for (const Case& c : {Case{OverwriteMode::Zero, "cannot prove that the file's extents lie on /dev/loop0: every "
                                     "byte compared is zero; nothing was written through the device"},
                        Case{OverwriteMode::Random, ""}}) {
    // A file of zeros: zeros compare equal wherever they are. Random bytes
    // from the pre-pass prove the place; zeros alone do not.
    SCOPED_TRACE(ModeText(c.mode));
    FakeOs fs(os::Platform::Linux);
    Arrange(fs);
    fs.AddFile(kFile, std::string(12000, '\0'));
    fs.SetExtents(kFile, {{0, 65536, 8192, 0, ""}, {8192, 131072, 4096, 0, ""}});
    BlockResult r;
    EXPECT_EQ(BlockOverwrite(fs.Target(kFile), Opts(c.mode, 1), &r).message(), c.error);
    // One raw write for each of the two extents in the single pass, or none when the proof fails.
    EXPECT_EQ(fs.Calls(Op::WriteAt), c.error.empty() ? 2 : 0);
  }
}

TEST(LinuxBlock, FailuresAfterThePrePass) {
  struct Case {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    std::string error;
    // Calls of WriteAt, counting the one that fails: an error on the second write gives 2, a
    // device that refuses its first write gives 1.
    int rawWrites;
  };
  const Case cases[] = {
      {"a mounted file system's device", [](FakeOs& fs) { fs.SetDeviceMounted(kDev); },
       "write /dev/loop0: the kernel refuses writes to a mounted device: Device or resource busy", 1},
      {"the pre-pass moved the file",
       [](FakeOs& fs) {
         // With one pass, the first Flush is that of the file at the end of the pre-pass. Changing
         // the map there puts the change between the map read at the start and the one read again
         // before the raw writes. The second Flush, used by the fsync case, is the device's.
         fs.OnCall(Op::Flush, 1, [&fs] {
           fs.SetExtents(kFile, {{0, 65536, 8192, 0, ""}, {8192, 262144, 4096, 0, ""}});
         });
       },
       "the file's extents changed during the stream pre-pass; nothing was written through the raw "
       "volume", 0},
      {"an extent became shared in the pre-pass",
       [](FakeOs& fs) {
         fs.OnCall(Op::Flush, 1, [&fs] {
           fs.SetExtents(kFile, {{0, 65536, 8192, kFiemapExtentShared, ""}, {8192, 131072, 4096, 0, ""}});
         });
       },
       "refuse block mode: the extent at logical offset 0 is flagged SHARED", 0},
      {"the fsync of a pass", [](FakeOs& fs) { fs.Fail(Op::Flush, 2, LinuxError(lx::kEIO)); },
       "sync /dev/loop0: Input/output error", 2},
      {"a raw write", [](FakeOs& fs) { fs.Fail(Op::WriteAt, 2, LinuxError(lx::kEIO)); },
       "write /dev/loop0: Input/output error", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    Arrange(fs);
    c.arrange(fs);
    WipeOutcome out;
    Error e = WipeFile(Opts(OverwriteMode::Zero, 1), &out);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(out.Report.Status, "failed");
    EXPECT_EQ(out.Report.Errors, std::vector<std::string>{c.error});
    EXPECT_EQ(fs.Contents(kFile), std::string(12000, '\0'));  // the pre-pass ran
    EXPECT_EQ(fs.Calls(Op::WriteAt), c.rawWrites);
    // A failed task must keep the file: neither rename nor delete may begin once the raw passes
    // went wrong.
    EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(LinuxBlock, ProgressAndStopsInTheRawPasses) {
  {
    FakeOs fs(os::Platform::Linux);
    Arrange(fs);
    std::vector<std::string> seen;
    WipeHooks hooks;
    hooks.Progress = &testing::RecordProgress;
    hooks.Ctx = &seen;
    BlockResult r;
    ASSERT_TRUE(BlockOverwrite(fs.Target(kFile), Opts(OverwriteMode::Zero, 2), &r, &hooks).ok());
    // "later" holds the bytes of the raw phase still ahead, 2 x 12288 = 24576, and stays the same
    // through both pre-passes. It leaves out the remaining passes of the current phase and the
    // verification, so it is 0 from the first raw pass on. Verification totals 8192: one sample of
    // 4096 for each extent.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "pre-pass 1/2 12000/12000 later 24576", "pre-pass 2/2 12000/12000 later 24576",
                        "block 1/2 8192/12288 later 0", "block 1/2 12288/12288 later 0",
                        "block 2/2 8192/12288 later 0", "block 2/2 12288/12288 later 0",
                        "verify 1/1 4096/8192 later 0", "verify 1/1 8192/8192 later 0"}));
  }
  struct Case {
    const char* name;
    Op op;
    // The stop is raised during the nth call of `op`. Each raw pass makes two WriteAt calls, so 1
    // and 2 belong to the first pass and 3 and 4 to the second.
    int nth, level;
    std::string message;
    int deviceFlushes;
  };
  // An ordinary stop between extents still flushes the device, so the 8192 bytes reported are on
  // it. kStopNow skips even the flush that ends pass 1 and is reported at the start of pass 2,
  // with the 12288 bytes written so far. The last case has a hook that does not fire and shows the
  // normal count of two flushes.
  const Case cases[] = {
      {"while proving the map: nothing changed", Op::ReadAt, 1, kStopRequested,
       "interrupted before anything was changed", 0},
      {"between two extents", Op::WriteAt, 1, kStopRequested,
       "interrupted in pass 1 of 2 after 8192 bytes", 1},
      {"console closing at the end of a raw pass", Op::WriteAt, 2, kStopNow,
       "interrupted in pass 2 of 2 after 12288 bytes", 0},
      // Overwritten, not yet proven: the read-back takes the stop.
      {"during the last chunk", Op::WriteAt, 4, kStopRequested,
       "interrupted during verification after 0 bytes", 2},
      {"no stop", Op::kCount, 0, kStopRequested, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    Arrange(fs);
    std::atomic<int> stop{kKeepGoing};
    fs.OnCall(c.op, c.nth, [&stop, &c] { stop = c.level; });
    WipeHooks hooks;
    hooks.Stop = &stop;
    BlockResult r;
    EXPECT_EQ(BlockOverwrite(fs.Target(kFile), Opts(OverwriteMode::Zero, 2), &r, &hooks).message(), c.message);
    // The device path in the prefix keeps the pre-pass flushes of the file out of the count.
    EXPECT_EQ(fs.LogOf("Flush /dev/loop0").size(), static_cast<std::size_t>(c.deviceFlushes));
    if (c.op == Op::ReadAt) {
      EXPECT_EQ(fs.Contents(kFile), Pattern(12000));
    }
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace ww
