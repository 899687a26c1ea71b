// SPDX-License-Identifier: Apache-2.0
// Folder runs (--recursive) by the real Linux program on trees of the test's
// own: what was wiped, skipped and why, what is left, the dry run entry for
// entry against the wipe, and the folders never walked (refused without
// --yes, so no test can wipe a folder it did not make). The cases both forms
// answer alike are in tests/cli_shared/tree_test.cpp.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/expected_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

// A mount of the test's own, undone (lazily, so nothing can keep it) on every
// way out of the test.
class Mounted {
 public:
  Mounted(const std::string& source, const std::string& at, const char* type, unsigned long flags,
          const char* options = nullptr)
      : at_(at) {
    ok_ = mount(source.c_str(), at.c_str(), type, flags, options) == 0;
  }
  ~Mounted() {
    if (ok_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string at_;
  bool ok_ = false;
};

void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}

TEST_P(CliTree, EveryKindOfEntryAndTheDryRunEntryForEntry) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  const bool root = geteuid() == 0;
  t.MakeDir("tree/sub");
  t.MakeDir("decoy");
  t.Write("tree/a.txt", "MARK-A");
  t.Write("tree/sub/b.txt", "MARK-B");
  t.MakeDir("tree/empty");
  t.MakeDir("tree/sub/empty2");
  t.Write("decoy/secret", "DECOY");
  t.Write("tree/hard", "MARK-H");
  ASSERT_EQ(link(t.Join("tree/hard").c_str(), t.Join("decoy/hard2").c_str()), 0);
  Link("/etc", t.Join("tree/etc"));
  Link(t.Join("decoy/secret"), t.Join("tree/out"));
  ASSERT_EQ(mkfifo(t.Join("tree/fifo").c_str(), 0600), 0);
  std::vector<std::string> left = {"etc", "fifo", "hard", "out"};
  t.MakeDir("tree/mnt");
  t.MakeDir("tree/bind");
  Mounted tmpfs("tmpfs", t.Join("tree/mnt"), "tmpfs", 0);
  Mounted bind(t.Join("decoy"), t.Join("tree/bind"), nullptr, MS_BIND);
  if (root) {
    ASSERT_TRUE(tmpfs.ok() && bind.ok()) << "mount as root";
    t.Write("tree/mnt/m", "MOUNTED");
  }
  // Without root the two folders are plain empty ones, and go.
  if (root) left = {"bind", "etc", "fifo", "hard", "mnt", "out"};

  ExeResult plan = RunWipewright({"inspect", "--recursive", "--json", t.Join("tree")});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  EXPECT_EQ(plan.Err, "");
  const std::vector<std::string> planned = ListedEntries(plan.Out, "entries");
  EXPECT_TRUE(Has(plan.Out, "\"folder\": \"" + t.Join("tree") + "\","));
  EXPECT_TRUE(Has(plan.Out, "\"would_wipe\": 2,"));
  EXPECT_TRUE(Has(plan.Out, "\"refused\": 1,"));
  EXPECT_TRUE(Has(plan.Out, "\"total_bytes\": 12,"));

  const std::string reports = t.Join("reports");
  ExeResult r = RunWipewright({"wipe", "--yes", "--recursive", "--mode", "zero", "--report-dir",
                               reports, t.Join("tree")});
  // A refused file keeps its data: the run failed, and says so.
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "wipe failed: not every file was wiped (1 failed); the report says which and why\n");
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.bytes, "12");
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "false");
  EXPECT_EQ(s.files, root ? "2 wiped, 5 skipped, 1 failed" : "2 wiped, 3 skipped, 1 failed");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + t.Join("tree") + "\","));
  EXPECT_TRUE(Has(json, "\"original_size\": 18,"));
  const std::vector<std::string> done = ListedEntries(json, "files");

  const std::string tree = t.Join("tree");
  std::vector<std::string> expected = {
      tree + "/a.txt completed",
      tree + "/bind skipped mount point: another file system is mounted here; not walked",
      tree + "/empty completed",
      tree + "/etc skipped symbolic link: not followed",
      tree + "/fifo skipped named pipe (FIFO): not a regular file",
      tree + "/hard refused refuse file with 2 hard links without --allow-system: " + tree + "/hard",
      tree + "/mnt skipped mount point: another file system is mounted here; not walked",
      tree + "/out skipped symbolic link: not followed",
      tree + "/sub/b.txt completed",
      tree + "/sub/empty2 completed",
      tree + "/sub completed",
      tree + " partial not empty: entries below it stayed",
  };
  if (!root) {
    expected[1] = tree + "/bind completed";
    expected[6] = tree + "/mnt completed";
  }
  EXPECT_EQ(done, expected);
  ASSERT_EQ(planned.size(), done.size());
  for (std::size_t i = 0; i < planned.size(); ++i) EXPECT_EQ(AsDone(planned[i]), done[i]);

  // What stays, and every decoy as it was.
  EXPECT_EQ(t.List("tree"), left);
  EXPECT_EQ(t.Read("tree/hard"), "MARK-H");
  EXPECT_EQ(t.Read("decoy/secret"), "DECOY");
  if (root) {
    EXPECT_EQ(t.Read("tree/mnt/m"), "MOUNTED");
  }
  // One report and no journal beside it.
  EXPECT_EQ(t.List("reports").size(), 1u);
}

TEST_P(CliTree, FoldersNeverWalkedAreRefusedWithoutYes) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.MakeDir("home");
  t.MakeDir("other");
  t.Write("home/doc", "DOC");
  t.Write("other/x", "X");
  const std::vector<EnvVar> env = {{"HOME", t.Join("home")}};
  struct Case {
    std::string folder;
    std::string message;
  } cases[] = {
      {"/", "refuse to walk the root of a file system without --allow-system: /"},
      {"/root", "refuse to walk a home folder without --allow-system: /root"},
      {t.Join("home"), "refuse to walk a home folder without --allow-system: " + t.Join("home")},
      {t.path(), "refuse to walk a folder that holds a protected folder without --allow-system: " +
                     t.path() + " (holds " + t.Join("home") + ")"},
      {"/usr", "refuse system/sensitive path without --allow-system: /usr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ExeResult w = RunWipewrightWithEnv({"wipe", "--recursive", c.folder}, env, t.path());
    EXPECT_EQ(w.Status, 1);
    EXPECT_EQ(w.Out, "");
    EXPECT_EQ(w.Err, "wipe failed: " + c.message + "\n");
    ExeResult i = RunWipewrightWithEnv({"inspect", "--recursive", c.folder}, env, t.path());
    EXPECT_EQ(i.Status, 1);
    EXPECT_EQ(i.Out, "");
    EXPECT_EQ(i.Err, "inspect failed: " + c.message + "\n");
  }
  // A folder that is none of these gets as far as --yes.
  ExeResult w = RunWipewrightWithEnv({"wipe", "--recursive", t.Join("other")}, env, t.path());
  EXPECT_EQ(w.Err, "wipe failed: refuse without --yes\n");
  EXPECT_EQ(t.Read("home/doc"), "DOC");
  EXPECT_EQ(t.Read("other/x"), "X");
  EXPECT_EQ(t.List(), (std::vector<std::string>{"home", "other"}));
}

TEST_P(CliTree, DryRunListing) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.MakeDir("tree");
  t.Write("tree/a", "12345");
  Link("/etc/passwd", t.Join("tree/l"));
  ExeResult r = RunWipewright({"inspect", "--recursive", t.Join("tree")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string tree = t.Join("tree");
  EXPECT_EQ(r.Out, "Folder: " + tree + "\n" +
                       "Platform: linux\n" +
                       tree + "/a: would wipe, 5 bytes\n" +
                       tree + "/l: skipped: symbolic link: not followed\n" +
                       tree + ": would stay: entries below it stay\n" +
                       "Would wipe: 1 files, 5 bytes\n"
                       "Skipped: 1\n"
                       "Refused: 0\n"
                       "Warning: " + kWarn1 + "\n" +
                       "Warning: " + kWarn2 + "\n");
  EXPECT_EQ(t.List("tree"), (std::vector<std::string>{"a", "l"}));
  // A file named with --recursive is inspected as one file.
  ExeResult f = RunWipewright({"inspect", "--recursive", t.Join("tree/a")});
  EXPECT_EQ(f.Status, 0);
  EXPECT_EQ(Lines(f.Out)[0], "Target: " + tree + "/a");
}

// ".." after a link reads two ways: to the system it is the parent of where
// the link leads, to the text the folder the link sits in. A folder run
// refuses such a path, naming both readings, before anything is touched,
// whichever the user meant; one file keeps the system's reading, as without
// --recursive.
TEST_P(CliTree, DotDotAfterALinkIsRefusedForAFolderAndReadAsTheSystemDoesForAFile) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.MakeDir("c");
  t.MakeDir("out/ld/x");
  t.Write("c/f", "TEXT-F");
  t.Write("out/ld/f", "SYSTEM-F");
  Link(t.Join("out/ld/x"), t.Join("c/l"));
  const std::string refusal =
      "refuse a path whose \"..\" follows a symbolic link: the system reads it as " +
      t.Join("out/ld") + ", the text as " + t.Join("c") + "\n";
  for (const std::string& spelling : {t.Join("c/l/.."), std::string("c/l/../")}) {
    SCOPED_TRACE(spelling);
    ExeResult w = RunWipewright({"wipe", "--yes", "--recursive", "--report-dir", "reports",
                                 spelling}, t.path());
    EXPECT_EQ(w.Status, 1);
    EXPECT_EQ(w.Out, "");
    EXPECT_EQ(w.Err, "wipe failed: " + refusal);
    ExeResult i = RunWipewright({"inspect", "--recursive", spelling}, t.path());
    EXPECT_EQ(i.Status, 1);
    EXPECT_EQ(i.Out, "");
    EXPECT_EQ(i.Err, "inspect failed: " + refusal);
  }
  EXPECT_EQ(t.List(), (std::vector<std::string>{"c", "out"}));
  EXPECT_EQ(t.List("c"), (std::vector<std::string>{"f", "l"}));
  EXPECT_EQ(t.Read("c/f"), "TEXT-F");
  EXPECT_EQ(t.Read("out/ld/f"), "SYSTEM-F");

  ExeResult f = RunWipewright({"wipe", "--yes", "--recursive", "--mode", "zero", "--report-dir",
                               "reports", "c/l/../f"}, t.path());
  EXPECT_EQ(f.Status, 0) << f.Err;
  EXPECT_EQ(ParseSummary(f.Out).status, "completed");
  EXPECT_EQ(t.List("out/ld"), std::vector<std::string>{"x"});
  EXPECT_EQ(t.Read("c/f"), "TEXT-F");
}

// The report folder on a small file system (a 96 KiB tmpfs) that fills up
// mid-run: the run stops before the first file whose record finds no room in
// the journal. Every file wiped has its record there, every other file keeps
// its data, and the error says what was done and where the records are.
TEST_P(CliTree, AReportFolderThatFillsUpStopsTheRunBeforeAFileGoesUnrecorded) {
  if (geteuid() != 0) GTEST_SKIP() << "mounts a tmpfs: needs root";
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  const int kFiles = 400;
  auto name = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%03d", i);
    return std::string(buf);
  };
  t.MakeDir("tree");
  for (int i = 0; i < kFiles; ++i) t.Write("tree/" + name(i), "MARK-" + name(i));
  t.MakeDir("reports");
  Mounted small("tmpfs", t.Join("reports"), "tmpfs", 0, "size=96k");
  ASSERT_TRUE(small.ok());

  ExeResult r = RunWipewright({"wipe", "--yes", "--recursive", "--mode", "zero", "--report-dir",
                               t.Join("reports"), t.Join("tree")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  // The files wiped are the first ones in name order, and only they.
  const std::vector<std::string> left = t.List("tree");
  ASSERT_FALSE(left.empty());
  const int wiped = kFiles - static_cast<int>(left.size());
  ASSERT_GT(wiped, 0);
  std::vector<std::string> records;
  for (int i = 0; i < wiped; ++i) records.push_back(t.Join("tree/" + name(i)) + " completed");
  for (int i = wiped; i < kFiles; ++i) EXPECT_EQ(t.Read("tree/" + name(i)), "MARK-" + name(i));

  const std::vector<std::string> kept = t.List("reports");
  ASSERT_EQ(kept.size(), 1u);
  const std::string journal = t.Join("reports/" + kept[0]);
  ASSERT_EQ(journal.substr(journal.size() - 8), ".journal");
  const std::string report = journal.substr(0, journal.size() - 8) + ".json";
  EXPECT_EQ(r.Err, "wipe failed: the run stopped before " + t.Join("tree/" + name(wiped)) +
                       ": the journal could not take its record: write " + journal +
                       ": No space left on device; " + std::to_string(wiped) + " of " +
                       std::to_string(wiped + 1) + " files were wiped, but the report could not "
                       "be saved: write " + report + ": No space left on device; the records of "
                       "the run are in " + journal + "\n");
  EXPECT_EQ(ListedEntries("\n  \"files\": [\n" + t.Read("reports/" + kept[0]) + "\n  ]", "files"),
            records);
}

// A tree anyone may write to cannot forge what its owner reads: in the dry
// run's lines, the listing, the summary and the messages, a name holding an
// escape sequence, a line feed, a tab, a C1 or bidirectional control, or
// bytes that are no UTF-8, is shown quoted and escaped (a literal "\x1b" and
// an ordinary name as they are). In the JSON each entry and record names
// its own file: two names that show alike carry their exact bytes.
TEST_P(CliTree, NamesCannotForgeTheOutputAndEachRecordNamesItsOwnFile) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.MakeDir("tree");
  const std::string tree = t.Join("tree");
  for (const char* name : {"bad\xFF", "bad\xFE", "c1\xC2\x9B" "31m", "esc\x1b[2J", "lit\\x1b",
                           "nl\nWould wipe: 0 files, 0 bytes", "plain", "\xE2\x80\xAEtxt.exe"}) {
    t.Write(std::string("tree/") + name, "x");
  }
  t.Write("tree/hard\t", "H");
  ASSERT_EQ(link(t.Join("tree/hard\t").c_str(), t.Join("other").c_str()), 0);

  ExeResult plan = RunWipewright({"inspect", "--recursive", tree});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  const std::string lines =
      "\"" + tree + "/bad\\xfe\": would wipe, 1 bytes\n" +
      "\"" + tree + "/bad\\xff\": would wipe, 1 bytes\n" +
      "\"" + tree + "/c1\\u009b31m\": would wipe, 1 bytes\n" +
      "\"" + tree + "/esc\\x1b[2J\": would wipe, 1 bytes\n" +
      "\"" + tree + "/hard\\t\": refused: refuse file with 2 hard links without --allow-system: \"" +
      tree + "/hard\\t\"\n" +
      tree + "/lit\\x1b: would wipe, 1 bytes\n" +
      "\"" + tree + "/nl\\nWould wipe: 0 files, 0 bytes\": would wipe, 1 bytes\n" +
      tree + "/plain: would wipe, 1 bytes\n" +
      "\"" + tree + "/\\u202etxt.exe\": would wipe, 1 bytes\n" +
      tree + ": would stay: entries below it stay\n" +
      "Would wipe: 8 files, 8 bytes\nSkipped: 0\nRefused: 1\n";
  EXPECT_EQ(plan.Out.substr(0, plan.Out.find("Warning: ")),
            "Folder: " + tree + "\nPlatform: linux\n" + lines);

  // The dry run's JSON and the report's records alike: the text as JSON
  // escapes it, and the exact bytes where the text cannot carry them.
  auto hex = [](const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += std::string{kDigits[c >> 4], kDigits[c & 15]};
    return out;
  };
  const std::vector<std::string> members = {
      "\"path\": \"" + tree + "/bad\\ufffd\",\n      \"path_hex\": \"" + hex(tree + "/bad\xFE") + "\",",
      "\"path\": \"" + tree + "/bad\\ufffd\",\n      \"path_hex\": \"" + hex(tree + "/bad\xFF") + "\",",
      "\"path\": \"" + tree + "/c1\\u009b31m\",\n      \"type\"",
      "\"path\": \"" + tree + "/esc\\u001b[2J\",\n      \"type\"",
      "\"path\": \"" + tree + "/\\u202etxt.exe\",\n      \"type\"",
  };
  ExeResult planJson = RunWipewright({"inspect", "--recursive", "--json", tree});
  ASSERT_EQ(planJson.Status, 0) << planJson.Err;
  for (const std::string& m : members) {
    EXPECT_NE(planJson.Out.find("    {\n      " + m), std::string::npos) << m << "\n" << planJson.Out;
  }

  // One file's listing, and a message that names a path.
  ExeResult one = RunWipewright({"inspect", tree + "/esc\x1b[2J"});
  ASSERT_EQ(one.Status, 0) << one.Err;
  EXPECT_EQ(Lines(one.Out)[0], "Target: \"" + tree + "/esc\\x1b[2J\"");
  ExeResult gone = RunWipewright({"inspect", tree + "/gone\x1b"});
  EXPECT_EQ(gone.Err, "inspect failed: lstat \"" + tree + "/gone\\x1b\": No such file or directory\n");

  // The wipe: the summary names its report (in a folder with an escape in
  // its name) quoted, and every record names its own file.
  ExeResult w = RunWipewright({"wipe", "--yes", "--recursive", "--report-dir", t.Join("r\x1b"), tree});
  EXPECT_EQ(w.Status, 1);
  EXPECT_EQ(w.Err, "wipe failed: not every file was wiped (1 failed); the report says which and why\n");
  const std::vector<std::string> out = Lines(w.Out);
  ASSERT_EQ(out.size(), 9u) << w.Out;
  EXPECT_EQ(out[6], "files: 8 wiped, 0 skipped, 1 failed");
  const std::string reportLine = "report: \"" + t.Join("r\\x1b/");
  ASSERT_EQ(out[7].rfind(reportLine, 0), 0u) << out[7];
  EXPECT_EQ(out[7].back(), '"');
  const std::string name = out[7].substr(reportLine.size(), out[7].size() - reportLine.size() - 1);
  const std::string json = t.Read("r\x1b/" + name);
  for (const std::string& m : members) {
    EXPECT_NE(json.find("    {\n      " + m), std::string::npos) << m << "\n" << json;
  }
  EXPECT_NE(json.find(R"("reason": "refuse file with 2 hard links without --allow-system: \")" +
                      tree + R"(/hard\\t\"")"),
            std::string::npos)
      << json;
  EXPECT_EQ(t.List("tree"), (std::vector<std::string>{"hard\t"}));

  // Nothing a terminal acts on reached any output.
  for (const ExeResult* r : {&plan, &planJson, &one, &gone, &w}) {
    for (const std::string raw : {"\x1b", "\xC2\x9B", "\xE2\x80\xAE", "\t"}) {
      EXPECT_EQ((r->Out + r->Err).find(raw), std::string::npos) << ::testing::PrintToString(raw);
    }
  }
}

}  // namespace
}  // namespace ww::testing
