// SPDX-License-Identifier: Apache-2.0
// Where the front end writes, and what it needs of the process beyond that:
// the parts of a command's surroundings that the commands, the progress line
// and the process's console all share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace ww::app {

// Where the front end writes: standard output and standard error, or a test's buffers.
struct Output {
  void (*Write)(void* ctx, std::string_view bytes);
  void* Ctx;
  void operator()(std::string_view bytes) const { Write(Ctx, bytes); }
};

// What the wipe command needs of the process beyond its two streams: the
// console behind standard error, for the progress line, and the interruption
// handler. Null members (or no Interactive at all) mean neither.
struct Interactive {
  // Columns of the console standard error shows on, asked afresh for each
  // update; 0 when standard error is not an interactive console (a pipe, a file).
  int (*ErrConsoleWidth)();
  // A monotonic clock in nanoseconds: the pace and the rate of the updates.
  std::int64_t (*MonotonicNanos)();
  // Installs the handler of Ctrl+C, Ctrl+Break and the console's close event
  // and returns the stop flag it sets.
  const std::atomic<int>* (*CatchInterrupts)();
  // The task is over and its report saved: a handler holding the process
  // (a closing console) may let it end.
  void (*TaskOver)();
  // From now on the end of the session (Windows logoff and shutdown) stops
  // the task as a closing console does (a free-space run); may be null.
  void (*TakeSessionEnd)() = nullptr;
};

struct Streams {
  Output Out;
  Output Err;
  const Interactive* Session = nullptr;
};

}  // namespace ww::app
