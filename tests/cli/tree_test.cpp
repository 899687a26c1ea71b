// SPDX-License-Identifier: Apache-2.0
// Folder runs (--recursive) by the real wipewright.exe on trees of the test's
// own: files, empty folders and a hard-linked file; the dry run entry for
// entry against the wipe; the drive root refused without --yes. (Wine makes
// no links, junctions or mount points: those cases run through the seam.)
// The cases both forms answer alike are in tests/cli_shared/tree_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/text.h"
#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/expected_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST_P(CliTree, FilesFoldersAndAHardLinkThenTheDryRunEntryForEntry) {
  TempDir t;
  t.MakeDir("tree\\sub\\empty2");
  t.MakeDir("tree\\empty");
  t.MakeDir("decoy");
  t.Write("tree\\a.txt", "MARK-A");
  t.Write("tree\\sub\\b.txt", "MARK-BB");
  t.Write("tree\\hard", "MARK-H");
  std::wstring from, to;
  ASSERT_TRUE(text::ToSystemPath(t.Join("decoy\\hard2"), &from).ok());
  ASSERT_TRUE(text::ToSystemPath(t.Join("tree\\hard"), &to).ok());
  ASSERT_TRUE(CreateHardLinkW(from.c_str(), to.c_str(), nullptr));

  ExeResult plan = RunWipewright({"inspect", "--recursive", "--json", t.Join("tree")});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  EXPECT_TRUE(Has(plan.Out, "\"folder\": \"" + JsonPath(t.Join("tree")) + "\","));
  EXPECT_TRUE(Has(plan.Out, "\"would_wipe\": 2,"));
  EXPECT_TRUE(Has(plan.Out, "\"refused\": 1,"));
  const std::vector<std::string> planned = ListedEntries(plan.Out, "entries");

  ExeResult r = RunWipewright({"wipe", "--yes", "--recursive", "--report-dir", t.Join("reports"),
                               t.Join("tree")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "wipe failed: not every file was wiped (1 failed); the report says which and why\n");
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.bytes, "13");
  EXPECT_EQ(s.files, "2 wiped, 0 skipped, 1 failed");
  const std::string json = CheckedReport(t, s.report, s.sha);
  const std::string tree = t.Join("tree");
  const std::vector<std::string> expected = {
      tree + "\\a.txt completed",
      tree + "\\empty completed",
      tree + "\\hard refused refuse file with 2 hard links without --allow-system: " + tree +
          "\\hard",
      tree + "\\sub\\b.txt completed",
      tree + "\\sub\\empty2 completed",
      tree + "\\sub completed",
      tree + " partial not empty: entries below it stayed",
  };
  const std::vector<std::string> done = ListedEntries(json, "files");
  EXPECT_EQ(done, expected);
  ASSERT_EQ(planned.size(), done.size());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    EXPECT_EQ(AsDone(planned[i]), done[i]);
  }
  EXPECT_EQ(t.List("tree"), std::vector<std::string>{"hard"});
  EXPECT_EQ(t.Read("decoy\\hard2"), "MARK-H");
  EXPECT_EQ(t.List("reports").size(), 1u);
}

TEST_P(CliTree, TheDriveRootIsRefusedWithoutYes) {
  for (const char* folder : {"C:\\", "Z:\\"}) {
    ExeResult w = RunWipewright({"wipe", "--recursive", folder});
    EXPECT_EQ(w.Status, 1);
    EXPECT_EQ(w.Out, "");
    EXPECT_EQ(w.Err, std::string("wipe failed: refuse to walk the root of a file system without "
                                 "--allow-system: ") + folder + "\n");
  }
}

}  // namespace
}  // namespace ww::testing
