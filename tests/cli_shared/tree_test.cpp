// SPDX-License-Identifier: Apache-2.0
// Folder runs (--recursive) by the real program, either form, on a tree of
// the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST_P(CliTree, AFolderOfFilesAndFoldersGoesCompletelyWithItsNamedFolderLast) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.MakeDir(Native("tree/a/b/c"));
  t.Write(Native("tree/one"), std::string(5000, '1'));
  t.Write(Native("tree/a/b/c/two"), std::string(1048577, '2'));
  t.MakeDir(Native("tree/a/empty"));
  ExeResult r = RunWipewright(
      {"wipe", "--yes", "--recursive", "--report-dir", t.Join("reports"), t.Join("tree")});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "completed");
  EXPECT_EQ(s.bytes, "1053577");
  EXPECT_EQ(s.deleted, "true");
  EXPECT_EQ(s.files, "2 wiped, 0 skipped, 0 failed");
  EXPECT_EQ(Lines(r.Out)[6], "files: 2 wiped, 0 skipped, 0 failed");
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
  const std::string json = CheckedReport(t, s.report, s.sha);
  const std::vector<std::string> done = ListedEntries(json, "files");
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), t.Join("tree") + " completed");
  // "files" comes last but for the schema version that closes the report.
  const std::string tail = "}\n  ],\n  \"schema_version\": 1\n}";
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

// The report folder of a run, deeper in the folder or the folder itself, is
// no part of the run: an older report there and the run's own journal are
// left alone and out of the records and the counts, and the folders that
// stay only because they hold the report leave the run complete.
TEST_P(CliTree, TheReportFolderInsideTheFolderIsNoPartOfTheRun) {
  struct Case {
    std::string reports;               // relative to the tree
    std::vector<std::string> done;     // relative to the tree, "" being the tree
    std::string files;
  } cases[] = {
      {"sub/reports",
       {"a completed", "sub/b completed", "sub completed holds the report of this run",
        " completed holds the report of this run"},
       "2 wiped, 0 skipped, 0 failed"},
      {"",
       {"a completed", "old.json completed", "sub/b completed", "sub completed",
        " completed holds the report of this run"},
       "3 wiped, 0 skipped, 0 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reports);
    TempDir t;
    WW_ASSERT_USABLE_FOLDER(t.path());
    const std::string tree = t.Join("tree");
    const std::string reports = c.reports.empty() ? tree : t.Join(Native("tree/" + c.reports));
    t.MakeDir(Native("tree/sub"));
    t.Write(Native("tree/a"), "MARK-A");
    t.Write(Native("tree/sub/b"), "MARK-B");
    t.MakeDir(Native(c.reports.empty() ? "tree" : "tree/" + c.reports));
    const std::string old = Native((c.reports.empty() ? "tree" : "tree/" + c.reports) + "/old.json");
    t.Write(old, "{}");
    ExeResult r = RunWipewright({"wipe", "--yes", "--recursive", "--mode", "zero", "--report-dir",
                                 reports, tree});
    EXPECT_EQ(r.Err, "");
    ASSERT_EQ(r.Status, 0) << r.Out;
    Summary s = ParseSummary(r.Out);
    EXPECT_EQ(s.status, "completed");
    EXPECT_EQ(s.deleted, "false");
    EXPECT_EQ(s.files, c.files);
    std::vector<std::string> done;
    for (const std::string& d : c.done) {
      done.push_back(d[0] == ' ' ? tree + d : tree + Form().Sep + Native(d));
    }
    EXPECT_EQ(ListedEntries(CheckedReport(t, s.report, s.sha), "files"), done);
    const std::vector<std::string> inReports = t.List(Native(c.reports.empty() ? "tree" : "tree/" + c.reports));
    if (c.reports.empty()) {
      // What the folder held is gone; the report alone stays.
      EXPECT_EQ(inReports.size(), 1u);
    } else {
      EXPECT_EQ(t.List("tree"), std::vector<std::string>{"sub"});
      EXPECT_EQ(t.List(Native("tree/sub")), std::vector<std::string>{"reports"});
      EXPECT_EQ(inReports.size(), 2u);
      EXPECT_EQ(t.Read(old), "{}");
    }
  }
}

// Controls that either system allows in a name (here U+202E, which
// reverses what follows it, and the C1 control U+009B, a terminal's CSI)
// are shown escaped in every text meant for a person: the dry run's line,
// the listing, a message; the name in double quotes, with the path's own
// backslashes escaped, so nothing in it can pass for an escape. JSON
// escapes them too.
TEST_P(CliTree, ControlsInNamesAreShownEscaped) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.MakeDir("tree");
  const std::string odd = "\xE2\x80\xAEtxt.exe\xC2\x9B";
  t.Write(Native("tree/") + odd, "x");
  // The folder's own path has no such character: only its backslashes
  // are escaped in the quoted form.
  auto quoted = [&](const std::string& escapedName, const std::string& dir) {
    std::string s = "\"";
    for (char c : dir + Form().Sep) s += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return s + escapedName + "\"";
  };
  const std::string shown = quoted("\\u202etxt.exe\\u009b", t.Join("tree"));

  ExeResult plan = RunWipewright({"inspect", "--recursive", t.Join("tree")});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  EXPECT_NE(plan.Out.find("\n" + shown + ": would wipe, 1 bytes\n"), std::string::npos) << plan.Out;
  ExeResult json = RunWipewright({"inspect", "--recursive", "--json", t.Join("tree")});
  ASSERT_EQ(json.Status, 0) << json.Err;
  EXPECT_NE(json.Out.find("\\u202etxt.exe\\u009b\",\n      \"type\": \"file\""), std::string::npos)
      << json.Out;
  ExeResult one = RunWipewright({"inspect", t.Join(Native("tree/") + odd)});
  ASSERT_EQ(one.Status, 0) << one.Err;
  EXPECT_EQ(Lines(one.Out)[0], "Target: " + shown);
  ExeResult gone = RunWipewright({"inspect", t.Join("gone\xE2\x80\xAE")});
  EXPECT_EQ(gone.Err, "inspect failed: " + Form().MissingFileError(quoted("gone\\u202e", t.path())) +
                          "\n");
  for (const ExeResult* r : {&plan, &json, &one, &gone}) {
    EXPECT_EQ((r->Out + r->Err).find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_EQ((r->Out + r->Err).find("\xC2\x9B"), std::string::npos);
  }
}

WW_CLI_FORM_CASES(CliTree);

}  // namespace
}  // namespace ww::testing
