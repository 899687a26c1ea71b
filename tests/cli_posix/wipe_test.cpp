// Real wipes by the real Linux program on real files in a folder of the
// test's own: the summary, the report and its digest, and what is left in
// the folder afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_posix/cli_posix.h"
#include "core/base/text.h"
#include "core/os/os.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST(LinuxCliWipe, RandomStreamWipeDeletesAndReports) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
  t.Write("Secret Plans.docx", std::string(3000, 'S'));
  const std::string reports = t.Join("reports");
  ExeResult r =
      RunWipewright({"wipe", "--yes", "--report-dir", reports, t.Join("Secret Plans.docx")});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.status, "completed");
  EXPECT_EQ(s.bytes, "3000");
  EXPECT_EQ(s.verified, "true");
  EXPECT_EQ(s.deleted, "true");
  EXPECT_EQ(s.report, reports + "/" + s.task + ".json");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"task_id\": \"" + s.task + "\","));
  EXPECT_TRUE(Has(json, "\"target_path\": \"" + t.Join("Secret Plans.docx") + "\","));
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + t.Join("Secret Plans.docx") + "\","));
  EXPECT_TRUE(Has(json, "\"original_size\": 3000,"));
  EXPECT_TRUE(Has(json, "\"platform\": \"linux\","));
  EXPECT_TRUE(Has(json, "\"mode\": \"random\","));
  EXPECT_TRUE(Has(json, "\"passes\": 1,"));
  EXPECT_TRUE(Has(json, "\"block_mode\": false,"));
  EXPECT_TRUE(Has(json, "\"bytes_written\": 3000,"));
  EXPECT_TRUE(Has(json, "\"status\": \"completed\","));
  EXPECT_FALSE(Has(json, "\"errors\""));
  // Read back past the cache and compared: all of a file under 4 KiB.
  EXPECT_TRUE(Has(json,
    "\"verified\": true,\n  \"verification\": {\n    \"method\": \"sample\",\n    \"source\": \"direct\",\n    \"bytes_compared\": 3000,\n    \"bytes_differed\": 0\n  },\n  \"deleted\": "))
      << json;
  // Nothing left behind: neither the file nor a neutral name.
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
  // The report is the user's alone to read.
  struct stat st {};
  ASSERT_EQ(stat(s.report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LinuxCliWipe, ZeroPassesKeptFile) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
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
  EXPECT_TRUE(Has(json, "  \"method\": \"full\",\n    \"source\": \"direct\",\n    \"bytes_compared\": 2097159,"))
      << json;
  EXPECT_EQ(t.List(), (std::vector<std::string>{"keep.bin", "r"}));
}

TEST(LinuxCliWipe, EmptyFile) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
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

TEST(LinuxCliWipe, UnknownVerifyMethodIsRefusedUntouched) {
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

TEST(LinuxCliWipe, ReportFolderThatIsAFile) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
  t.Write("a.bin", "abc");
  t.Write("reports", "not a folder");
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("reports"), t.Join("a.bin")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "wipe failed: mkdir " + t.Join("reports") + ": Not a directory\n");
  EXPECT_EQ(r.Out, "");  // no report, so no "partial report:" line
  EXPECT_EQ(t.Read("reports"), "not a folder");
  // The wipe itself ran before the save failed.
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
}

TEST(LinuxCliWipe, LinksAreRefusedUntouchedWithoutReport) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
  t.Write("data.bin", "precious");
  ASSERT_EQ(symlink("data.bin", t.Join("soft").c_str()), 0);
  ASSERT_EQ(link(t.Join("data.bin").c_str(), t.Join("hard").c_str()), 0);
  const struct {
    std::string name, err;
  } cases[] = {
      {"soft", "wipe failed: refuse to operate on symlink/reparse point\n"},
      {"hard", "wipe failed: refuse file with 2 hard links without --allow-system: " +
                   t.Join("hard") + "\n"},
  };
  for (const auto& c : cases) {
    ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", c.name}, t.path());
    EXPECT_EQ(r.Status, 1) << c.name;
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(t.List(), (std::vector<std::string>{"data.bin", "hard", "soft"}));
  EXPECT_EQ(t.Read("data.bin"), "precious");
}

// The victim is a file of the test's own in a folder it made inside /opt,
// never a real system file: a fault in the guard costs only it.
TEST(LinuxCliWipe, SystemPathIsRefusedUntouchedWithoutReport) {
  TempDir sys("/opt");
  if (sys.path().empty()) GTEST_SKIP() << "needs a folder in /opt: " << sys.error();
  sys.Write("victim.txt", "system-owned bytes");
  const std::string victim = sys.Join("victim.txt");
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", victim}, t.path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "wipe failed: refuse system/sensitive path without --allow-system: " + victim + "\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(t.List().empty());  // no reports folder in the working directory
  EXPECT_EQ(sys.List(), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(sys.Read("victim.txt"), "system-owned bytes");
}

TEST(LinuxCliWipe, DefaultReportFolderIsInTheWorkingDirectory) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
  t.Write("doc.txt", "hello");
  ExeResult r = RunWipewright({"wipe", "--yes", "doc.txt"}, t.path());
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  Summary s = ParseSummary(r.Out);
  EXPECT_EQ(s.report, "reports/" + s.task + ".json");
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"target_path\": \"doc.txt\","));
  EXPECT_TRUE(Has(json, "\"abs_path\": \"" + t.Join("doc.txt") + "\","));
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
}

}  // namespace
}  // namespace ww::testing
