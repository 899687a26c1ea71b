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
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

using Args = std::vector<std::string>;

TEST(Exe, WordsAnsweredWithoutAFile) {
  const std::string help(app::HelpText());
  ASSERT_EQ(help.size(), 1111u);
  const struct {
    Args In;
    int Status;
    std::string Out;
    std::string Err;
  } cases[] = {
      {{}, 2, help, ""},
      {{"-h"}, 0, help, ""},
      {{"help"}, 0, help, ""},
      {{"--help"}, 0, help, ""},
      {{"version", "more"}, 0, "Wipewright 0.1.0 By Tallowick\n", ""},
      {{"--version"}, 2, help, "unknown command: --version\n"},
      {{"HELP"}, 2, help, "unknown command: HELP\n"},
      {{"--yes", "wipe"}, 2, help, "unknown command: --yes\n"},
      {{""}, 2, help, "unknown command: \n"},
      {{"inspect", "-h"}, 0, "", kInspectUsage},
      {{"inspect", "-help", "x"}, 0, "", kInspectUsage},
      {{"inspect"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "x", "--json"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "--yes", "x"}, 2, "",
       std::string("flag provided but not defined: -yes\n") + kInspectUsage},
      {{"wipe", "--h"}, 0, "", kWipeUsage},
      {{"wipe", "--yes"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--yes", "--block", "a", "b"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--passes=3.0", "x"}, 2, "",
       std::string("invalid value \"3.0\" for flag -passes: parse error\n") + kWipeUsage},
      {{"wipe", "--passes=0x8000000000000000", "x"}, 2, "",
       std::string("invalid value \"0x8000000000000000\" for flag -passes: value out of range\n") +
           kWipeUsage},
      {{"wipe", "--yes=yes", "x"}, 2, "",
       std::string("invalid boolean value \"yes\" for -yes: parse error\n") + kWipeUsage},
      {{"wipe", "--ack"}, 2, "", std::string("flag needs an argument: -ack\n") + kWipeUsage},
      {{"wipe", "---yes", "x"}, 2, "", std::string("bad flag syntax: ---yes\n") + kWipeUsage},
      {{"wipe", "--yes", "--block", "--ack", "jkfjm-tosg-mdn", "x"}, 2, kBlockWarning,
       "block mode requires --ack JKFJM-TOSG-MDN\n"},
  };
  for (const auto& c : cases) {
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
