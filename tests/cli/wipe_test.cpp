// SPDX-License-Identifier: Apache-2.0
// Real wipes by the real wipewright.exe that only Windows answers: a file
// another process holds open without sharing. The cases both forms answer
// alike are in tests/cli_shared/wipe_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST_P(CliWipe, FileHeldOpenWithoutSharingFailsWithASavedReport) {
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
  EXPECT_NE(json.find("\"errors\": [\n    \"" + JsonEscaped(message) + "\"\n  ]"),
            std::string::npos)
      << json;
  EXPECT_EQ(t.Read("held.bin"), "still here");
}

}  // namespace
}  // namespace ww::testing
