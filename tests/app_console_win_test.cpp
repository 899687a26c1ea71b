// SPDX-License-Identifier: Apache-2.0
// The process's own console session (Win32): the control handler it installs
// and the width it reports for standard error, which under the test runner is
// a pipe. The Wine and tmux runs in tests/cli/ show the same on a real console.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/console.h"
#include "core/wipe/wipe_hooks.h"

namespace ww::app {
namespace {

// One test: the stop flag and the handler belong to the whole process.
TEST(ProcessConsole, ControlEventsAndTheHandshakeWithTheTask) {
  const Streams io = ProcessStreams();
  ASSERT_NE(io.Session, nullptr);
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    EXPECT_EQ(io.Session->ErrConsoleWidth(), 0);  // a pipe or a file: no progress line
  }
  const std::atomic<int>* stop = io.Session->CatchInterrupts();
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(io.Session->CatchInterrupts(), stop);  // one flag, however often asked
  EXPECT_EQ(stop->load(), kKeepGoing);

  // Events the program does not take over stay the system's.
  EXPECT_EQ(ConsoleControlHandler(CTRL_LOGOFF_EVENT), FALSE);
  EXPECT_EQ(ConsoleControlHandler(CTRL_SHUTDOWN_EVENT), FALSE);
  EXPECT_EQ(stop->load(), kKeepGoing);

  EXPECT_EQ(ConsoleControlHandler(CTRL_BREAK_EVENT), TRUE);
  EXPECT_EQ(stop->load(), kStopRequested);
  EXPECT_EQ(ConsoleControlHandler(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(stop->load(), kStopRequested);

  // The close: Windows ends the process once the handler returns, so it must
  // wait for the task to be over.
  std::atomic<bool> returned{false};
  std::thread handler([&] {
    EXPECT_EQ(ConsoleControlHandler(CTRL_CLOSE_EVENT), TRUE);
    returned = true;
  });
  while (stop->load() != kStopNow) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  io.Session->TaskOver();
  handler.join();
  EXPECT_TRUE(returned.load());

  // A free-space run takes the end of the session as a close.
  ASSERT_NE(io.Session->TakeSessionEnd, nullptr);
  io.Session->TakeSessionEnd();
  EXPECT_EQ(ConsoleControlHandler(CTRL_LOGOFF_EVENT), TRUE);
  EXPECT_EQ(ConsoleControlHandler(CTRL_SHUTDOWN_EVENT), TRUE);
  EXPECT_EQ(stop->load(), kStopNow);
}

}  // namespace
}  // namespace ww::app

#endif  // _WIN32
