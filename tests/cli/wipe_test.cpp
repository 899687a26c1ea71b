// Real wipes by the real wipewright.exe on real files in a folder of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "support/real_windows.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww {
namespace {

using testing::ExeResult;
using testing::RunWipewright;
using testing::TempDir;
using testing::CheckedReport;
using testing::Has;
using testing::JsonPath;
using testing::Lines;
using testing::ParseSummary;
using testing::Summary;

TEST(CliWipe, RandomStreamWipeDeletesAndReports) {
  TempDir t;
  t.Write("Secret Plans.docx", std::string(3000, 'S'));
  const std::string reports = t.Join("reports");
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", reports,
                               t.Join("Secret Plans.docx")});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "completed");
  EXPECT_EQ(s.bytes, "3000");
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "true");
  EXPECT_EQ(s.report, reports + "\\" + s.task + ".json");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"task_id\": \"" + s.task + "\","));
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + JsonPath(t.Join("Secret Plans.docx")) + "\","));
  EXPECT_TRUE(Has(json, "\"mode\": \"random\","));
  EXPECT_TRUE(Has(json, "\"passes\": 1,"));
  EXPECT_TRUE(Has(json, "\"extent_count\": 0,"));
  EXPECT_TRUE(Has(json, "\"status\": \"completed\","));
  EXPECT_FALSE(Has(json, "\"volume_or_device\""));
  EXPECT_FALSE(Has(json, "\"errors\""));
  // Nothing left behind: neither the file nor a neutral name.
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
}

TEST(CliWipe, ZeroPassesKeptFile) {
  TempDir t;
  t.Write("keep.bin", std::string(2 * 1048576 + 7, 'K'));
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", "--passes", "3",
                               "--delete=false", "--report-dir", t.Join("r"),
                               t.Join("keep.bin")});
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
  EXPECT_EQ(t.List(), (std::vector<std::string>{"keep.bin", "r"}));
}

TEST(CliWipe, EmptyFile) {
  TempDir t;
  t.Write("empty.txt", "");
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("r"), t.Join("empty.txt")});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.bytes, "0");
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "true");
  CheckedReport(t, s.report, s.sha);
  EXPECT_EQ(t.List(), std::vector<std::string>{"r"});
}

TEST(CliWipe, FileHeldOpenWithoutSharingFailsWithASavedReport) {
  TempDir t;
  t.Write("held.bin", "still here");
  const std::string target = t.Join("held.bin");
  HANDLE h = CreateFileW(text::Widen(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("r"), target});
  CloseHandle(h);

  EXPECT_EQ(r.Status, 1);
  const std::string message =
      "open " + target + ": " + os::SystemMessage(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(r.Err, "wipe failed: " + message + "\n");

  const std::vector<std::string> out = Lines(r.Out);
  ASSERT_EQ(out.size(), 1u) << r.Out;
  ASSERT_EQ(out[0].rfind("partial report: ", 0), 0u) << r.Out;
  const std::string report = out[0].substr(std::string("partial report: ").size());
  const std::vector<std::string> saved = t.List("r");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(report, t.Join("r\\" + saved[0]));
  const std::string json = t.Read("r\\" + saved[0]);
  EXPECT_TRUE(Has(json, "\"status\": \"failed\","));
  EXPECT_TRUE(Has(json, "\"bytes_written\": 0,"));
  EXPECT_TRUE(Has(json, "\"deleted\": false,"));
  std::string quoted;
  for (char c : message) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  EXPECT_NE(json.find("\"errors\": [\n    \"" + quoted + "\"\n  ]"), std::string::npos) << json;
  EXPECT_EQ(t.Read("held.bin"), "still here");
}

TEST(CliWipe, ReportFolderThatIsAFile) {
  TempDir t;
  t.Write("a.bin", "abc");
  t.Write("reports", "not a folder");
  ExeResult r =
      RunWipewright({"wipe", "--yes", "--report-dir", t.Join("reports"), t.Join("a.bin")});
  EXPECT_EQ(r.Status, 1);
  // The name is taken by a file: the system's text for "not a folder".
  EXPECT_EQ(r.Err, "wipe failed: mkdir " + t.Join("reports") + ": " +
                       os::SystemMessage(ERROR_DIRECTORY) + "\n");
  EXPECT_EQ(r.Out, "");  // no report, so no "partial report:" line
  EXPECT_EQ(t.Read("reports"), "not a folder");
  // The report folder is checked before anything changes: the file is kept.
  EXPECT_EQ(t.List(), (std::vector<std::string>{"a.bin", "reports"}));
  EXPECT_EQ(t.Read("a.bin"), "abc");
}

// The victim is a file of the test's own in a folder it made inside the
// Windows folder, never a real system file: a fault in the guard costs only it.
TEST(CliWipe, SystemPathIsRefusedUntouchedWithoutReport) {
  TempDir sys(testing::WindowsFolder());
  if (sys.path().empty()) GTEST_SKIP() << "needs a folder in the Windows folder: " << sys.error();
  sys.Write("victim.txt", "system-owned bytes");
  const std::string victim = sys.Join("victim.txt");
  TempDir t;
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", victim}, t.path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "wipe failed: refuse system/sensitive path without --allow-system: " + victim + "\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(t.List().empty());  // no reports folder in the working directory
  EXPECT_EQ(sys.List(), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(sys.Read("victim.txt"), "system-owned bytes");
}

TEST(CliWipe, DefaultReportFolderIsInTheWorkingDirectory) {
  TempDir t;
  t.Write("doc.txt", "hello");
  ExeResult r = RunWipewright({"wipe", "--yes", "doc.txt"}, t.path());
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.report, "reports\\" + s.task + ".json");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"target_path\": \"doc.txt\","));
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + JsonPath(t.Join("doc.txt")) + "\","));
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
}

}  // namespace
}  // namespace ww
