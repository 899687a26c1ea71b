// SPDX-License-Identifier: Apache-2.0
// The Linux form of a stream wipe, through the Linux flavour of the fake
// machine: storage that does not overwrite in place, shared extents, user
// extended attributes, the write lease and the checks after the last pass,
// the proof from two extent maps, and rename and delete by name in the
// file's folder.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/base/warnings.h"
#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/volume/fiemap.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::LinuxError;
using testing::Op;
using testing::SysError;
namespace lx = testing::lx;

const std::string kDir = "/home/user/data";
const std::string kPath = kDir + "/secret.bin";
const std::string kReports = "/home/user/reports";
const std::string kData(10000, 'D');
constexpr std::uint64_t kMiB = 1048576;

WipeOptions Request(bool allowSystem = false) {
  WipeOptions o;
  o.Target = "data/secret.bin";
  o.Mode = "zero";
  o.Passes = 2;
  o.DeleteAfter = true;
  o.Yes = true;
  o.AllowSystem = allowSystem;
  o.ReportDir = "reports";
  return o;
}

// The calls of the overwrite, from its open to its close.
std::vector<std::string> OverwriteCalls(const FakeOs& fs) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : fs.Log()) {
    in = in || l.rfind("OpenReadWrite ", 0) == 0;
    if (in) out.push_back(l.substr(0, l.find(' ')));
    if (in && l.rfind("Close ", 0) == 0) break;
  }
  return out;
}

TEST(LinuxWipe, LeasedOverwriteCheckedAtTheEndRenamedAndUnlinkedInItsFolder) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile(kPath, kData);
  WipeOutcome out;
  Error e = WipeFile(Request(), &out);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Platform, "linux");
  EXPECT_EQ(out.Report.AbsPath, kPath);
  EXPECT_EQ(out.Report.Status, "completed");
  EXPECT_EQ(out.Report.BytesWritten, 2u * kData.size());
  EXPECT_TRUE(out.Report.Verified);
  EXPECT_TRUE(out.Report.Deleted);
  EXPECT_EQ(out.ReportPath, "reports/" + out.Report.TaskID + ".json");
  EXPECT_EQ(fs.Contents(kReports + "/" + out.Report.TaskID + ".json"), ReportJson(out.Report));
  EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{});
  // The lease right after the open; the data ranges asked though no attribute
  // says sparse; each pass's pages dropped from the cache once flushed; the
  // write time after the last pass's writes and again after its flush, with
  // the size and the lease.
  EXPECT_EQ(OverwriteCalls(fs),
            (std::vector<std::string>{"OpenReadWrite", "Identify", "TakeWriteLease", "FileSize",
                                      "AllocatedRanges", "Seek", "Write", "Flush", "DropCache",
                                      "Seek", "Write", "Identify", "Flush", "DropCache",
                                      "FileSize", "Identify", "HoldsWriteLease", "Close"}));
  // The renames and the unlink by name in the folder, the name proven just
  // before it goes.
  std::vector<std::string> removal;
  for (const std::string& l : fs.Log()) {
    for (const char* op : {"OpenForDelete ", "RenameOpen ", "DeleteOpen ", "Identify "}) {
      if (l.rfind(op, 0) == 0 && (removal.size() > 0 || l.rfind("OpenForDelete ", 0) == 0)) {
        removal.push_back(l.substr(0, l.find(' ')));
      }
    }
  }
  EXPECT_EQ(removal, (std::vector<std::string>{"OpenForDelete", "Identify", "RenameOpen",
                                               "RenameOpen", "RenameOpen", "Identify",
                                               "DeleteOpen"}));
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
}

const std::string kXattrWarning =
    "The file has extended attributes, which are not overwritten and may stay on the medium after "
    "it is deleted: user.xdg.origin.url.";
const std::string kSharedWarning =
    "The file shares extents with other files (reflinks or deduplication): they keep that data, "
    "and wiping this file does not reach it.";
std::string Relocating(const std::string& fs, const std::string& how) {
  return "The file is on " + fs + ", which " + how +
         ": new data goes to new blocks, and the old blocks keep the data until something else "
         "overwrites them.";
}

TEST(LinuxStorage, RefusedUnlessAllowedThenWarned) {
  struct Case {
    const char* name;
    std::uint64_t magic;
    std::function<void(FakeOs&)> arrange;
    std::string refusal;  // empty: never refused
    std::vector<std::string> warnings;
  };
  const std::string overlay =
      "The file is on an overlay: a file of a lower layer is copied up when it is written, and "
      "the lower layer keeps the old data.";
  const Case cases[] = {
      {"btrfs", kMagicBtrfs, [](FakeOs&) {}, "refuse btrfs file without --allow-system: " + kPath,
       {Relocating("btrfs", "copies on write")}},
      {"zfs", kMagicZfs, [](FakeOs&) {}, "refuse zfs file without --allow-system: " + kPath,
       {Relocating("zfs", "copies on write")}},
      {"bcachefs", kMagicBcachefs, [](FakeOs&) {},
       "refuse bcachefs file without --allow-system: " + kPath, {Relocating("bcachefs", "copies on write")}},
      {"nilfs2", kMagicNilfs, [](FakeOs&) {}, "refuse nilfs2 file without --allow-system: " + kPath,
       {Relocating("nilfs2", "writes to a log")}},
      {"f2fs", kMagicF2fs, [](FakeOs&) {}, "refuse f2fs file without --allow-system: " + kPath,
       {Relocating("f2fs", "writes to a log")}},
      {"overlay", kMagicOverlay, [](FakeOs&) {},
       "refuse overlay file without --allow-system: " + kPath, {overlay}},
      {"shared extents", kMagicXfs,
       [](FakeOs& fs) {
         fs.SetExtents(kPath, {{0, 40960, 8192, kFiemapExtentShared, ""}, {8192, 81920, 4096, 0, ""}});
       },
       "refuse file with shared extents without --allow-system: " + kPath, {kSharedWarning}},
      {"btrfs and shared: the file system first", kMagicBtrfs,
       [](FakeOs& fs) { fs.SetExtents(kPath, {{0, 40960, 12288, kFiemapExtentShared, ""}}); },
       "refuse btrfs file without --allow-system: " + kPath,
       {Relocating("btrfs", "copies on write"), kSharedWarning}},
      {"user extended attributes", kMagicExt4,
       [](FakeOs& fs) { fs.SetUserAttributes(kPath, {"user.xdg.origin.url"}); }, "", {kXattrWarning}},
      {"ext4", kMagicExt4, [](FakeOs&) {}, "", {}},
      {"xfs", kMagicXfs, [](FakeOs&) {}, "", {}},
      {"tmpfs", kMagicTmpfs, [](FakeOs&) {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.Mount(kDir, 0x803, c.magic);
    fs.AddFile(kPath, kData);
    c.arrange(fs);
    WipeOptions o = Request();
    o.Mode = "ones";  // the storage is looked at before the options
    WipeOutcome out;
    Error e = WipeFile(o, &out);
    EXPECT_EQ(e.message(), c.refusal.empty() ? "mode must be random or zero" : c.refusal);
    EXPECT_FALSE(fs.Exists(kReports));
    EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 0);
    EXPECT_EQ(fs.Contents(kPath), kData);

    ASSERT_TRUE(WipeFile(Request(/*allowSystem=*/!c.refusal.empty()), &out).ok());
    std::vector<std::string> expected = WarningsForCommonLimits();
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(out.Report.Warnings, expected);
    EXPECT_EQ(out.Report.Status, "completed");
  }
}

// The write lease and the checks after the last pass: whatever another
// program did while the overwrite ran, the task fails before the file is
// renamed or deleted.
TEST(LinuxWriteLease, AnotherProgramFailsTheTaskBeforeRenameAndDelete) {
  struct Case {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    std::string failure;  // empty: completed
    bool written;         // the overwrite wrote before it failed
  };
  const Case cases[] = {
      {"lease granted", [](FakeOs&) {}, "", true},
      {"no leases here: the end checks still hold",
       [](FakeOs& fs) { fs.SetLease(kPath, FakeOs::Lease::Unsupported); }, "", true},
      {"open in another program", [](FakeOs& fs) { fs.SetLease(kPath, FakeOs::Lease::Busy); },
       "open " + kPath + ": the file is open in another program: Resource temporarily unavailable",
       false},
      {"opened by another program during the passes",
       [](FakeOs& fs) { fs.OnCall(Op::Flush, 1, [&fs] { fs.BreakLease(kPath); }); },
       "another program opened the target during the overwrite: " + kPath, true},
      {"written by another program during the last flush",
       [](FakeOs& fs) { fs.OnCall(Op::Flush, 2, [&fs] { fs.Touch(kPath); }); },
       "target was written by another program during the overwrite: " + kPath, true},
      {"written without a lease to tell",
       [](FakeOs& fs) {
         fs.SetLease(kPath, FakeOs::Lease::Unsupported);
         fs.OnCall(Op::Flush, 2, [&fs] { fs.Touch(kPath); });
       },
       "target was written by another program during the overwrite: " + kPath, true},
      {"grown by another program",
       [](FakeOs& fs) { fs.OnCall(Op::Flush, 2, [&fs] { fs.Append(kPath, "tail"); }); },
       "target size changed during the overwrite: " + kPath + " (10000 bytes before, 10004 after)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.AddFile(kPath, kData);
    c.arrange(fs);
    WipeOutcome out;
    Error e = WipeFile(Request(), &out);
    EXPECT_EQ(e.message(), c.failure);
    if (c.failure.empty()) {
      EXPECT_TRUE(out.Report.Deleted);
      EXPECT_FALSE(fs.Exists(kPath));
      continue;
    }
    EXPECT_EQ(out.Report.Status, "failed");
    EXPECT_EQ(out.Report.Errors, std::vector<std::string>{c.failure});
    EXPECT_EQ(out.Report.BytesWritten, c.written ? 2u * kData.size() : 0u);
    EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{"secret.bin"});
    EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
    EXPECT_EQ(fs.Calls(Op::Write) > 2, c.written);  // the report is two: its room, then itself
    if (!c.written) {
      EXPECT_EQ(fs.Contents(kPath), kData);
    }
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(LinuxInPlaceProof, MovedBlocksFailTheTaskSharedOnesMayMove) {
  const std::string notInPlace =
      "overwrite did not land in place: the file's data moved to other clusters and the ones it "
      "left still hold it: " + kPath;
  struct Case {
    const char* name;
    std::vector<Extent> before, after;
    bool allow;
    std::string failure;
  };
  const std::uint32_t shared = kFiemapExtentShared;
  const Case cases[] = {
      {"kept", {{0, 40960, 12288, 0, ""}}, {{0, 40960, 8192, 0, ""}, {8192, 49152, 4096, 0, ""}},
       false, ""},
      {"moved", {{0, 40960, 12288, 0, ""}}, {{0, 409600, 12288, 0, ""}}, false, notInPlace},
      {"one block moved", {{0, 40960, 12288, 0, ""}},
       {{0, 40960, 8192, 0, ""}, {8192, 409600, 4096, 0, ""}}, false, notInPlace},
      {"shared blocks copied on write (allowed)",
       {{0, 40960, 8192, shared, ""}, {8192, 49152, 4096, 0, ""}},
       {{0, 409600, 8192, 0, ""}, {8192, 49152, 4096, 0, ""}}, true, ""},
      {"shared and the rest moved (allowed)",
       {{0, 40960, 8192, shared, ""}, {8192, 49152, 4096, 0, ""}}, {{0, 409600, 12288, 0, ""}},
       true, notInPlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.AddFile(kPath, kData);
    fs.SetExtents(kPath, c.before);
    const std::vector<Extent> after = c.after;
    fs.OnCall(Op::Flush, 1, [&fs, after] { fs.SetExtents(kPath, after); });
    WipeOutcome out;
    Error e = WipeFile(Request(c.allow), &out);
    EXPECT_EQ(e.message(), c.failure);
    EXPECT_EQ(fs.Exists(kPath), !c.failure.empty());
    if (!c.failure.empty()) {
      EXPECT_EQ(out.Report.Status, "failed");
      EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
    }
  }
  // A file system without FIEMAP (tmpfs) gives no proof and fails nothing.
  FakeOs fs(os::Platform::Linux);
  fs.AddFile(kPath, kData);
  WipeOutcome out;
  ASSERT_TRUE(WipeFile(Request(), &out).ok());
  EXPECT_EQ(out.Report.Status, "completed");
}

// The write-back of what a pass wrote starts every kWritebackStep bytes; what
// is left is the flush's. A hint that fails changes nothing: the flush still
// waits for every byte and reports what went wrong. One step behind, each
// stretch's write-back is waited for and its pages dropped from the cache;
// after the flush, the whole file's. (Windows keeps no such trail: its
// system cache is its own.)
TEST(LinuxCacheTrail, StartsTheWriteBackAsThePassGoesAndDropsWhatItWrote) {
  const std::uint64_t step = kWritebackStep;
  auto range = [](const char* op, std::uint64_t at, std::uint64_t n) {
    return std::string(op) + " " + kPath + " " + std::to_string(at) + " " + std::to_string(n);
  };
  auto hint = [&](std::uint64_t at, std::uint64_t n) { return range("StartWriteback", at, n); };
  auto behind = [&](std::uint64_t at, std::uint64_t n) {
    return std::vector<std::string>{range("WaitWriteback", at, n), range("DropCache", at, n)};
  };
  const std::string flush = "Flush " + kPath;
  const std::string dropAll = range("DropCache", 0, 0);
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A pass of kCacheTrailSteps + 2 whole steps: the two oldest stretches are
  // dropped behind the last two starts, the rest after the flush.
  const std::uint64_t steps = kCacheTrailSteps + 2;
  std::vector<std::string> onePass;
  for (std::uint64_t i = 0; i < steps; ++i) {
    onePass.push_back(hint(i * step, step));
    if (i >= kCacheTrailSteps) {
      const std::vector<std::string> b = behind((i - kCacheTrailSteps) * step, step);
      onePass.insert(onePass.end(), b.begin(), b.end());
    }
  }
  onePass.push_back(flush);
  onePass.push_back(dropAll);
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<os::ByteRange> ranges;  // sparse when not empty
    bool failHint;
    std::int64_t passes;
    std::vector<std::string> log;  // write-back, cache and Flush lines
  };
  const Case cases[] = {
      {"steps and a tail, two passes", steps * step + 3 * kMiB + 7, {}, false, 2,
       join({onePass, onePass})},
      {"less than a step", step - 1, {}, false, 1, {flush, dropAll}},
      // A step and a chunk, a hole of a chunk, then a step: the second hint
      // spans the hole, and the last chunk is the flush's.
      {"across a hole", 2 * step + 2 * kMiB, {{0, step + kMiB}, {step + 2 * kMiB, step}}, false, 1,
       {hint(0, step), hint(step, step + kMiB), flush, dropAll}},
      {"a failing hint", step + 1, {}, true, 1, {"StartWriteback failed (call 1)", flush, dropAll}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.AddFile(kPath, std::string(c.size, 'A'));
    if (!c.ranges.empty()) fs.SetAllocatedRanges(kPath, c.ranges);
    if (c.failHint) fs.Fail(Op::StartWriteback, 1, SysError(os::kErrAccessDenied));
    const std::int64_t passes = c.passes;
    std::uint64_t written = 0;
    ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, passes, &written).ok());
    std::vector<std::string> log;
    for (const std::string& line : fs.Log()) {
      for (const char* op : {"StartWriteback ", "WaitWriteback ", "DropCache ", "Flush "}) {
        if (line.rfind(op, 0) == 0) log.push_back(line);
      }
    }
    EXPECT_EQ(log, c.log);
    if (c.ranges.empty()) {
      EXPECT_EQ(written, static_cast<std::uint64_t>(passes) * c.size);
      EXPECT_TRUE(fs.Contents(kPath) == std::string(c.size, '\0'));
    }
    EXPECT_EQ(fs.OpenHandles(), 0);
    EXPECT_EQ(fs.BadCloses(), 0);
  }
}

// No sparse attribute on Linux: the data ranges are always asked, and only
// they are written; holes stay holes.
TEST(LinuxSparseFile, OnlyTheDataRangesAreWritten) {
  FakeOs fs(os::Platform::Linux);
  std::string data(3 * 1048576, 'H');
  fs.AddFile(kPath, data);
  fs.SetAllocatedRanges(kPath, {{4096, 4096}, {2 * 1048576, 1048576 + 5000}});
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 1, &written).ok());
  EXPECT_EQ(written, 4096u + 1048576);
  const std::string after = fs.Contents(kPath);
  EXPECT_EQ(after.find_first_not_of('H'), 4096u);
  EXPECT_EQ(after.substr(4096, 4096), std::string(4096, '\0'));
  EXPECT_EQ(after.find_first_not_of('H', 8192), 2u * 1048576);
  EXPECT_EQ(fs.LogOf("AllocatedRanges "),
            std::vector<std::string>{"AllocatedRanges " + kPath + " 3145728"});
}

// The renames and the unlink go by name in the folder: the name must still be
// the checked file when it is removed.
TEST(LinuxRenameAndDelete, ANameThatNoLongerHoldsTheFileIsNotRemoved) {
  {
    FakeOs fs(os::Platform::Linux);
    fs.SetClock({5000, 0}, 7);
    fs.AddFile(kPath, "overwritten");
    const std::string last = kDir + "/.wipewright-erased-5014-2";
    // After the renames, someone puts another file under the last name.
    fs.OnCall(Op::Identify, 2, [&fs, last] {
      fs.Move(last, "/home/user/kept");
      fs.AddFile(last, "someone else's");
    });
    Error e = RenameAndDelete(fs.Target(kPath));
    EXPECT_EQ(e.message(), "target changed after it was checked: " + last);
    EXPECT_EQ(fs.Contents(last), "someone else's");
    EXPECT_EQ(fs.Contents("/home/user/kept"), "overwritten");
    EXPECT_EQ(fs.Calls(Op::DeleteOpen), 0);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
  {
    // The folder swapped for a link to one that holds a file of the same name.
    FakeOs fs(os::Platform::Linux);
    fs.AddFile(kPath, "overwritten");
    fs.AddFile("/home/user/other/secret.bin", "victim");
    const CheckedTarget target = fs.Target(kPath);
    fs.Move(kDir, "/home/user/moved");
    fs.AddJunction(kDir, "/home/user/other");
    EXPECT_EQ(RenameAndDelete(target).message(), "target changed after it was checked: " + kPath);
    EXPECT_EQ(fs.Contents("/home/user/other/secret.bin"), "victim");
    EXPECT_EQ(fs.Calls(Op::RenameOpen), 0);
  }
  {
    // A failed look at the name leaves the file: "partial", never a guess.
    FakeOs fs(os::Platform::Linux);
    fs.SetClock({5000, 0}, 7);
    fs.AddFile(kPath, "overwritten");
    fs.Fail(Op::Identify, 2, LinuxError(lx::kEIO));
    EXPECT_EQ(RenameAndDelete(fs.Target(kPath)).message(),
              "remove " + kDir + "/.wipewright-erased-5014-2: Input/output error");
    EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{".wipewright-erased-5014-2"});
  }
}

}  // namespace
}  // namespace ww
