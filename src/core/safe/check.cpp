// SPDX-License-Identifier: Apache-2.0
// The checks of one target, shared by the wipe and the inspection.
#include "core/safe/check.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/safe/guard.h"
#include "core/safe/target.h"
#include "core/safe/status.h"
#include "core/safe/binding.h"

namespace ww {
namespace {

// What a wipe may not touch without --allow-system.
Error RefuseForWipe(const CheckedTarget& t, bool allowSystem) {
  // The other names of the file keep it after this one is removed, and one of
  // them may be a protected file.
  if (t.Identity.Links > 1 && !allowSystem) {
    return Error::Msg("refuse file with " + std::to_string(t.Identity.Links) +
                      " hard links without --allow-system: " + os::Shown(t.AbsPath));
  }
  return CheckStorage(t, allowSystem);
}

}  // namespace

Error CheckTarget(std::string_view path, bool allowSystem, TargetUse use, CheckedTarget* out) {
  *out = CheckedTarget{};
  std::string abs;
  FileStatus status;
  if (Error e = NormalizeTarget(path, &abs, &status); !e.ok()) return e;
  return CheckNormalized(abs, status, allowSystem, use, out);
}

Error CheckNormalized(std::string_view absPath, const FileStatus& status, bool allowSystem,
                      TargetUse use, CheckedTarget* out) {
  *out = CheckedTarget{};
  if (Error e = GuardTarget(absPath, allowSystem); !e.ok()) return e;
  if (Error e = BindTarget(absPath, status, allowSystem, out); !e.ok()) return e;
  if (use == TargetUse::Wipe) return RefuseForWipe(*out, allowSystem);
  return {};
}

std::vector<std::string> TargetWarnings(const CheckedTarget& t) {
  std::vector<std::string> out;
  if (t.Identity.Links > 1) out.push_back(HardLinkWarning(t.Identity.Links));
  for (std::string& w : StorageWarnings(t)) out.push_back(std::move(w));
  return out;
}

}  // namespace ww
