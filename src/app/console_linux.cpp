// SPDX-License-Identifier: Apache-2.0
#include "app/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "app/interrupt.h"

namespace ww::app {
namespace {

// Bytes out exactly as given: a terminal takes UTF-8 as it is.
void Write(void* ctx, std::string_view bytes) {
  const int fd = *static_cast<const int*>(ctx);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors on the standard streams are not examined
    done += static_cast<std::size_t>(n);
  }
}

// A terminal that cannot tell its size (a serial line, a window not sized
// yet) gets the classic 80 columns rather than no progress at all.
int ErrConsoleWidth() {
  if (!isatty(STDERR_FILENO)) return 0;
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

std::int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Made before any handler is installed and never destroyed: a signal may
// arrive while the main thread ends the process.
StopSignal* g_signal = nullptr;

// Async-signal-safe: one store to the lock-free flag (StopSignal::Handle for
// these two events does nothing else); errno is kept for the code the signal
// interrupted.
extern "C" void OnSignal(int sig) {
  const int saved = errno;
  g_signal->Handle(sig == SIGHUP ? StopSignal::Event::Hangup : StopSignal::Event::Interrupt);
  errno = saved;
}

// Ctrl+C (SIGINT) and SIGTERM ask the task to stop; SIGHUP, the terminal gone,
// asks for the hurried stop that saves the report first, as a closing console
// does on Windows. Nothing ends the process when the handler returns, so the
// main thread finishes the task and its report in its own time. A signal
// that the process was started with ignored stays ignored: `nohup` means the
// wipe is to outlive the terminal, and a background job of a shell without
// job control is not for Ctrl+C.
const std::atomic<int>* CatchInterrupts() {
  static const std::atomic<int>* flag = [] {
    g_signal = new StopSignal;
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now {};
      if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
      (void)sigaction(sig, &sa, nullptr);
    }
    return g_signal->Flag();
  }();
  return flag;
}

void TaskOver() {
  if (g_signal != nullptr) g_signal->TaskOver();
}

}  // namespace

Streams ProcessStreams() {
  static int out = STDOUT_FILENO;
  static int err = STDERR_FILENO;
  static const Interactive session{&ErrConsoleWidth, &MonotonicNanos, &CatchInterrupts,
                                   &TaskOver};
  return Streams{Output{&Write, &out}, Output{&Write, &err}, &session};
}

}  // namespace ww::app
