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

WW_CLI_FORM_CASES(CliTree);

}  // namespace
}  // namespace ww::testing
