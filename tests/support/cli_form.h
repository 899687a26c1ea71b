// SPDX-License-Identifier: Apache-2.0
// The form of the program a command-line test binary starts (wipewright.exe
// under Wine or on Windows; the Linux program elsewhere), described once, so
// that the cases both forms answer alike are written once in tests/cli_shared/
// and each form supplies its own paths, system texts and expected bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ww::testing {

// A target inspect refuses, and the exact error it prints.
struct RefusedTarget {
  std::string Path;
  std::string Err;
};

struct CliForm {
  // The test name's suffix: "Windows" or "Linux".
  std::string Name;
  // "platform" of the listings and reports.
  std::string Platform;
  // The path separator, as the program writes paths.
  std::string Sep;
  // "source" of a read-back: under Wine no read gets past Linux's page cache
  // ("cached"); the Linux program reads past it ("direct").
  std::string VerifySource;
  // The first failing call of an inspection of a missing file, with the
  // system's own text: "CreateFile PATH: ..." or "lstat PATH: ...".
  std::string (*MissingFileError)(const std::string& abs);
  // The system's text for a folder name taken by a file.
  std::string NotAFolder;
  // A protected folder where a test may make a folder of its own, and how the
  // skip message names it.
  std::string (*ProtectedParent)();
  std::string ProtectedName;
  // Command words that must come back unchanged in the unknown-command line.
  std::vector<std::string> Words;
  // Whether the tests' folder lies where the guard lets a user's files be.
  bool (*UsableFolder)(const std::string& dir);
  // Further checks of a wipe's report file after a plain stream wipe; the
  // JSON members that report must hold and must not.
  void (*CheckSavedReport)(const std::string& path);
  std::vector<std::string> StreamReportHas;
  std::vector<std::string> StreamReportLacks;
  // The folder of the inspection cases checked, and "a.txt" ("hello") planted in it.
  void (*PrepareInspectFolder)(const TempDir& dir);
  // Targets of the form's own that inspect refuses, planted in `dir`.
  std::vector<RefusedTarget> (*PlantRefusedTargets)(const TempDir& dir);
  // An application-data folder, relative to the test's folder.
  std::string AppDataFolder;
};

// Names the form where GoogleTest shows a case's parameter.
inline void PrintTo(const CliForm* form, std::ostream* os) { *os << form->Name; }

// The form this binary tests.
const CliForm& ThisForm();

// The fixture of every shared case: the form is its parameter.
class CliFormTest : public ::testing::TestWithParam<const CliForm*> {
 protected:
  const CliForm& Form() const { return *GetParam(); }
  // `path` with '/' as the form's separator.
  std::string Native(std::string path) const {
    if (Form().Sep != "/") {
      for (char& c : path) {
        if (c == '/') c = Form().Sep[0];
      }
    }
    return path;
  }
};

inline std::string FormName(const ::testing::TestParamInfo<const CliForm*>& info) {
  return info.param->Name;
}

// The tests' folders must lie where the guard lets a user's files be (not
// under /dev/shm, say, or /var/lib): TMPDIR chooses them.
#define WW_ASSERT_USABLE_FOLDER(dir)                                                   \
  ASSERT_TRUE(Form().UsableFolder(dir))                                                \
      << "the tests' folder " << (dir) << " lies in a protected place; set TMPDIR elsewhere"

// The inspection cases: a folder of the test's own holding "a.txt".
class InspectCliTest : public CliFormTest {
 protected:
  void SetUp() override {
    WW_ASSERT_USABLE_FOLDER(dir_.path());
    ASSERT_NO_FATAL_FAILURE(Form().PrepareInspectFolder(dir_));
  }
  TempDir dir_;
};

// The suites of the shared cases; a form's own file may add cases to them.
using Exe = CliFormTest;
using CliWipe = CliFormTest;
using CliTree = CliFormTest;
using InspectCli = InspectCliTest;
using InspectCliSystem = CliFormTest;

// Runs a suite's cases (shared and the form's own) for this binary's form.
#define WW_CLI_FORM_CASES(suite) \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(&::ww::testing::ThisForm()), \
                           ::ww::testing::FormName)

}  // namespace ww::testing
