// SPDX-License-Identifier: Apache-2.0
// Real wipes by the real program, either form, on real files in a folder of
// the test's own: the summary, the report and its digest, and what is left
// in the folder afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST_P(CliWipe, RandomStreamWipeDeletesAndReports) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.Write("Secret Plans.docx", std::string(3000, 'S'));
  const std::string reports = t.Join("reports");
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", reports, "--note",
                               "INC-4711 <\"x\"> caf\xc3\xa9", t.Join("Secret Plans.docx")});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "completed");
  EXPECT_EQ(s.bytes, "3000");
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "true");
  EXPECT_EQ(s.report, reports + Form().Sep + s.task + ".json");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"task_id\": \"" + s.task + "\","));
  EXPECT_TRUE(Has(json, "\"target_path\": \"" + JsonPath(t.Join("Secret Plans.docx")) + "\","));
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + JsonPath(t.Join("Secret Plans.docx")) + "\","));
  EXPECT_TRUE(Has(json, "\"mode\": \"random\","));
  EXPECT_TRUE(Has(json, "\"passes\": 1,"));
  EXPECT_TRUE(Has(json, "\"status\": \"completed\","));
  for (const std::string& member : Form().StreamReportHas) EXPECT_TRUE(Has(json, member)) << member;
  for (const std::string& member : Form().StreamReportLacks) EXPECT_FALSE(Has(json, member)) << member;
  EXPECT_FALSE(Has(json, "\"errors\""));
  // After the warnings: the medium, the tool, the method and the note, JSON-escaped.
  std::string medium;
  const std::string rest = CutMedium(json, &medium);
  const std::string tail = "\n  ],\n" + ReportTail(Form().Platform, "random", 1,
                                                    "INC-4711 \\u003c\\\"x\\\"\\u003e caf\xc3\xa9");
  ASSERT_GE(rest.size(), tail.size()) << json;
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail) << json;
  EXPECT_EQ(medium.rfind("  \"medium\": {\n", 0), 0u) << medium;
  // All of a file under 4 KiB read back and compared.
  EXPECT_TRUE(Has(json, "\"verified\": true,\n  \"verification\": {\n    \"method\": \"sample\",\n"
                        "    \"source\": \"" + Form().VerifySource + "\",\n"
                        "    \"bytes_compared\": 3000,\n    \"bytes_differed\": 0\n  },\n  \"deleted\": "))
      << json;
  // A read-back through the cache (under Wine) says it shows nothing of the
  // device, as the last warning; one past the cache does not.
  EXPECT_EQ(Has(json, "  \"The read-back was served by the system's cache; it does not show "
                      "that the device kept the overwrite.\"\n  ],"),
            Form().VerifySource == "cached")
      << json;
  // Nothing left behind: neither the file nor a neutral name.
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
  if (Form().CheckSavedReport != nullptr) Form().CheckSavedReport(s.report);
}

TEST_P(CliWipe, ZeroPassesKeptFile) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.Write("keep.bin", std::string(2 * 1048576 + 7, 'K'));
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", "--passes", "3", "--verify=full",
                               "--delete=false", "--report-dir", t.Join("r"), t.Join("keep.bin")});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "completed");
  EXPECT_EQ(s.bytes, std::to_string(3 * (2 * 1048576 + 7)));
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "false");
  EXPECT_EQ(t.Read("keep.bin"), std::string(2 * 1048576 + 7, '\0'));
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"mode\": \"zero\","));
  EXPECT_TRUE(Has(json, "\"passes\": 3,"));
  EXPECT_TRUE(Has(json, "\"delete_after\": false,"));
  // Every byte of the last pass read back.
  EXPECT_TRUE(Has(json, "  \"method\": \"full\",\n    \"source\": \"" + Form().VerifySource +
                            "\",\n    \"bytes_compared\": 2097159,"))
      << json;
  EXPECT_EQ(t.List(), (std::vector<std::string>{"keep.bin", "r"}));
}

TEST_P(CliWipe, EmptyFile) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.Write("empty.txt", "");
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("r"), t.Join("empty.txt")});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.bytes, "0");
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "true");
  const std::string json = CheckedReport(t, s.report, s.sha);
  // Nothing to compare: verified, with 0 bytes compared.
  EXPECT_TRUE(Has(json, "  \"bytes_compared\": 0,\n    \"bytes_differed\": 0\n  },")) << json;
  EXPECT_EQ(t.List(), std::vector<std::string>{"r"});
}

TEST_P(CliWipe, UnknownVerifyMethodIsRefusedUntouched) {
  TempDir t;
  t.Write("f.bin", "secret");
  ExeResult r = RunWipewright({"wipe", "--yes", "--verify", "all", "--report-dir", t.Join("r"),
                               t.Join("f.bin")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "wipe failed: verify must be sample or full\n");
  EXPECT_EQ(t.Read("f.bin"), "secret");
  EXPECT_EQ(t.List(), std::vector<std::string>{"f.bin"});
}

TEST_P(CliWipe, ReportFolderThatIsAFile) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.Write("a.bin", "abc");
  t.Write("reports", "not a folder");
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("reports"), t.Join("a.bin")});
  EXPECT_EQ(r.Status, 1);
  // The name is taken by a file: the system's text for "not a folder".
  EXPECT_EQ(r.Err, "wipe failed: mkdir " + t.Join("reports") + ": " + Form().NotAFolder + "\n");
  EXPECT_EQ(r.Out, "");  // no report, so no "partial report:" line
  EXPECT_EQ(t.Read("reports"), "not a folder");
  // The report folder is checked before anything changes: the file is kept.
  EXPECT_EQ(t.List(), (std::vector<std::string>{"a.bin", "reports"}));
  EXPECT_EQ(t.Read("a.bin"), "abc");
}

// The victim is a file of the test's own in a folder it made inside a
// protected folder, never a real system file: a fault in the guard costs only it.
TEST_P(CliWipe, SystemPathIsRefusedUntouchedWithoutReport) {
  TempDir sys(Form().ProtectedParent());
  if (sys.path().empty()) {
    GTEST_SKIP() << "needs a folder in " << Form().ProtectedName << ": " << sys.error();
  }
  sys.Write("victim.txt", "system-owned bytes");
  const std::string victim = sys.Join("victim.txt");
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", victim}, t.path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "wipe failed: refuse system/sensitive path without --allow-system: " + victim + "\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(t.List().empty());  // no reports folder in the working directory
  EXPECT_EQ(sys.List(), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(sys.Read("victim.txt"), "system-owned bytes");
}

TEST_P(CliWipe, DefaultReportFolderIsInTheWorkingDirectory) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.Write("doc.txt", "hello");
  ExeResult r = RunWipewright({"wipe", "--yes", "doc.txt"}, t.path());
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.report, "reports" + Form().Sep + s.task + ".json");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"target_path\": \"doc.txt\","));
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + JsonPath(t.Join("doc.txt")) + "\","));
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
}

WW_CLI_FORM_CASES(CliWipe);

}  // namespace
}  // namespace ww::testing
