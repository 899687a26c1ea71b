// SPDX-License-Identifier: Apache-2.0
// The request's mode and the task's status, and their words.
#include <string_view>

#include "core/base/text.h"
#include "core/wipe/wipe.h"
#include "core/wipe/wipe_options.h"

namespace ww {

std::string_view ModeText(OverwriteMode mode) {
  // Anything other than Zero reads as "random", so a further mode would need its own case here.
  return mode == OverwriteMode::Zero ? "zero" : "random";
}

bool ParseMode(std::string_view typed, OverwriteMode* out) {
  // Trimmed and lowercased first, so " ZERO " selects Zero and blank input counts as empty, which
  // means Random.
  const std::string mode = text::ToLowerSimple(text::TrimSpace(typed));
  if (mode.empty() || mode == "random") {
    *out = OverwriteMode::Random;
  } else if (mode == "zero") {
    *out = OverwriteMode::Zero;
  } else {
    // `*out` keeps its old value here; use it only after a true result.
    return false;
  }
  return true;
}

std::string_view StatusText(TaskStatus status) {
  switch (status) {
    case TaskStatus::Running:
      return "running";
    case TaskStatus::Completed:
      return "completed";
    case TaskStatus::Partial:
      return "partial";
    case TaskStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the cases above, which then reads as a failure, not a success.
  return "failed";
}

}  // namespace ww
