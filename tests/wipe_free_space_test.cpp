// SPDX-License-Identifier: Apache-2.0
// The free-space run through the fake Linux machine, whose file system under
// /mnt/img holds a fixed number of bytes: the fill takes every free unit,
// short writes and a full disk at a flush end it, a quota makes it partial,
// compression fails it at once, a stop removes it, everything goes largest
// file first, and only the program's own leftovers are removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/report/report.h"
#include "core/wipe/free_space.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::LinuxError;
using testing::Op;
namespace lx = testing::lx;

constexpr std::uint64_t kUnit = 4096;
const char kMount[] = "/mnt/img";
const char kReports[] = "/home/user/reports";

FreeSpaceLimits Small() {
  FreeSpaceLimits l;
  l.FileLimit = 1 << 20;
  l.ReserveSize = 64 << 10;
  return l;
}

WipeOptions Request(const std::string& mode, std::int64_t passes) {
  WipeOptions o;
  o.Target = kMount;
  o.Mode = mode;
  o.Passes = passes;
  o.Yes = true;
  o.DeleteAfter = true;
  o.ReportDir = kReports;
  return o;
}

// A machine whose /mnt/img (its own ext4, device 7:1) has `capacity` bytes free.
struct Machine {
  explicit Machine(std::uint64_t capacity, FakeOs::SpaceModel model = {}) : fs(os::Platform::Linux) {
    fs.Mount(kMount, 0x701, os::kFsExt4);
    model.Mount = kMount;
    model.Capacity = capacity;
    fs.SetSpace(model);
  }
  // The names the run removed from its folder, in order.
  std::vector<std::string> Removed() const {
    std::vector<std::string> out;
    for (const std::string& line : fs.LogOf("RemoveAt ")) out.push_back(line.substr(9));
    return out;
  }
  std::vector<std::string> Left() const { return fs.Names(kMount); }
  FakeOs fs;
};

TEST(FreeSpace, FillsEveryFreeUnitReadsBackAndRemovesLargestFirst) {
  const std::uint64_t capacity = 3 * (1 << 20) + 3 * kUnit;
  Machine m(capacity);
  // The sizes of the fill files when the removal begins.
  std::map<std::string, std::uint64_t> sizes;
  m.fs.OnCall(Op::RemoveAt, 2, [&] {
    for (const std::string& n : m.fs.Names(std::string(kMount) + "/" + m.Left().front())) {
      sizes[n] = m.fs.Contents(std::string(kMount) + "/" + m.Left().front() + "/" + n).size();
    }
  });
  WipeOutcome out;
  Error e = WipeFreeSpace(Request("random", 1), &out, WipeHooks{}, Small());
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Status, TaskStatus::Completed);
  const FreeSpaceRecord& f = out.Report.FreeSpace;
  // Every unit, the last one of each file to its end: nothing short of the capacity.
  EXPECT_EQ(f.PassBytes, std::vector<std::uint64_t>{capacity});
  EXPECT_EQ(f.FreeBefore, capacity);
  EXPECT_EQ(f.FreeAfter, capacity);
  EXPECT_EQ(f.Reserved + f.Quota + f.LeftAfterFill, 0u);
  EXPECT_GE(f.FillFiles, 4u);
  EXPECT_TRUE(out.Report.Verified);
  EXPECT_TRUE(out.Report.Deleted);
  EXPECT_EQ(out.Report.Method.Description, "overwrite, free space of the file system (logical)");
  EXPECT_TRUE(m.Left().empty());
  EXPECT_EQ(m.fs.SpaceUsed(), 0u);
  // Removed largest first (the probe went before, on its own).
  // The last removals of fill files are the removal's (a new file that took
  // nothing, and the reserve before the small records, went earlier).
  std::vector<std::string> order;
  for (const std::string& n : m.Removed()) {
    if (n.rfind("fill-", 0) == 0) order.push_back(n);
  }
  ASSERT_GE(order.size(), f.FillFiles - 1);
  order.erase(order.begin(), order.end() - static_cast<std::ptrdiff_t>(f.FillFiles - 1));
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_GE(sizes[order[i - 1]], sizes[order[i]]) << order[i - 1] << " before " << order[i];
  }
  EXPECT_EQ(m.Removed().back(), "lock");
  // The report: free_space after the method and before the schema version.
  const std::string json = ReportJson(out.Report);
  const std::size_t at = json.find("\n  \"free_space\": {\n    \"file_system\": \"ext4\",\n");
  ASSERT_NE(at, std::string::npos) << json;
  EXPECT_LT(json.find("\n  \"method\": {"), at);
  EXPECT_NE(json.find("\"bytes_per_pass\": [\n      " + std::to_string(capacity) + "\n    ],"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.substr(json.rfind("\n  \"schema_version\"")), "\n  \"schema_version\": 1\n}");
  EXPECT_EQ(m.fs.OpenHandles(), 0);
}

TEST(FreeSpace, EveryPassOverwritesTheSameFilesInPlace) {
  const std::uint64_t capacity = 2 * (1 << 20) + 5 * kUnit;
  Machine m(capacity);
  WipeOutcome out;
  WipeOptions o = Request("zero", 3);
  o.Verify = "full";
  Error e = WipeFreeSpace(o, &out, WipeHooks{}, Small());
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Status, TaskStatus::Completed);
  EXPECT_EQ(out.Report.FreeSpace.PassBytes, (std::vector<std::uint64_t>{capacity, capacity, capacity}));
  // Every byte of the last pass compared, and one byte of the probe written.
  EXPECT_EQ(out.Report.Verify.BytesCompared, capacity);
  EXPECT_EQ(out.Report.BytesWritten, 3 * capacity + 1);
  // No pass made a new file: the later ones open the fill files again.
  EXPECT_EQ(m.fs.LogOf("CreateAt fill-").size(), out.Report.FreeSpace.FillFiles + 1);
}

TEST(FreeSpace, RefusalsAtTheEndOfTheSpaceAndAtAFlush) {
  // The caller's quota: the file system has more free, the run is partial.
  {
    FakeOs::SpaceModel quota;
    quota.Quota = true;
    quota.Beyond = 1 << 20;
    Machine m(1 << 20, quota);
    WipeOutcome out;
    Error e = WipeFreeSpace(Request("random", 1), &out, WipeHooks{}, Small());
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.Status, TaskStatus::Partial);
    EXPECT_EQ(out.Report.FreeSpace.Quota, std::uint64_t{1} << 20);
    EXPECT_EQ(out.Report.FreeSpace.PassBytes, std::vector<std::uint64_t>{1 << 20});
    EXPECT_TRUE(m.Left().empty());
  }
  // "No space" at a file's flush ends the fill; it is no failure, and what
  // stayed free is counted.
  {
    Machine m(8 << 20);
    m.fs.Fail(Op::Flush, 2, LinuxError(lx::kENOSPC));
    WipeOutcome out;
    Error e = WipeFreeSpace(Request("random", 1), &out, WipeHooks{}, Small());
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.Status, TaskStatus::Partial);
    EXPECT_LT(out.Report.FreeSpace.PassBytes.front(), std::uint64_t{8} << 20);
    EXPECT_GT(out.Report.FreeSpace.LeftAfterFill, 16 * kUnit);
    EXPECT_TRUE(out.Report.Verified);
    EXPECT_TRUE(m.Left().empty());
  }
  // Any other failure of a write fails the run; the fill goes all the same.
  {
    Machine m(4 << 20);
    m.fs.Fail(Op::Write, 3, LinuxError(lx::kEIO));
    WipeOutcome out;
    Error e = WipeFreeSpace(Request("random", 1), &out, WipeHooks{}, Small());
    EXPECT_NE(e.message().find(": Input/output error"), std::string::npos) << e.message();
    EXPECT_EQ(out.Status, TaskStatus::Failed);
    EXPECT_FALSE(out.Report.Verified);
    EXPECT_TRUE(out.Report.Deleted);
    EXPECT_FALSE(out.ReportPath.empty());
    EXPECT_TRUE(m.Left().empty());
  }
}

TEST(FreeSpace, AFileSystemThatStoresLessThanItIsGivenFailsAtOnce) {
  FakeOs::SpaceModel compressing;
  compressing.Compresses = true;
  Machine m(4 << 20, compressing);
  WipeOutcome out;
  Error e = WipeFreeSpace(Request("zero", 1), &out, WipeHooks{}, Small());
  EXPECT_NE(e.message().find("it compresses or de-duplicates what it is given, and its free space "
                             "was not overwritten"),
            std::string::npos)
      << e.message();
  EXPECT_EQ(out.Status, TaskStatus::Failed);
  // Stopped after the first file checked (the reserve), not after the fill.
  EXPECT_EQ(out.Report.BytesWritten, Small().ReserveSize);
  EXPECT_TRUE(m.Left().empty());
}

TEST(FreeSpace, AStopRemovesTheFillAndReportsWhatWasDone) {
  Machine m(4 << 20);
  std::atomic<int> stop{kKeepGoing};
  m.fs.OnCall(Op::Write, 5, [&] { stop = kStopRequested; });
  WipeHooks hooks;
  hooks.Stop = &stop;
  WipeOutcome out;
  Error e = WipeFreeSpace(Request("random", 2), &out, hooks, Small());
  EXPECT_EQ(e.message().rfind("interrupted after ", 0), 0u) << e.message();
  EXPECT_EQ(out.Status, TaskStatus::Failed);
  EXPECT_TRUE(out.Report.Deleted);
  EXPECT_FALSE(out.ReportPath.empty());
  EXPECT_TRUE(m.Left().empty());
  EXPECT_EQ(m.fs.SpaceUsed(), 0u);

  // Asked before anything was written: no task, no report.
  Machine n(4 << 20);
  std::atomic<int> early{kStopRequested};
  hooks.Stop = &early;
  WipeOutcome none;
  e = WipeFreeSpace(Request("random", 1), &none, hooks, Small());
  EXPECT_EQ(e.code(), kErrInterruptedUnchanged);
  EXPECT_TRUE(n.fs.Names(kReports).empty());
  EXPECT_TRUE(n.Left().empty());
}

TEST(FreeSpace, OnlyTheProgramsOwnLeftoversAreRemoved) {
  Machine m(2 << 20);
  FakeOs& fs = m.fs;
  const std::string base = std::string(kMount) + "/.wipewright-free-WW-20200101-00000";
  fs.AddFile(base + "0/fill-0", std::string(5000, 'x'));  // a crashed run's
  fs.AddFile(base + "0/lock", "");
  fs.AddFile(base + "1/fill-0", "x");
  fs.AddFile(base + "1/notes.txt", "my notes");  // a user's file
  fs.AddFile(base + "2/fill-0", "x");
  fs.SetLinks(base + "2/fill-0", 2);  // a second name elsewhere
  fs.AddFile(base + "3/fill-0", "x");
  fs.SetForeign(base + "3");  // another user's
  fs.AddFile(base + "4/fill-0", "x");
  fs.AddFile(base + "4/lock", "");
  fs.AddFile(std::string(kMount) + "/.wipewright-free-mine/fill-0", "x");  // not the pattern

  // The dry run names them, and removes none.
  FreeSpacePlan plan;
  ASSERT_TRUE(InspectFreeSpace(kMount, false, &plan).ok());
  ASSERT_EQ(plan.Leftovers.size(), 5u);
  EXPECT_TRUE(plan.Leftovers[0].Removable);
  EXPECT_EQ(plan.Leftovers[0].Files, 1u);
  EXPECT_EQ(plan.Leftovers[0].Bytes, 5000u);
  EXPECT_EQ(plan.Leftovers[1].Reason, "it holds notes.txt, which the program never makes");
  EXPECT_EQ(plan.Leftovers[2].Reason, "its entry fill-0 has 2 links");
  EXPECT_EQ(plan.Leftovers[3].Reason, "it belongs to another user");
  EXPECT_TRUE(fs.Exists(base + "0/fill-0"));

  // A live run holds the last one's lock.
  os::Handle dir = 0, lock = 0;
  ASSERT_TRUE(os::Sys().OpenAt(0, base + "4", /*folder=*/true, &dir).ok());
  ASSERT_TRUE(os::Sys().LockAt(dir, "lock", /*create=*/false, &lock).ok());
  WipeOutcome out;
  Error e = WipeFreeSpace(Request("random", 1), &out, WipeHooks{}, Small());
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.FreeSpace.LeftoversRemoved, 1u);
  EXPECT_FALSE(fs.Exists(base + "0"));
  EXPECT_EQ(fs.Contents(base + "1/notes.txt"), "my notes");
  for (const char* d : {"1", "2", "3", "4"}) EXPECT_TRUE(fs.Exists(base + d + "/fill-0")) << d;
  EXPECT_TRUE(fs.Exists(std::string(kMount) + "/.wipewright-free-mine/fill-0"));
  const auto& w = out.Report.Warnings;
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "A fill folder of an earlier run was left alone: " + base +
                          "4: its run is still working (its lock is held)."),
            w.end());
  os::Sys().Close(lock);
  os::Sys().Close(dir);
}

// A run killed once its fill had taken every free byte leaves that fill
// behind: the next run removes it, and counts from the space that freed,
// not from the none there was when it looked first.
TEST(FreeSpace, ALeftoverThatFilledTheDiskIsRemovedAndItsSpaceFilledAgain) {
  const std::uint64_t capacity = 2 * (1 << 20) + 3 * kUnit;
  Machine m(capacity);
  const std::string crashed = std::string(kMount) + "/.wipewright-free-WW-20200101-000000";
  m.fs.AddFile(crashed + "/fill-0", std::string(1 << 20, 'x'));
  m.fs.AddFile(crashed + "/fill-1", std::string(capacity - (1 << 20), 'x'));
  m.fs.AddFile(crashed + "/lock", "");
  ASSERT_EQ(m.fs.SpaceUsed(), capacity);
  WipeOutcome out;
  Error e = WipeFreeSpace(Request("zero", 1), &out, WipeHooks{}, Small());
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Status, TaskStatus::Completed);
  EXPECT_EQ(out.Report.FreeSpace.LeftoversRemoved, 1u);
  EXPECT_EQ(out.Report.FreeSpace.FreeBefore, capacity);
  EXPECT_EQ(out.Report.OriginalSize, static_cast<std::int64_t>(capacity));
  EXPECT_EQ(out.Report.FreeSpace.PassBytes, std::vector<std::uint64_t>{capacity});
  EXPECT_TRUE(m.Left().empty());
}

TEST(FreeSpace, RefusedVolumesChangeNothing) {
  const struct {
    std::uint64_t Magic;
    bool ReadOnly;
    bool Allow;
    const char* Want;
  } cases[] = {
      {os::kFsExt4, true, true, "refuse free-space run of /mnt/img: its file system is read-only"},
      {os::kFsTmpfs, false, true,
       "refuse free-space run of /mnt/img: its file system (tmpfs) is held in memory: filling it "
       "fills the machine's memory"},
      {os::kFsNfs, false, true,
       "refuse free-space run of /mnt/img: it is on a network file system (nfs): its free space "
       "lives on a server"},
      {os::kFsBtrfs, false, false,
       "refuse free-space run of /mnt/img without --allow-system: it is on btrfs, which copies on "
       "write: the old blocks of a file are not where new data goes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Want);
    FakeOs fs(os::Platform::Linux);
    fs.Mount(kMount, 0x701, c.Magic);
    FakeOs::SpaceModel model;
    model.Mount = kMount;
    model.Capacity = 1 << 20;
    model.ReadOnly = c.ReadOnly;
    fs.SetSpace(model);
    WipeOptions o = Request("random", 1);
    o.AllowSystem = c.Allow;
    WipeOutcome out;
    Error e = WipeFreeSpace(o, &out, WipeHooks{}, Small());
    EXPECT_EQ(e.message(), c.Want);
    FreeSpacePlan plan;
    EXPECT_EQ(InspectFreeSpace(kMount, c.Allow, &plan).message(), c.Want);
    EXPECT_TRUE(fs.Names(kMount).empty());
    EXPECT_FALSE(fs.Exists(kReports));
  }
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/notes.txt", "my notes");
  WipeOptions o = Request("random", 1);
  o.Target = "/home/user/notes.txt";
  WipeOutcome out;
  EXPECT_EQ(WipeFreeSpace(o, &out, WipeHooks{}, Small()).message(),
            "refuse free-space run of /home/user/notes.txt: it is not a folder");
  EXPECT_EQ(fs.Contents("/home/user/notes.txt"), "my notes");
}

TEST(FreeSpace, FillFolderAndFileNames) {
  for (const char* good : {".wipewright-free-WW-20261218-054653", ".wipewright-free-WW-20261218-054653-2"}) {
    EXPECT_TRUE(IsFillFolderName(good)) << good;
  }
  for (const char* bad : {".wipewright-free-", ".wipewright-free-WW-2026121-054653",
                          ".wipewright-free-WW-20261218-054653-", ".wipewright-free-WW-20261218-054653x",
                          "wipewright-free-WW-20261218-054653", ".wipewright-free-ww-20261218-054653"}) {
    EXPECT_FALSE(IsFillFolderName(bad)) << bad;
  }
  for (const char* good : {"lock", "fill-0", "fill-12", "small-3", "probe-4096"}) {
    EXPECT_TRUE(IsFillFileName(good)) << good;
  }
  for (const char* bad : {"fill-", "fill-1a", "Lock", "notes.txt", "small-", "fill-0/.."}) {
    EXPECT_FALSE(IsFillFileName(bad)) << bad;
  }
}

}  // namespace
}  // namespace ww
