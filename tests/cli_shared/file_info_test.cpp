// SPDX-License-Identifier: Apache-2.0
// The inspect command of the real program, either form, on targets it
// refuses and on files in protected folders: only the error, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {

// What differs between the forms, defined in each form's own file_info_test.cpp:
// the listing this machine must give for `abs` (of `size` bytes), and making,
// writing and missing a file past the classic 260 characters.
void ExpectListing(const ExeResult& r, const std::string& abs, std::size_t size);
void MakeLongFolder(const TempDir& dir, const std::string& rel);
void WriteLongFile(const TempDir& dir, const std::string& rel, const std::string& bytes);
bool LongFileGone(const TempDir& dir, const std::string& rel);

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

TEST_P(InspectCli, TextListing) {
  const std::string abs = dir_.Join("a.txt");
  ExpectListing(RunWipewright({"inspect", abs}), abs, 5);
}

// Paths past the classic 260 characters, typed absolute and relative, and a
// name of 255 characters: listed exactly, then wiped.
TEST_P(InspectCli, LongPathsAndLongNames) {
  const std::string d1(100, 'd'), d2(100, 'e');
  MakeLongFolder(dir_, d1);
  MakeLongFolder(dir_, d1 + Form().Sep + d2);
  const std::string rel = d1 + Form().Sep + d2 + Form().Sep + std::string(251, 'n') + ".txt";
  const std::string abs = dir_.Join(rel);
  ASSERT_GT(abs.size(), 460u);
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    const std::string typed = relative ? rel : abs;
    const std::string cwd = relative ? dir_.path() : "";
    WriteLongFile(dir_, rel, "long");
    ExpectListing(RunWipewright({"inspect", typed}, cwd), abs, 4);
    ExeResult w = RunWipewright({"wipe", "--yes", "--report-dir", dir_.Join("r"), typed}, cwd);
    EXPECT_EQ(w.Err, "");
    ASSERT_EQ(w.Status, 0) << w.Out;
    Summary s = ParseSummary(w.Out);
    EXPECT_EQ(s.status, "completed");
    EXPECT_EQ(s.bytes, "4");
    EXPECT_EQ(s.deleted, "true");
    const std::string json = CheckedReport(dir_, s.report, s.sha);
    EXPECT_TRUE(Has(json, "\"target_path\": \"" + JsonEscaped(typed) + "\","));
    EXPECT_TRUE(Has(json, "\"abs_path\": \"" + JsonEscaped(abs) + "\","));
    EXPECT_TRUE(LongFileGone(dir_, rel));
  }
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
