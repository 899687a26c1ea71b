// SPDX-License-Identifier: Apache-2.0
// --free-space through the real program, either form: the options it cannot
// be combined with, and the refusals that a folder of the test's own meets
// (its file system is the machine's own, or under Wine the host's), each with
// nothing made and no report. Runs that fill a file system are in
// tests/medium/free_space_truth.sh, on images of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_form.h"
#include "support/expected_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

using CliFreeSpace = CliFormTest;

TEST_P(CliFreeSpace, OptionsItCannotTakeAreUsageErrors) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  const struct {
    std::vector<std::string> Args;
    std::string Other;
    const char* Usage;
  } cases[] = {
      {{"wipe", "--yes", "--free-space", "--recursive"}, "-recursive", kWipeUsage},
      {{"wipe", "--yes", "--free-space", "--block", "--ack", "JKFJM-TOSG-MDN"}, "-block", kWipeUsage},
      {{"wipe", "--yes", "--free-space", "--device", "/dev/sdb1"}, "-device", kWipeUsage},
      {{"wipe", "--yes", "--free-space", "--delete=false"}, "-delete=false", kWipeUsage},
      {{"wipe", "--free-space", "--recursive"}, "-recursive", kWipeUsage},
      {{"inspect", "--free-space", "--recursive"}, "-recursive", kInspectUsage},
      {{"inspect", "--json", "--free-space", "--recursive"}, "-recursive", kInspectUsage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.Args;
    args.push_back(t.path());
    SCOPED_TRACE(::testing::PrintToString(args));
    ExeResult r = RunWipewright(args, t.path());
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "flag -free-space cannot be used with " + c.Other + "\n" + c.Usage);
    EXPECT_TRUE(t.List().empty());
  }
}

TEST_P(CliFreeSpace, AFileIsRefusedWithNothingChanged) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  t.Write("notes.txt", "my notes");
  const std::string file = t.Join("notes.txt");
  for (const std::string& command : {std::string("wipe"), std::string("inspect")}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--free-space"};
    if (command == "wipe") args.push_back("--yes");
    args.push_back(file);
    ExeResult r = RunWipewright(args, t.path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, command + " failed: refuse free-space run of " + file + ": it is not a folder\n");
  }
  EXPECT_EQ(t.List(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(t.Read("notes.txt"), "my notes");
}

// The tests' own folder lies on the machine's disk (or, under Wine, on a
// drive that is the host's own file system): never filled, --yes or not, and
// the dry run refuses it alike.
TEST_P(CliFreeSpace, TheMachinesOwnDiskIsRefused) {
  TempDir t;
  WW_ASSERT_USABLE_FOLDER(t.path());
  const std::string reports = t.Join("reports");
  const std::vector<std::vector<std::string>> runs = {
      {"wipe", "--yes", "--free-space", "--report-dir", reports, t.path()},
      {"wipe", "--free-space", "--report-dir", reports, t.path()},
      {"inspect", "--free-space", "--json", t.path()},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExeResult r = RunWipewright(args, t.path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    const std::string prefix = args[0] + " failed: refuse free-space run of " + t.path();
    EXPECT_EQ(r.Err.rfind(prefix, 0), 0u) << r.Err;
    EXPECT_EQ(r.Err.back(), '\n');
  }
  EXPECT_TRUE(t.List().empty());
}

WW_CLI_FORM_CASES(CliFreeSpace);

}  // namespace
}  // namespace ww::testing
