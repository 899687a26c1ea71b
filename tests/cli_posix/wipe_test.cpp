// SPDX-License-Identifier: Apache-2.0
// Real wipes by the real Linux program that only Linux answers: links, and
// names that are not UTF-8. The cases both forms answer alike are in
// tests/cli_shared/wipe_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/base/text.h"
#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST_P(CliWipe, LinksAreRefusedUntouchedWithoutReport) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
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

// A name that is not UTF-8 keeps its replacement characters in the text, and
// the report and the inspection give its exact bytes beside it.
TEST_P(CliWipe, NameThatIsNotUtf8IsReportedExactly) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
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

}  // namespace
}  // namespace ww::testing
