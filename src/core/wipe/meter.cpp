// SPDX-License-Identifier: Apache-2.0
// Progress and interruption of the overwrite loops, one chunk at a time.
#include <string>

#include "core/wipe/units.h"

namespace ww {

OverwriteMeter::OverwriteMeter(const WipeHooks* hooks, std::int64_t passes,
                               std::uint64_t passSize)
    : hooks_(hooks) {
  progress_.Passes = passes;
  progress_.Size = passSize;
  if (hooks != nullptr) {
    progress_.Stage = hooks->Stage;
    progress_.Later = hooks->Later;
  }
}

void OverwriteMeter::BeginPass(std::int64_t index) {
  progress_.Pass = index + 1;
  progress_.Done = 0;
}

Error OverwriteMeter::Checkpoint() {
  if (hooks_ == nullptr || hooks_->Stop == nullptr ||
      hooks_->Stop->load(std::memory_order_relaxed) == kKeepGoing) {
    return {};
  }
  stopped_ = true;
  // The stream overwrite is the first thing a task writes (in block mode too,
  // as the pre-pass): before its first chunk nothing has changed yet.
  const bool first = progress_.Stage == WipeStage::Pass || progress_.Stage == WipeStage::PrePass;
  if (total_ == 0 && first) return InterruptedBeforeChange();
  return Error::Msg("interrupted in pass " + std::to_string(progress_.Pass) + " of " +
                    std::to_string(progress_.Passes) + " after " + std::to_string(total_) +
                    " bytes");
}

void OverwriteMeter::Wrote(std::uint64_t n) {
  total_ += n;
  progress_.Done += n;
  if (hooks_ != nullptr && hooks_->Progress != nullptr) hooks_->Progress(hooks_->Ctx, progress_);
}

bool OverwriteMeter::Hurry() const {
  return hooks_ != nullptr && hooks_->Stop != nullptr &&
         hooks_->Stop->load(std::memory_order_relaxed) == kStopNow;
}

bool OverwriteMeter::SkipFlushAfter(std::int64_t index) const {
  // The pre-pass is followed by the raw passes.
  const bool more = index + 1 < progress_.Passes || progress_.Stage == WipeStage::PrePass;
  return more && Hurry();
}

Error InterruptedBeforeChange() {
  // An application-defined code, so the task can tell this stop from a failure.
  return Error::Sys("interrupted before anything was changed", kErrInterruptedUnchanged);
}

}  // namespace ww
