// The inspect command of the real program, either form, on targets it
// refuses and on files in protected folders: only the error, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_form.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

// Inspect refuses `path` as text and as JSON with exactly `err`, and prints nothing else.
void ExpectRefused(const std::string& path, const std::string& err) {
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"inspect"};
    if (json) args.push_back("--json");
    args.push_back(path);
    ExeResult r = RunWipewright(args);
    EXPECT_EQ(r.Out, "") << path;
    EXPECT_EQ(r.Status, 1) << path;
    EXPECT_EQ(r.Err, err) << path;
  }
}

// With --allow-system the file of `size` bytes is listed.
void ExpectListedWhenAllowed(const std::string& path, const std::string& platform, int size) {
  ExeResult r = RunWipewright({"inspect", "--allow-system", path});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("Target: " + path + "\nPlatform: " + platform + "\nSize: " +
                            std::to_string(size) + " bytes\n",
                        0),
            0u)
      << r.Out;
  EXPECT_EQ(r.Status, 0);
}

TEST_P(InspectCli, RefusedTargetsPrintOnlyTheError) {
  std::vector<RefusedTarget> cases = {
      {dir_.Join("missing.bin"),
       "inspect failed: " + Form().MissingFileError(dir_.Join("missing.bin")) + "\n"}};
  for (RefusedTarget& c : Form().PlantRefusedTargets(dir_)) cases.push_back(std::move(c));
  for (const RefusedTarget& c : cases) ExpectRefused(c.Path, c.Err);
}

TEST_P(InspectCli, AllowSystemInspectsAnAppDataFile) {
  const std::string rel = Form().AppDataFolder + Form().Sep + "x.txt";
  dir_.MakeDir(Form().AppDataFolder);
  dir_.Write(rel, "xyz");
  ExpectListedWhenAllowed(dir_.Join(rel), Form().Platform, 3);
}

// A file of the test's own in a folder it made inside a protected folder,
// never a real system file: inspect refuses it, as text and as JSON, and
// with --allow-system lists it, and the file is left as it was.
TEST_P(InspectCliSystem, FileInAProtectedFolderIsRefusedUnlessAllowed) {
  TempDir sys(Form().ProtectedParent());
  if (sys.path().empty()) {
    GTEST_SKIP() << "needs a folder in " << Form().ProtectedName << ": " << sys.error();
  }
  sys.Write("victim.txt", "v");
  const std::string victim = sys.Join("victim.txt");
  ExpectRefused(victim,
                "inspect failed: refuse system/sensitive path without --allow-system: " + victim + "\n");
  ExpectListedWhenAllowed(victim, Form().Platform, 1);
  EXPECT_EQ(sys.Read("victim.txt"), "v");
}

WW_CLI_FORM_CASES(InspectCli);
WW_CLI_FORM_CASES(InspectCliSystem);

}  // namespace
}  // namespace ww::testing
