// SPDX-License-Identifier: Apache-2.0
// Progress events of a wipe as text, so a whole sequence compares at a glance.
#pragma once

#include <string>
#include <vector>

#include "core/wipe/wipe_hooks.h"

namespace ww::testing {

// "pass 1/2 1048576/2097162 later 0" (stage, pass, bytes of the pass, later stages).
inline std::string ShowProgress(const WipeProgress& p) {
  const char* stage = p.Stage == WipeStage::Pass      ? "pass"
                      : p.Stage == WipeStage::PrePass ? "pre-pass"
                      : p.Stage == WipeStage::Verify  ? "verify"
                                                      : "block";
  return std::string(stage) + " " + std::to_string(p.Pass) + "/" + std::to_string(p.Passes) +
         " " + std::to_string(p.Done) + "/" + std::to_string(p.Size) + " later " +
         std::to_string(p.Later);
}

// A WipeHooks progress callback; `ctx` is a std::vector<std::string>.
inline void RecordProgress(void* ctx, const WipeProgress& p) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(ShowProgress(p));
}

}  // namespace ww::testing
