// SPDX-License-Identifier: Apache-2.0
// The stop flag that a wipe's loops watch, and the console control handler's
// side of it. The handler runs on a thread of its own, while the task runs on
// the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/wipe/wipe_hooks.h"

namespace ww::app {

class StopSignal {
 public:
  enum class Event {
    Interrupt,  // Ctrl+C, Ctrl+Break
    Close,      // the console window is closing
    Hangup,     // the terminal is gone (SIGHUP)
  };

  const std::atomic<int>* Flag() const { return &flag_; }

  // Called by the control handler. An interrupt asks for a stop and returns at
  // once: the task stops at its next chunk boundary and reports. On a close
  // Windows ends the process when the handler returns (and a few seconds after
  // the event in any case), so this asks for a stop that skips the flush and
  // returns only once the task is over and its report saved. A hang-up asks
  // for the same hurried stop but returns at once: it comes from a signal
  // handler, which must not wait, and returning does not end the process.
  // Interrupt and Hangup touch nothing but the lock-free flag, so a signal
  // handler may report them.
  void Handle(Event e);

  // The task has ended (its report saved, or none due): a handler waiting in
  // Handle may let the process end.
  void TaskOver();

 private:
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> flag_{kKeepGoing};
  std::mutex mu_;
  std::condition_variable cv_;
  bool over_ = false;
};

}  // namespace ww::app
