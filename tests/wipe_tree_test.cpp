// SPDX-License-Identifier: Apache-2.0
// Folder runs through the fake machine, in both forms: what the walk wipes,
// skips and refuses, what is left, the folders it never walks, a folder
// swapped for a junction while it runs, and a stop in the middle.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"
#include "support/cli_output.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;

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
  FakeOs fs;
  fs.AddFile("C:\\data\\tree\\sub\\b.txt", "BBBB");
  fs.AddFile("C:\\decoy\\b.txt", "DECOY");
  // Once the walk holds "sub" open and lists it, someone moves it away and
  // puts a junction to the decoy folder in its place.
  fs.OnCall(Op::ListFolder, 2, [&fs] {
    fs.Move("C:\\data\\tree\\sub", "C:\\data\\moved");
    fs.AddJunction("C:\\data\\tree\\sub", "C:\\decoy");
  });
  WipeOutcome out;
  Error e = WipeTree(Request("C:\\data\\tree", "C:\\reports"), &out, WipeHooks{});
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(fs.Contents("C:\\decoy\\b.txt"), "DECOY");
  EXPECT_EQ(fs.Contents("C:\\data\\moved\\b.txt"), "BBBB");
  const std::vector<std::string> records = Records(fs.Contents(out.ReportPath));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0],
            "C:\\data\\tree\\sub\\b.txt refused target changed after it was checked: "
            "C:\\data\\tree\\sub\\b.txt");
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
  // The stop comes while the second file is being written.
  fs.OnCall(Op::Write, 3, [&stop] { stop.store(kStopRequested); });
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
