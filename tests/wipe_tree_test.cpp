// SPDX-License-Identifier: Apache-2.0
// Folder runs through the fake machine, in both forms: what the walk wipes,
// skips and refuses, what is left, the folders it never walks, a folder
// swapped for a junction while it runs, and a stop in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/base/warnings.h"
#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"
#include "support/cli_output.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

WipeOptions Request(std::string target, std::string reports) {
  WipeOptions o;
  o.Target = std::move(target);
  o.Mode = "zero";
  o.Passes = 1;
  o.DeleteAfter = true;
  o.Yes = true;
  o.ReportDir = std::move(reports);
  return o;
}

std::vector<std::string> Records(const std::string& json) { return testing::ListedEntries(json, "files"); }
// The records a journal holds, as Records lists a report's.
std::vector<std::string> JournalRecords(const std::string& journal) {
  return Records("\n  \"files\": [\n" + journal + "\n  ]");
}

TEST(WindowsTree, WipesFilesSkipsLinksAndJunctionsRefusesHardLinksAndKeepsWhatStays) {
  FakeOs fs;
  fs.AddFile("C:\\decoy\\d.txt", "DECOY");
  fs.AddFile("C:\\data\\tree\\a.txt", "AAAA");
  fs.AddFile("C:\\data\\tree\\sub\\b.txt", "BBBBBB");
  fs.AddDir("C:\\data\\tree\\empty");
  fs.AddFile("C:\\data\\tree\\hard.bin", "HH");
  fs.SetLinks("C:\\data\\tree\\hard.bin", 2);
  os::EntryStatus junction;
  junction.Attributes = os::kAttrReparsePoint | os::kAttrDirectory;
  junction.ReparseTag = os::kReparseTagMountPoint;
  os::EntryStatus dir;
  dir.Attributes = os::kAttrDirectory;
  fs.AddSpecial("C:\\data\\tree\\windows", junction, dir);
  os::EntryStatus link;
  link.Attributes = os::kAttrReparsePoint;
  link.ReparseTag = os::kReparseTagSymlink;
  os::EntryStatus file;
  fs.AddSpecial("C:\\data\\tree\\outside.txt", link, file);

  WipeOutcome out;
  Error e = WipeTree(Request("C:\\data\\tree", "C:\\reports"), &out, WipeHooks{});
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_TRUE(out.Folder);
  EXPECT_EQ(out.Report.Status, "failed");  // the hard-linked file keeps its data
  EXPECT_EQ(out.FilesWiped, 2u);
  EXPECT_EQ(out.FilesSkipped, 2u);
  EXPECT_EQ(out.FilesFailed, 1u);
  EXPECT_EQ(out.Report.BytesWritten, 10u);
  EXPECT_EQ(out.Report.AbsPath, "C:\\data\\tree");
  EXPECT_FALSE(out.Report.Deleted);
  const std::string json = fs.Contents(out.ReportPath);
  const std::vector<std::string> records = Records(json);
  EXPECT_EQ(records, (std::vector<std::string>{
                         "C:\\data\\tree\\a.txt completed",
                         "C:\\data\\tree\\empty completed",
                         "C:\\data\\tree\\hard.bin refused refuse file with 2 hard links without "
                         "--allow-system: C:\\data\\tree\\hard.bin",
                         "C:\\data\\tree\\outside.txt skipped symbolic link or reparse point: not "
                         "followed",
                         "C:\\data\\tree\\sub\\b.txt completed",
                         "C:\\data\\tree\\sub completed",
                         "C:\\data\\tree\\windows skipped junction or volume mount point: not "
                         "followed",
                         "C:\\data\\tree partial not empty: entries below it stayed",
                     }));
  // What stays is what was not wiped; the decoy behind the link is untouched.
  EXPECT_EQ(fs.Names("C:\\data\\tree"),
            (std::vector<std::string>{"hard.bin", "outside.txt", "windows"}));
  EXPECT_EQ(fs.Contents("C:\\data\\tree\\hard.bin"), "HH");
  EXPECT_EQ(fs.Contents("C:\\decoy\\d.txt"), "DECOY");
  // An emptied folder goes through three neutral names in its parent, then away.
  const std::vector<std::string> renames = fs.LogOf("RenameAt ");
  ASSERT_GE(renames.size(), 3u);
  EXPECT_EQ(renames[0].rfind("RenameAt empty .wipewright-erased-", 0), 0u) << renames[0];
  EXPECT_NE(renames[2].find("-1 .wipewright-erased-"), std::string::npos) << renames[2];
  EXPECT_EQ(renames[2].substr(renames[2].size() - 2), "-2");
  // One report, no journal left beside it.
  EXPECT_EQ(fs.Names("C:\\reports").size(), 1u);
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
}

TEST(WindowsTree, AFolderSwappedForAJunctionDuringTheRunLeadsNowhere) {
  // Someone moves "sub" away and puts a junction to the decoy folder in its
  // place: once the walk holds "sub" open and lists it, its b.txt really
  // lies elsewhere; once the walk has found b.txt where it should be, its
  // path leads to the decoy.
  const struct {
    Op op;
    int nth;
    const char* status;
    const char* record;
  } cases[] = {
      {Op::ListFolder, 2, "partial",
       "C:\\data\\tree\\sub\\b.txt skipped leads outside the folder: "
       "C:\\data\\tree\\sub\\b.txt"},
      {Op::FileSize, 1, "failed",
       "C:\\data\\tree\\sub\\b.txt refused target changed after it was checked: "
       "C:\\data\\tree\\sub\\b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    FakeOs fs;
    fs.AddFile("C:\\data\\tree\\sub\\b.txt", "BBBB");
    fs.AddFile("C:\\decoy\\b.txt", "DECOY");
    fs.OnCall(c.op, c.nth, [&fs] {
      fs.Move("C:\\data\\tree\\sub", "C:\\data\\moved");
      fs.AddJunction("C:\\data\\tree\\sub", "C:\\decoy");
    });
    WipeOutcome out;
    Error e = WipeTree(Request("C:\\data\\tree", "C:\\reports"), &out, WipeHooks{});
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.Report.Status, c.status);
    EXPECT_EQ(fs.Contents("C:\\decoy\\b.txt"), "DECOY");
    EXPECT_EQ(fs.Contents("C:\\data\\moved\\b.txt"), "BBBB");
    const std::vector<std::string> records = Records(fs.Contents(out.ReportPath));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], c.record);
  }
}

// Under Wine a Unix symbolic link looks like the file or folder it leads
// to, with no reparse attribute: only where each entry really is can tell.
// Links planted before the run, and one swapped in after the folder was
// listed, are left alone with all that lies behind them, in the dry run and
// the wipe alike.
TEST(WindowsTree, EntriesThatReallyLieOutsideTheirFolderAreLeftAlone) {
  FakeOs fs;
  fs.AddFile("C:\\out\\v\\x", "VICTIM-X");
  fs.AddFile("C:\\out\\v\\y", "VICTIM-Y");
  // A folder whose name only begins like the tree's.
  fs.AddFile("C:\\data\\tree2\\z", "VICTIM-Z");
  fs.AddFile("C:\\data\\tree\\a.txt", "AAAA");
  fs.AddFile("C:\\data\\tree\\m.txt", "MM");
  fs.AddFile("C:\\data\\tree\\sub\\b.txt", "BB");
  // Where this one is cannot be found.
  fs.AddFile("C:\\data\\tree\\lost.txt", "LOST");
  fs.SetFinalPath("C:\\data\\tree\\lost.txt", "");
  fs.AddHiddenLink("C:\\data\\tree\\lf", "C:\\out\\v\\x");
  fs.AddHiddenLink("C:\\data\\tree\\lo", "C:\\out\\v");
  fs.AddHiddenLink("C:\\data\\tree\\l2", "C:\\data\\tree2");
  // A link to its own folder would walk it again and again; no link is
  // followed elsewhere inside the tree either.
  fs.AddHiddenLink("C:\\data\\tree\\sub\\up", "C:\\data\\tree\\sub");
  fs.AddFile("C:\\data\\tree\\t.txt", "TT");
  fs.AddHiddenLink("C:\\data\\tree\\sib", "C:\\data\\tree\\t.txt");
  fs.AddHiddenLink("C:\\data\\tree\\down", "C:\\data\\tree\\sub");
  // Once the dry run has listed the tree, m.txt gives way to a link.
  fs.OnCall(Op::ListFolder, 1, [&fs] {
    fs.Move("C:\\data\\tree\\m.txt", "C:\\data\\m-moved.txt");
    fs.AddHiddenLink("C:\\data\\tree\\m.txt", "C:\\out\\v\\y");
  });
  const auto outside = [](const char* name) {
    return std::string("C:\\data\\tree\\") + name +
           " skipped leads outside the folder: C:\\data\\tree\\" + name;
  };
  const std::vector<std::string> expected = {
      "C:\\data\\tree\\a.txt completed",
      outside("down"),
      outside("l2"),
      outside("lf"),
      outside("lo"),
      outside("lost.txt"),
      outside("m.txt"),
      outside("sib"),
      "C:\\data\\tree\\sub\\b.txt completed",
      outside("sub\\up"),
      "C:\\data\\tree\\sub partial not empty: entries below it stayed",
      "C:\\data\\tree\\t.txt completed",
      "C:\\data\\tree partial not empty: entries below it stayed",
  };

  TreePlan plan;
  std::vector<std::string> planned;
  ASSERT_TRUE(InspectTree("C:\\data\\tree", false, [&planned](const FileRecord& r) {
                planned.push_back(r.Path + " " + r.Status + (r.Reason.empty() ? "" : " " + r.Reason));
              }, &plan).ok());
  EXPECT_EQ(plan.WouldWipe, 3u);
  EXPECT_EQ(plan.Skipped, 8u);
  ASSERT_EQ(planned.size(), expected.size());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    EXPECT_EQ(testing::AsDone(planned[i]), expected[i]);
  }

  WipeOutcome out;
  Error e = WipeTree(Request("C:\\data\\tree", "C:\\reports"), &out, WipeHooks{});
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Status, "partial");
  EXPECT_EQ(out.FilesWiped, 3u);
  EXPECT_EQ(out.FilesSkipped, 8u);
  EXPECT_EQ(out.Report.BytesWritten, 8u);
  const std::string json = fs.Contents(out.ReportPath);
  EXPECT_EQ(Records(json), expected);
  EXPECT_NE(json.find("\"path\": \"C:\\\\data\\\\tree\\\\lf\",\n      \"type\": \"link\""),
            std::string::npos);
  // Nothing behind the links was written, renamed or removed.
  EXPECT_EQ(fs.Contents("C:\\out\\v\\x"), "VICTIM-X");
  EXPECT_EQ(fs.Contents("C:\\out\\v\\y"), "VICTIM-Y");
  EXPECT_EQ(fs.Contents("C:\\data\\tree2\\z"), "VICTIM-Z");
  EXPECT_EQ(fs.Contents("C:\\data\\m-moved.txt"), "MM");
  EXPECT_EQ(fs.Contents("C:\\data\\tree\\lost.txt"), "LOST");
  EXPECT_EQ(fs.Names("C:\\out\\v"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(fs.Exists("C:\\data\\tree\\sub"));
  EXPECT_EQ(fs.OpenHandles(), 0);
}

// The walk starts from where the folder really is; where that cannot be
// found, nothing is walked, --allow-system or not.
TEST(WindowsTree, AFolderWhoseRealPlaceCannotBeFoundIsNotWalked) {
  for (bool allowSystem : {false, true}) {
    SCOPED_TRACE(allowSystem);
    FakeOs fs;
    fs.AddFile("C:\\data\\tree\\a.txt", "AAAA");
    fs.SetFinalPath("C:\\data\\tree", "");
    WipeOptions o = Request("C:\\data\\tree", "C:\\reports");
    o.AllowSystem = allowSystem;
    WipeOutcome out;
    EXPECT_EQ(WipeTree(o, &out, WipeHooks{}).message(),
              "cannot determine where the target is: C:\\data\\tree");
    TreePlan plan;
    EXPECT_EQ(InspectTree("C:\\data\\tree", allowSystem, [](const FileRecord&) {}, &plan).message(),
              "cannot determine where the target is: C:\\data\\tree");
    EXPECT_EQ(fs.Contents("C:\\data\\tree\\a.txt"), "AAAA");
    EXPECT_FALSE(fs.Exists("C:\\reports"));
  }
}

// The folder named is an entry of its parent like any other: one that is
// a link the system does not show is refused like one it shows, and what
// it leads to is not walked.
TEST(WindowsTree, AFolderNamedThroughALinkTheSystemHidesIsRefused) {
  FakeOs fs;
  fs.AddFile("C:\\out\\v\\x", "VICTIM-X");
  fs.AddDir("C:\\data");
  fs.AddHiddenLink("C:\\data\\tl", "C:\\out\\v");
  WipeOutcome out;
  EXPECT_EQ(WipeTree(Request("C:\\data\\tl", "C:\\reports"), &out, WipeHooks{}).message(),
            "refuse to operate on symlink/reparse point");
  TreePlan plan;
  EXPECT_EQ(InspectTree("C:\\data\\tl", false, [](const FileRecord&) {}, &plan).message(),
            "refuse to operate on symlink/reparse point");
  EXPECT_EQ(fs.Contents("C:\\out\\v\\x"), "VICTIM-X");
  EXPECT_FALSE(fs.Exists("C:\\reports"));
  EXPECT_EQ(fs.Calls(Op::Write), 0);
}

// A folder keeps its own name until it goes. One that holds an entry its
// listing does not show (Wine hides a Unix link whose target is gone) is
// never renamed; one whose removal fails after its renames says in its
// record the neutral name it was left under.
TEST(WindowsTree, AFolderIsRenamedOnlyOnceEmptyAndSaysWhereItWasLeft) {
  {
    FakeOs fs;
    fs.AddFile("C:\\data\\tree\\a.txt", "AAAA");
    fs.AddFile("C:\\data\\tree\\sub\\gone", "");
    fs.HideFromListing("C:\\data\\tree\\sub\\gone");
    WipeOutcome out;
    Error e = WipeTree(Request("C:\\data\\tree", "C:\\reports"), &out, WipeHooks{});
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.Report.Status, "partial");
    EXPECT_EQ(Records(fs.Contents(out.ReportPath)),
              (std::vector<std::string>{
                  "C:\\data\\tree\\a.txt completed",
                  "C:\\data\\tree\\sub partial not empty: entries below it stayed",
                  "C:\\data\\tree partial not empty: entries below it stayed",
              }));
    EXPECT_EQ(fs.Names("C:\\data"), std::vector<std::string>{"tree"});
    EXPECT_EQ(fs.Names("C:\\data\\tree"), std::vector<std::string>{"sub"});
    EXPECT_EQ(fs.Calls(Op::RenameAt), 0);
  }
  {
    FakeOs fs;
    fs.AddDir("C:\\data\\tree\\sub");
    fs.Fail(Op::RemoveFolderAt, 1, SysError(os::kErrAccessDenied));
    WipeOutcome out;
    Error e = WipeTree(Request("C:\\data\\tree", "C:\\reports"), &out, WipeHooks{});
    ASSERT_TRUE(e.ok()) << e.message();
    const std::vector<std::string> left = fs.Names("C:\\data\\tree");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".wipewright-erased-", 0), 0u) << left[0];
    const std::string json = fs.Contents(out.ReportPath);
    EXPECT_EQ(Records(json),
              (std::vector<std::string>{
                  "C:\\data\\tree\\sub partial not removed: left under the name " + left[0],
                  "C:\\data\\tree partial not empty: entries below it stayed",
              }));
    EXPECT_NE(json.find(testing::JsonPath("remove C:\\data\\tree\\" + left[0] + ": " +
                                          SysError(os::kErrAccessDenied).message())),
              std::string::npos);
  }
}

TEST(WindowsTree, FoldersNeverWalkedAreRefusedBeforeYesAndLeaveNothing) {
  struct Case {
    const char* folder;
    const char* message;
  } cases[] = {
      {"C:\\", "refuse to walk the root of a file system without --allow-system: C:\\"},
      {"C:\\Users\\user", "refuse to walk a home folder without --allow-system: C:\\Users\\user"},
      {"C:\\Users", "refuse to walk a home folder without --allow-system: C:\\Users"},
      {"C:\\Shares",
       "refuse to walk a folder that holds a protected folder without --allow-system: C:\\Shares "
       "(holds C:\\Shares\\Public)"},
      {"C:\\Windows\\Temp", "refuse system/sensitive path without --allow-system: C:\\Windows\\Temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    FakeOs fs;
    fs.AddFile("C:\\Users\\user\\doc.txt", "DOC");
    fs.AddFile("C:\\Shares\\Public\\p.txt", "P");
    fs.AddFile("C:\\Windows\\Temp\\t.txt", "T");
    fs.SetSystemFolders("C:\\Windows", {"C:\\Shares\\Public"});
    WipeOutcome out;
    for (bool yes : {true, false}) {
      WipeOptions o = Request(c.folder, "C:\\reports");
      o.Yes = yes;
      Error e = WipeTree(o, &out, WipeHooks{});
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_FALSE(fs.Exists("C:\\reports"));
    EXPECT_EQ(fs.Contents("C:\\Users\\user\\doc.txt"), "DOC");
    EXPECT_EQ(fs.Contents("C:\\Shares\\Public\\p.txt"), "P");
    EXPECT_EQ(fs.Calls(Op::Write), 0);
  }
}

TEST(LinuxTree, MountsBindMountsLinksAndFifosStayAndTheRestGoes) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/tree/a", "AAA");
  fs.AddFile("/home/user/tree/d/b", "BB");
  fs.Mount("/home/user/tree/usb", 0x700, kMagicExt4);
  fs.AddFile("/home/user/tree/usb/u", "USB");
  fs.BindMount("/home/user/tree/etc", "/etc");
  fs.AddFile("/etc/passwd", "root");
  fs.AddSpecial("/home/user/tree/fifo", FakeOs::PosixStatus(0010644),
                FakeOs::PosixStatus(0010644));
  fs.AddSpecial("/home/user/tree/l", FakeOs::PosixStatus(0120777), FakeOs::PosixStatus(0100644));
  WipeOutcome out;
  Error e = WipeTree(Request("tree", "/home/user/reports"), &out, WipeHooks{});
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Status, "partial");
  EXPECT_EQ(out.FilesWiped, 2u);
  EXPECT_EQ(out.FilesSkipped, 4u);
  EXPECT_EQ(out.FilesFailed, 0u);
  EXPECT_EQ(Records(fs.Contents(out.ReportPath)),
            (std::vector<std::string>{
                "/home/user/tree/a completed",
                "/home/user/tree/d/b completed",
                "/home/user/tree/d completed",
                "/home/user/tree/etc skipped mount point: another file system is mounted here; "
                "not walked",
                "/home/user/tree/fifo skipped named pipe (FIFO): not a regular file",
                "/home/user/tree/l skipped symbolic link: not followed",
                "/home/user/tree/usb skipped mount point: another file system is mounted here; "
                "not walked",
                "/home/user/tree partial not empty: entries below it stayed",
            }));
  EXPECT_EQ(fs.Names("/home/user/tree"), (std::vector<std::string>{"fifo", "l", "usb"}));
  EXPECT_EQ(fs.Contents("/home/user/tree/etc/passwd"), "root");
  EXPECT_EQ(fs.Contents("/home/user/tree/usb/u"), "USB");
  EXPECT_EQ(fs.Contents("/etc/passwd"), "root");
}

TEST(LinuxTree, FoldersNeverWalkedAreRefusedBeforeYes) {
  struct Case {
    const char* folder;
    const char* message;
  } cases[] = {
      {"/", "refuse to walk the root of a file system without --allow-system: /"},
      {"/home/user", "refuse to walk a home folder without --allow-system: /home/user"},
      {"/home", "refuse to walk a folder that holds a protected folder without --allow-system: "
                "/home (holds /home/user)"},
      {"/mnt/usb", "refuse to walk the root of a file system without --allow-system: /mnt/usb"},
      {"/etc", "refuse system/sensitive path without --allow-system: /etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    FakeOs fs(os::Platform::Linux);
    fs.AddFile("/home/user/doc", "DOC");
    fs.AddDir("/etc");
    fs.Mount("/mnt/usb", 0x700, kMagicExt4);
    fs.AddFile("/mnt/usb/f", "F");
    WipeOutcome out;
    Error e = WipeTree(Request(c.folder, "/tmp/reports"), &out, WipeHooks{});
    EXPECT_EQ(e.message(), c.message);
    EXPECT_FALSE(fs.Exists("/tmp/reports"));
    EXPECT_EQ(fs.Calls(Op::Write), 0);
  }
}

TEST(LinuxTree, AStopSaysWhatWasDoneWhatWasInterruptedAndWhatWasNotReached) {
  FakeOs fs(os::Platform::Linux);
  const std::string big(3 * 1048576, 'X');
  fs.AddFile("/home/user/tree/1", "one");
  fs.AddFile("/home/user/tree/2", big);
  fs.AddFile("/home/user/tree/3", "three");
  std::atomic<int> stop{kKeepGoing};
  WipeHooks hooks;
  hooks.Stop = &stop;
  // The stop comes while the second file is being written: the writes are
  // the journal's room for the first file, the file, its record, the room
  // for the second, then the second's chunks.
  fs.OnCall(Op::Write, 6, [&stop] { stop.store(kStopRequested); });
  WipeOutcome out;
  Error e = WipeTree(Request("/home/user/tree", "/home/user/reports"), &out, hooks);
  EXPECT_EQ(e.message(), "interrupted after 1 of 3 files");
  ASSERT_FALSE(out.ReportPath.empty());
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(Records(fs.Contents(out.ReportPath)),
            (std::vector<std::string>{
                "/home/user/tree/1 completed",
                "/home/user/tree/2 interrupted",
                "/home/user/tree/3 not reached the run was stopped before this file",
                "/home/user/tree not reached",
            }));
  EXPECT_EQ(fs.Contents("/home/user/tree/3"), "three");
  EXPECT_EQ(fs.Names("/home/user/reports").size(), 1u);
  // What the stopped overwrite wrote counts: in its record and in the run's total.
  const std::string second = fs.Contents("/home/user/tree/2");
  const std::size_t overwritten = second.find('X');
  ASSERT_GT(overwritten, 0u);
  ASSERT_LT(overwritten, big.size());
  EXPECT_EQ(out.Report.BytesWritten, 3 + overwritten);
  EXPECT_NE(fs.Contents(out.ReportPath).find("\"bytes_written\": " + std::to_string(overwritten) +
                                             ",\n      \"verified\": false"),
            std::string::npos);
}

TEST(LinuxTree, ProgressCountsTheFilesAndTheBytesOfTheWholeRun) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/tree/a", std::string(2 * 1048576, 'A'));
  fs.AddFile("/home/user/tree/d/b", std::string(1048576, 'B'));
  fs.AddSpecial("/home/user/tree/l", FakeOs::PosixStatus(0120777), FakeOs::PosixStatus(0100644));
  std::vector<WipeProgress> seen;
  WipeHooks hooks;
  hooks.Ctx = &seen;
  hooks.Progress = [](void* ctx, const WipeProgress& p) {
    static_cast<std::vector<WipeProgress>*>(ctx)->push_back(p);
  };
  WipeOptions o = Request("tree", "/home/user/reports");
  o.Passes = 2;
  WipeOutcome out;
  ASSERT_TRUE(WipeTree(o, &out, hooks).ok());
  ASSERT_EQ(seen.size(), 6u);  // one per chunk: 2 + 1 chunks, twice
  std::uint64_t last = 0;
  for (const WipeProgress& p : seen) {
    EXPECT_EQ(p.Files, 2u);
    EXPECT_EQ(p.RunTotal, 6u * 1048576);
    EXPECT_GT(p.RunDone, last);
    last = p.RunDone;
  }
  EXPECT_EQ(seen.front().File, 1u);
  EXPECT_EQ(seen.back().File, 2u);
  EXPECT_EQ(seen.back().RunDone, 6u * 1048576);
}

// A read-back the cache may have answered is said in that file's record,
// and once for the run.
TEST(LinuxTree, AReadBackTheCacheAnsweredIsSaidForTheFileAndOnceForTheRun) {
  FakeOs fs(os::Platform::Linux);
  fs.SetDirectAlignment(0);
  fs.AddFile("/home/user/tree/a", "AAA");
  fs.AddFile("/home/user/tree/b", "BB");
  fs.AddFile("/home/user/tree/c", "C");
  fs.SetCacheKept("/home/user/tree/b");
  fs.SetCacheKept("/home/user/tree/c");
  WipeOutcome out;
  Error e = WipeTree(Request("tree", "/home/user/reports"), &out, WipeHooks{});
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Status, "completed");
  EXPECT_TRUE(out.Report.Verified);
  const std::string warning = CachedReadBackWarning();
  EXPECT_EQ(std::count(out.Report.Warnings.begin(), out.Report.Warnings.end(), warning), 1);
  const std::string json = fs.Contents(out.ReportPath);
  // The records, from each "path" to the next.
  std::vector<std::string> records;
  for (std::size_t at = json.find("\"path\""); at != std::string::npos;) {
    const std::size_t next = json.find("\"path\"", at + 1);
    records.push_back(json.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(records.size(), 4u);  // a, b, c and the folder
  const std::string listed = "\"warnings\": [\n        \"" + warning + "\"\n      ]";
  EXPECT_EQ(records[0].find("warnings"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find(listed), std::string::npos) << records[1];
  EXPECT_NE(records[2].find(listed), std::string::npos) << records[2];
  EXPECT_EQ(records[3].find("warnings"), std::string::npos) << records[3];
}

TEST(LinuxTree, KeptFilesAndFoldersWithDeleteFalse) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/tree/a", "AAA");
  fs.AddFile("/home/user/tree/d/b", "BB");
  WipeOptions o = Request("tree", "/home/user/reports");
  o.DeleteAfter = false;
  WipeOutcome out;
  ASSERT_TRUE(WipeTree(o, &out, WipeHooks{}).ok());
  EXPECT_EQ(out.Report.Status, "completed");
  EXPECT_FALSE(out.Report.Deleted);
  EXPECT_TRUE(out.Report.Verified);
  EXPECT_EQ(out.Report.BytesWritten, 5u);
  EXPECT_EQ(fs.Contents("/home/user/tree/a"), std::string(3, '\0'));
  EXPECT_EQ(fs.Contents("/home/user/tree/d/b"), std::string(2, '\0'));
  EXPECT_EQ(Records(fs.Contents(out.ReportPath)),
            (std::vector<std::string>{"/home/user/tree/a completed", "/home/user/tree/d/b completed",
                                      "/home/user/tree/d completed", "/home/user/tree completed"}));
}

TEST(LinuxTree, DryRunListsWhatTheWipeThenDoes) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/tree/a", "AAA");
  fs.AddFile("/home/user/tree/h", "H");
  fs.SetLinks("/home/user/tree/h", 3);
  fs.AddFile("/home/user/tree/x/.config/app", "C");
  fs.AddDir("/home/user/tree/e");
  fs.AddSpecial("/home/user/tree/l", FakeOs::PosixStatus(0120777), FakeOs::PosixStatus(0100644));
  std::vector<std::string> plan;
  TreePlan p;
  Error e = InspectTree("tree", false, [&plan](const FileRecord& r) {
    plan.push_back(r.Path + " " + r.Status + (r.Reason.empty() ? "" : " " + r.Reason));
  }, &p);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(p.WouldWipe, 1u);
  EXPECT_EQ(p.Refused, 2u);
  EXPECT_EQ(p.Skipped, 1u);
  EXPECT_EQ(p.TotalBytes, 3u);
  EXPECT_EQ(fs.Calls(Op::Write), 0);

  WipeOutcome out;
  ASSERT_TRUE(WipeTree(Request("tree", "/home/user/reports"), &out, WipeHooks{}).ok());
  std::vector<std::string> done = Records(fs.Contents(out.ReportPath));
  // Entry for entry: "would wipe" became "completed", "would remove" a
  // removed folder, "would stay" a folder kept; refusals and skips alike.
  ASSERT_EQ(plan.size(), done.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    std::string expected = plan[i];
    for (auto [from, to] : {std::pair<std::string, std::string>{" would wipe", " completed"},
                            {" would remove", " completed"},
                            {" would stay", " partial"}}) {
      if (const std::size_t at = expected.find(from); at != std::string::npos) {
        expected.replace(at, from.size(), to);
      }
    }
    if (expected.find(" partial entries below it stay") != std::string::npos) {
      expected.replace(expected.find(" entries below it stay"), std::string::npos,
                       " not empty: entries below it stayed");
    }
    EXPECT_EQ(done[i], expected);
  }
}

// The report folder of a run, deeper in the folder or the folder itself, is
// no part of the run: an older report there and the run's own journal are
// left alone and out of the records and the counts, and a folder that stays
// only because it holds the report leaves the run complete. The dry run,
// whose report folder is "reports" in the working folder, says the same.
TEST(LinuxTree, TheReportFolderInsideTheFolderIsNoPartOfTheRun) {
  struct Case {
    const char* cwd;
    const char* tree;
    std::vector<std::string> plan, done, left;
    std::uint64_t files;
  } cases[] = {
      {"/home/user/tree/d",
       "/home/user/tree",
       {"/home/user/tree/a would wipe", "/home/user/tree/d/b would wipe",
        "/home/user/tree/d would stay holds the report of this run",
        "/home/user/tree would stay holds the report of this run"},
       {"/home/user/tree/a completed", "/home/user/tree/d/b completed",
        "/home/user/tree/d completed holds the report of this run",
        "/home/user/tree completed holds the report of this run"},
       {"d"},
       2},
      {"/home/user",
       "/home/user/reports",
       {"/home/user/reports/a would wipe", "/home/user/reports/d/b would wipe",
        "/home/user/reports/d would remove", "/home/user/reports/old.json would wipe",
        "/home/user/reports would stay holds the report of this run"},
       {"/home/user/reports/a completed", "/home/user/reports/d/b completed",
        "/home/user/reports/d completed", "/home/user/reports/old.json completed",
        "/home/user/reports completed holds the report of this run"},
       {},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    FakeOs fs(os::Platform::Linux);
    fs.SetCwd(c.cwd);
    const std::string tree = c.tree;
    const std::string reports = std::string(c.cwd) + "/reports";
    fs.AddFile(tree + "/a", "AAA");
    fs.AddFile(tree + "/d/b", "BB");
    fs.AddFile(reports + "/old.json", "{\"an\": \"older report\"}");

    std::vector<std::string> plan;
    TreePlan p;
    ASSERT_TRUE(InspectTree(tree, false, [&plan](const FileRecord& r) {
                  plan.push_back(r.Path + " " + r.Status + (r.Reason.empty() ? "" : " " + r.Reason));
                }, &p).ok());
    EXPECT_EQ(plan, c.plan);
    EXPECT_EQ(p.WouldWipe, c.files);
    EXPECT_EQ(p.Skipped, 0u);

    WipeOutcome out;
    Error e = WipeTree(Request(tree, "reports"), &out, WipeHooks{});
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.Report.Status, "completed");
    EXPECT_EQ(out.FilesWiped, c.files);
    EXPECT_EQ(out.FilesSkipped, 0u);
    EXPECT_EQ(out.FilesFailed, 0u);
    EXPECT_FALSE(out.Report.Deleted);
    EXPECT_EQ(Records(fs.Contents(out.ReportPath)), c.done);
    // The report is saved where it was asked for, and the journal is gone.
    EXPECT_EQ(out.ReportPath, "reports/WW-20251215-130000.json");
    if (c.left.empty()) {
      EXPECT_EQ(fs.Names(reports), std::vector<std::string>{"WW-20251215-130000.json"});
    } else {
      EXPECT_EQ(fs.Names(tree), c.left);
      EXPECT_EQ(fs.Names(reports),
                (std::vector<std::string>{"WW-20251215-130000.json", "old.json"}));
      EXPECT_EQ(fs.Contents(reports + "/old.json"), "{\"an\": \"older report\"}");
    }
  }
}

// A subfolder swapped for another folder between the walk's first look at
// it and the open that lists it: the identities differ, the folder is
// recorded as changed, and nothing in the folder now there is touched.
TEST(LinuxTree, ASubfolderSwappedBeforeItIsListedLeadsNowhere) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/tree/sub/b", "BBBB");
  fs.AddFile("/home/user/other/victim", "VICTIM");
  // The opens: the parent and the folder itself, "sub" as an entry, then
  // "sub" for listing: just before that one the swap is made.
  fs.OnCall(Op::OpenAt, 4, [&fs] {
    fs.Move("/home/user/tree/sub", "/home/user/moved");
    fs.Move("/home/user/other", "/home/user/tree/sub");
  });
  WipeOutcome out;
  Error e = WipeTree(Request("/home/user/tree", "/home/user/reports"), &out, WipeHooks{});
  ASSERT_TRUE(e.ok()) << e.message();
  ASSERT_TRUE(fs.Exists("/home/user/moved/b"));  // the swap was made
  EXPECT_EQ(fs.Contents("/home/user/tree/sub/victim"), "VICTIM");
  EXPECT_EQ(fs.Contents("/home/user/moved/b"), "BBBB");
  EXPECT_EQ(out.Report.Status, "failed");
  const std::string json = fs.Contents(out.ReportPath);
  EXPECT_EQ(Records(json), (std::vector<std::string>{
                               "/home/user/tree/sub failed",
                               "/home/user/tree partial not empty: entries below it stayed",
                           }));
  EXPECT_NE(json.find("\"errors\": [\n        \"target changed after it was checked: "
                      "/home/user/tree/sub\"\n      ]"),
            std::string::npos);
}

// Every file's record has its room in the journal before the file is
// touched. When the report folder's disk fills up, the run stops before the
// file whose room could not be had: it and every file after it keep their
// data, and every file wiped has its record. The report is assembled from the
// journal: when it cannot be saved either, the error says what was done and
// where the records are; when it can, it says why the run stopped.
TEST(LinuxTree, NoFileIsWipedWithoutItsRecord) {
  for (const bool roomForTheReport : {false, true}) {
    SCOPED_TRACE(roomForTheReport ? "the report is saved" : "no room for the report");
    FakeOs fs(os::Platform::Linux);
    const int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) {
      fs.AddFile("/home/user/tree/f" + std::to_string(i), "DATA-" + std::to_string(i));
    }
    fs.AddDir("/home/user/reports");
    fs.SetFreeSpace("/home/user/reports", 3000);
    if (roomForTheReport) {
      // Room is made once the journal is full: the report is the second file
      // the run creates there.
      fs.OnCall(Op::CreateNew, 2, [&fs] { fs.SetFreeSpace("/home/user/reports", 1 << 20); });
    }
    WipeOutcome out;
    Error e = WipeTree(Request("/home/user/tree", "/home/user/reports"), &out, WipeHooks{});

    // The files wiped are the first ones in name order, and only they.
    int wiped = 0;
    while (wiped < kFiles && fs.Contents("/home/user/tree/f" + std::to_string(wiped)) !=
                                 "DATA-" + std::to_string(wiped)) {
      ++wiped;
    }
    ASSERT_GT(wiped, 0);
    ASSERT_LT(wiped, kFiles);
    std::vector<std::string> records;
    for (int i = 0; i < wiped; ++i) {
      records.push_back("/home/user/tree/f" + std::to_string(i) + " completed");
    }
    for (int i = wiped; i < kFiles; ++i) {
      EXPECT_EQ(fs.Contents("/home/user/tree/f" + std::to_string(i)),
                "DATA-" + std::to_string(i));
    }
    const std::string journal = "/home/user/reports/WW-20251215-130000.journal";
    const std::string stopped = "the run stopped before /home/user/tree/f" +
                                std::to_string(wiped) + ": the journal could not take its record: write " +
                                journal + ": No space left on device";
    EXPECT_EQ(out.Status, TaskStatus::Failed);
    EXPECT_EQ(out.FilesWiped, static_cast<std::uint64_t>(wiped));
    EXPECT_EQ(out.FilesFailed, 1u);
    if (roomForTheReport) {
      EXPECT_EQ(e.message(), stopped);
      ASSERT_FALSE(out.ReportPath.empty());
      const std::string json = fs.Contents(out.ReportPath);
      EXPECT_EQ(Records(json), records);
      EXPECT_NE(json.find("\n  \"errors\": [\n    \"" + stopped + "\"\n  ],\n"), std::string::npos)
          << json;
      EXPECT_FALSE(fs.Exists(journal));
    } else {
      EXPECT_EQ(e.message(), stopped + "; " + std::to_string(wiped) + " of " +
                                 std::to_string(wiped + 1) + " files" +
                                 (wiped == 1 ? " was" : " were") + " wiped, but the report "
                                 "could not be saved: write /home/user/reports/WW-20251215-130000.json: "
                                 "No space left on device; the records of the run are in " + journal);
      EXPECT_EQ(out.ReportPath, "");
      EXPECT_EQ(fs.Names("/home/user/reports"),
                std::vector<std::string>{"WW-20251215-130000.journal"});
      EXPECT_EQ(JournalRecords(fs.Contents(journal)), records);
    }
  }
}

// Two names whose text shows alike (each holds what the report's text can
// only give as U+FFFD) keep records of their own: each names its file's
// exact bytes (Linux) or UTF-16 code units (Windows). A message naming such
// a file, the refusal of a hard-linked one here, shows the name escaped.
TEST(TreeNames, EachRecordNamesItsOwnFileAndMessagesShowNamesEscaped) {
  const struct {
    os::Platform form;
    std::string tree, reports;
    std::vector<std::string> names;  // two that show alike, then the hard-linked one
    std::vector<std::string> members;  // their "path" and "path_hex" lines in the report
    std::string refusal;  // the hard-linked one's reason as the report's JSON holds it
  } cases[] = {
      {os::Platform::Linux, "/home/user/tree", "/home/user/reports",
       {"bad\xFF", "bad\xFE", "h\x1b[2J"},
       {"\"path\": \"/home/user/tree/bad\\ufffd\",\n      \"path_hex\": "
        "\"2f686f6d652f757365722f747265652f626164ff\",",
        "\"path\": \"/home/user/tree/bad\\ufffd\",\n      \"path_hex\": "
        "\"2f686f6d652f757365722f747265652f626164fe\","},
       R"("reason": "refuse file with 2 hard links without --allow-system: \"/home/user/tree/h\\x1b[2J\"")"},
      {os::Platform::Windows, "C:\\data\\tree", "C:\\reports",
       {"s\xED\xA0\x80", "s\xED\xB0\x81", "h\xE2\x80\xAE"},
       {"\"path\": \"C:\\\\data\\\\tree\\\\s\xEF\xBF\xBD\",\n      \"path_hex\": "
        "\"43003a005c0064006100740061005c0074007200650065005c00730000d8\",",
        "\"path\": \"C:\\\\data\\\\tree\\\\s\xEF\xBF\xBD\",\n      \"path_hex\": "
        "\"43003a005c0064006100740061005c0074007200650065005c00730001dc\","},
       R"("reason": "refuse file with 2 hard links without --allow-system: \"C:\\\\data\\\\tree\\\\h\\u202e\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    FakeOs fs(c.form);
    const std::string sep = c.form == os::Platform::Linux ? "/" : "\\";
    fs.AddFile(c.tree + sep + c.names[0], "A");
    fs.AddFile(c.tree + sep + c.names[1], "B");
    fs.AddFile(c.tree + sep + c.names[2], "H");
    fs.SetLinks(c.tree + sep + c.names[2], 2);
    WipeOutcome out;
    Error e = WipeTree(Request(c.tree, c.reports), &out, WipeHooks{});
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.FilesWiped, 2u);
    const std::string json = fs.Contents(out.ReportPath);
    for (const std::string& m : c.members) {
      EXPECT_NE(json.find("    {\n      " + m), std::string::npos) << m << "\n" << json;
    }
    EXPECT_NE(json.find(c.refusal), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace ww
