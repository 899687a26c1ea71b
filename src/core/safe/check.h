// SPDX-License-Identifier: Apache-2.0
// The checks every target goes through before anything looks at its data:
// the path made absolute, the guard on its text, the binding to the file,
// and what may not be wiped. The wipe and the inspection run the same
// steps in the same order; the wipe refuses where the inspection warns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/safe/binding.h"
#include "core/safe/status.h"

namespace ww {

enum class TargetUse {
  // Refuses, unless allowSystem, a file with more than one name and storage
  // that does not overwrite in place.
  Wipe,
  // Refuses nothing past the guard: those become warnings.
  Inspect,
};

// NormalizeTarget, then CheckNormalized.
Error CheckTarget(std::string_view path, bool allowSystem, TargetUse use, CheckedTarget* out);
// For an absolute path already normalised with its status: GuardTarget,
// BindTarget, and for a wipe the refusals.
Error CheckNormalized(std::string_view absPath, const FileStatus& status, bool allowSystem,
                      TargetUse use, CheckedTarget* out);
// The warnings of a checked target: its other names, then its storage.
std::vector<std::string> TargetWarnings(const CheckedTarget& t);

}  // namespace ww
