// SPDX-License-Identifier: Apache-2.0
// The real program, either form: standard output, standard error and the
// exit status, byte for byte, for everything that does not touch a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "support/cli_form.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"
#include "support/word_cases.h"

namespace ww::testing {
namespace {

using Args = std::vector<std::string>;

TEST_P(Exe, WordsAnsweredWithoutAFile) {
  ASSERT_EQ(app::HelpText().size(), 1639u);
  for (const WordCase& c : WordCases()) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    ExeResult r = RunWipewright(c.In);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// The command word comes back in the unknown-command line, so it shows that
// every argument survives the trip into the program unchanged.
TEST_P(Exe, ArgumentsArriveUnchanged) {
  for (const std::string& w : Form().Words) {
    SCOPED_TRACE(::testing::PrintToString(w));
    ExeResult r = RunWipewright({w, "tail"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "unknown command: " + w + "\n");
  }
}

TEST_P(Exe, InspectOfAMissingFileFails) {
  TempDir dir;
  for (const Args& in : {Args{"inspect", "gone.bin"}, Args{"inspect", "--json", "gone.bin"}}) {
    ExeResult r = RunWipewright(in, dir.path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    // The relative name resolved against the working folder; the system's own text.
    EXPECT_EQ(r.Err, "inspect failed: " + Form().MissingFileError(dir.Join("gone.bin")) + "\n");
  }
  EXPECT_TRUE(dir.List().empty());
}

WW_CLI_FORM_CASES(Exe);

}  // namespace
}  // namespace ww::testing
