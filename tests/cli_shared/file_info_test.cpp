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

TEST_P(InspectCli, RefusedTargetsPrintOnlyTheError) {
  std::vector<RefusedTarget> cases = {
      {dir_.Join("missing.bin"),
       "inspect failed: " + Form().MissingFileError(dir_.Join("missing.bin")) + "\n"}};
  for (RefusedTarget& c : Form().PlantRefusedTargets(dir_)) cases.push_back(std::move(c));
  for (const RefusedTarget& c : cases) {
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"inspect"};
      if (json) args.push_back("--json");
      args.push_back(c.Path);
      ExeResult r = RunWipewright(args);
      EXPECT_EQ(r.Out, "") << c.Path;
      EXPECT_EQ(r.Status, 1) << c.Path;
      EXPECT_EQ(r.Err, c.Err) << c.Path;
    }
  }
}

TEST_P(InspectCli, AllowSystemInspectsAnAppDataFile) {
  const std::string rel = Form().AppDataFolder + Form().Sep + "x.txt";
  dir_.MakeDir(Form().AppDataFolder);
  dir_.Write(rel, "xyz");
  const std::string file = dir_.Join(rel);
  ExeResult r = RunWipewright({"inspect", "--allow-system", file});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("Target: " + file + "\nPlatform: " + Form().Platform + "\nSize: 3 bytes\n", 0),
            0u)
      << r.Out;
  EXPECT_EQ(r.Status, 0);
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
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"inspect"};
    if (json) args.push_back("--json");
    args.push_back(victim);
    ExeResult r = RunWipewright(args);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err,
              "inspect failed: refuse system/sensitive path without --allow-system: " + victim + "\n");
    EXPECT_EQ(r.Status, 1);
  }
  ExeResult r = RunWipewright({"inspect", "--allow-system", victim});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("Target: " + victim + "\nPlatform: " + Form().Platform + "\nSize: 1 bytes\n", 0),
            0u)
      << r.Out;
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(sys.Read("victim.txt"), "v");
}

WW_CLI_FORM_CASES(InspectCli);
WW_CLI_FORM_CASES(InspectCliSystem);

}  // namespace
}  // namespace ww::testing
