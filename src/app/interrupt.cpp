// SPDX-License-Identifier: Apache-2.0
#include "app/interrupt.h"

namespace ww::app {

void StopSignal::Handle(Event e) {
  if (e == Event::Interrupt) {
    // Never weakens a stop that is already more urgent.
    int expected = kKeepGoing;
    flag_.compare_exchange_strong(expected, kStopRequested);
    return;
  }
  if (e == Event::Hangup) {
    flag_.store(kStopNow);
    return;
  }
  flag_.store(kStopNow);
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return over_; });
}

void StopSignal::TaskOver() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    over_ = true;
  }
  cv_.notify_all();
}

}  // namespace ww::app
