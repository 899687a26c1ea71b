// The real Linux program: standard output, standard error and the exit
// status, byte for byte, for everything that does not touch a file. The
// expected texts are the Windows form's, shared with its tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "cli_posix/cli_posix.h"
#include "support/expected_output.h"
#include "support/run_exe.h"
#include "support/word_cases.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

using Args = std::vector<std::string>;

TEST(LinuxExe, WordsAnsweredWithoutAFile) {
  for (const WordCase& c : WordCases()) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    ExeResult r = RunWipewright(c.In);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// Arguments are bytes here: they arrive as given, even where they are not
// UTF-8, and are written back unchanged.
TEST(LinuxExe, ArgumentsArriveUnchanged) {
  const std::string words[] = {
      "a b", "\"", "a\\", "\\\\server\\share\\", "\t", "x \\\" y\\",
      "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "-", "$PATH", "\xff\xfe", "line\nbreak",
  };
  for (const auto& w : words) {
    SCOPED_TRACE(::testing::PrintToString(w));
    ExeResult r = RunWipewright({w, "tail"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "unknown command: " + w + "\n");
  }
}

// A reader that has gone away makes the writes fail; the process still ends
// with its own status, as on Windows, not by SIGPIPE.
TEST(LinuxExe, AClosedOutputPipeIsNotTheEndOfTheProcess) {
  const std::string exe = WipewrightPath();
  ASSERT_FALSE(exe.empty());
  for (const char* word : {"version", "help"}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody will read
    const pid_t pid = fork();
    if (pid == 0) {
      const int nul = open("/dev/null", O_WRONLY);
      if (dup2(fds[1], 1) < 0 || dup2(nul, 2) < 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), word, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << word << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << word;
  }
}

TEST(LinuxExe, InspectOfAMissingFileFails) {
  TempDir dir;
  for (const Args& in : {Args{"inspect", "gone.bin"}, Args{"inspect", "--json", "gone.bin"}}) {
    ExeResult r = RunWipewright(in, dir.path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    // The relative name resolved against the working folder; strerror's text.
    EXPECT_EQ(r.Err, "inspect failed: lstat " + dir.Join("gone.bin") +
                         ": No such file or directory\n");
  }
  EXPECT_TRUE(dir.List().empty());
}

}  // namespace
}  // namespace ww::testing
