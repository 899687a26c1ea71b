// The real wipewright.exe: standard output, standard error and the exit
// status, byte for byte, for everything that does not touch a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "core/base/text.h"
#include "core/os/os.h"
#include "support/expected_output.h"
#include "support/run_exe.h"
#include "support/word_cases.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

using Args = std::vector<std::string>;

TEST(Exe, WordsAnsweredWithoutAFile) {
  ASSERT_EQ(app::HelpText().size(), 1186u);
  for (const WordCase& c : WordCases()) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    ExeResult r = RunWipewright(c.In);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// The command word comes back in the unknown-command line, so it shows that
// every argument survives the trip through the Windows command line and the
// UTF-16 to UTF-8 conversion unchanged.
TEST(Exe, ArgumentsArriveUnchanged) {
  const std::string words[] = {
      "a b",  "\"",         "\"\"",    "a\\",  "a\\\\",       "a\\\"b", "\\\\server\\share\\",
      "\t",   "x \\\" y\\", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "-",  "%PATH%",
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w);
    ExeResult r = RunWipewright({w, "tail"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "unknown command: " + w + "\n");
  }
}

TEST(Exe, InspectOfAMissingFileFails) {
  TempDir dir;
  for (const Args& in : {Args{"inspect", "gone.bin"}, Args{"inspect", "--json", "gone.bin"}}) {
    ExeResult r = RunWipewright(in, dir.path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    // The relative name resolved against the working folder; the system's own text.
    EXPECT_EQ(r.Err, "inspect failed: CreateFile " + dir.Join("gone.bin") + ": " +
                         os::SystemMessage(ERROR_FILE_NOT_FOUND) + "\n");
  }
  EXPECT_TRUE(dir.List().empty());
}

TEST(TempDirSupport, HoldsFilesAndGoesAway) {
  std::string where;
  {
    TempDir dir;
    where = dir.path();
    dir.Write("a.bin", std::string("x\0y\r\n", 5));
    dir.MakeDir("sub\\deeper");
    dir.Write("sub\\deeper\\caf\xc3\xa9.txt", "1");
    EXPECT_EQ(dir.Read("a.bin"), std::string("x\0y\r\n", 5));
    EXPECT_TRUE(dir.Exists("sub\\deeper\\caf\xc3\xa9.txt"));
    EXPECT_FALSE(dir.Exists("nope"));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bin", "sub"}));
    EXPECT_EQ(dir.List("sub\\deeper"), (std::vector<std::string>{"caf\xc3\xa9.txt"}));
    EXPECT_NE(where.find(":\\"), std::string::npos);
  }
  TempDir other;
  EXPECT_NE(other.path(), where);
  EXPECT_EQ(GetFileAttributesW(text::Widen(where).c_str()), INVALID_FILE_ATTRIBUTES) << where;
}

}  // namespace
}  // namespace ww::testing
