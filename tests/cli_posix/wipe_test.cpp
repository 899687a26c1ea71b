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
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", "--passes", "3",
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
  CheckedReport(t, s.report, s.sha);
  EXPECT_EQ(t.List(), std::vector<std::string>{"r"});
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
  // The report folder is checked before anything changes: the file is kept.
  EXPECT_EQ(t.List(), (std::vector<std::string>{"a.bin", "reports"}));
  EXPECT_EQ(t.Read("a.bin"), "abc");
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

// A name that is not UTF-8 keeps its replacement characters in the text, and
// the report and the inspection give its exact bytes beside it.
TEST(LinuxCliWipe, NameThatIsNotUtf8IsReportedExactly) {
  TempDir t;
  WW_ASSERT_UNGUARDED(t.path());
  const std::string name = "caf\xe9 \xff.txt";  // Latin-1, as an old archive leaves it
  t.Write(name, "old bytes");
  const std::string dirHex = text::Hex(t.path().data(), t.path().size());
  const std::string nameHex = "636166e920ff2e747874";
  ExeResult i = RunWipewright({"inspect", "--json", name}, t.path());
  ASSERT_EQ(i.Status, 0) << i.Err;
  EXPECT_TRUE(Has(i.Out, "\"target_path\": \"caf\\ufffd \\ufffd.txt\",\n"
                         "  \"target_path_hex\": \"" + nameHex + "\",\n"
                         "  \"abs_path\": \"" + t.path() + "/caf\\ufffd \\ufffd.txt\",\n"
                         "  \"abs_path_hex\": \"" + dirHex + "2f" + nameHex + "\",\n"
                         "  \"size\": 9,"))
      << i.Out;
  ExeResult r = RunWipewright({"wipe", "--yes", name}, t.path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  Summary s = ParseSummary(r.Out);
  const std::string json = CheckedReport(t, s.report, s.sha);
  EXPECT_TRUE(Has(json, "\"target_path_hex\": \"" + nameHex + "\",\n"
                        "  \"abs_path\": \"" + t.path() + "/caf\\ufffd \\ufffd.txt\",\n"
                        "  \"abs_path_hex\": \"" + dirHex + "2f" + nameHex + "\",\n"
                        "  \"original_size\": 9,"))
      << json;
  EXPECT_EQ(t.List(), std::vector<std::string>{"reports"});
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
