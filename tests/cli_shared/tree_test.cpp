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

WW_CLI_FORM_CASES(CliTree);

}  // namespace
}  // namespace ww::testing
