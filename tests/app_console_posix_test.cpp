// SPDX-License-Identifier: Apache-2.0
// The process's own session on Linux: the bytes its streams write, the width
// it reads from a terminal on standard error, and the signals that stop a
// wipe. The tmux and signal runs in tests/cli/ show the same from outside.
#include <gtest/gtest.h>

#ifdef __linux__

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "app/console.h"
#include "core/wipe/wipe_hooks.h"

namespace ww::app {
namespace {

// Puts `fd` in place of standard descriptor `target` for the scope.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirect() {
    dup2(saved_, target_);
    close(saved_);
  }

 private:
  int target_;
  int saved_;
};

TEST(ProcessStreams, BytesGoOutExactly) {
  const Streams io = ProcessStreams();
  const std::string bytes("a\r\nb\0c\xff\n", 8);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Redirect out(STDOUT_FILENO, fds[1]);
    io.Out(bytes);
    io.Out("");
  }
  {
    Redirect err(STDERR_FILENO, fds[1]);
    io.Err("to stderr\n");
  }
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, bytes + "to stderr\n");
}

TEST(ProcessStreams, WidthOnlyWhenStandardErrorIsATerminal) {
  const Streams io = ProcessStreams();
  ASSERT_NE(io.Session, nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Redirect err(STDERR_FILENO, fds[1]);
    EXPECT_EQ(io.Session->ErrConsoleWidth(), 0);  // a pipe: no progress line
  }
  close(fds[0]);
  close(fds[1]);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal to stand for a console";
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    Redirect err(STDERR_FILENO, slave);
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 123;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(io.Session->ErrConsoleWidth(), 123);
    ws.ws_col = 0;  // a terminal that does not know its size
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(io.Session->ErrConsoleWidth(), 80);
  }
  close(slave);
  close(master);

  const std::int64_t a = io.Session->MonotonicNanos();
  EXPECT_GE(io.Session->MonotonicNanos(), a);
}

// One test: the stop flag and the handlers belong to the whole process.
TEST(ProcessSession, SignalsSetTheStopFlagAndTheProcessLivesOn) {
  const Streams io = ProcessStreams();
  ASSERT_NE(io.Session, nullptr);
  // As a program started from a terminal has them (a test runner may pass
  // some on ignored, and an ignored signal is left so).
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  struct sigaction sa {};
  const std::atomic<int>* stop = io.Session->CatchInterrupts();
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(io.Session->CatchInterrupts(), stop);  // one flag, however often asked
  EXPECT_EQ(stop->load(), kKeepGoing);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
    EXPECT_NE(sa.sa_handler, SIG_DFL) << sig;
    EXPECT_NE(sa.sa_handler, SIG_IGN) << sig;
    EXPECT_TRUE(sa.sa_flags & SA_RESTART) << sig;
  }

  ASSERT_EQ(raise(SIGINT), 0);  // Ctrl+C asks
  EXPECT_EQ(stop->load(), kStopRequested);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(stop->load(), kStopRequested);
  ASSERT_EQ(raise(SIGHUP), 0);  // the terminal is gone: the hurried stop, at once
  EXPECT_EQ(stop->load(), kStopNow);
  ASSERT_EQ(raise(SIGINT), 0);  // never softened
  EXPECT_EQ(stop->load(), kStopNow);
  io.Session->TaskOver();
}

}  // namespace
}  // namespace ww::app

#else

TEST(ProcessSessionPosix, OnlyOnLinux) { GTEST_SKIP() << "the Linux console exists only on Linux"; }

#endif
