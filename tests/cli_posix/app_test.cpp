// SPDX-License-Identifier: Apache-2.0
// The real Linux program where only Linux answers: a closed output pipe.
// The cases both forms answer alike are in tests/cli_shared/app_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/cli_form.h"
#include "support/run_exe.h"

namespace ww::testing {
namespace {

// A reader that has gone away makes the writes fail; the process still ends
// with its own status, as on Windows, not by SIGPIPE.
TEST_P(Exe, AClosedOutputPipeIsNotTheEndOfTheProcess) {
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

}  // namespace
}  // namespace ww::testing
