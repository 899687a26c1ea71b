// SPDX-License-Identifier: Apache-2.0
// The one choice of the target rules, and what the rule files share.
#include "core/safe/rules.h"

#include <string>
#include <string_view>

#include "core/os/os.h"
#include "core/os/platform.h"
#include "core/safe/status.h"
#include "core/safe/path.h"
#include "core/safe/guard.h"

namespace ww {

const TargetRules& TargetRulesInForce() {
  return LinuxForm() ? kLinuxTargetRules : kWindowsTargetRules;
}

bool IdentityOf(const std::string& path, os::FileIdentity* out) {
  os::Handle h = 0;
  if (!os::Sys().OpenEntry(path, /*follow=*/true, &h).ok()) return false;
  os::UniqueHandle entry(h);
  return os::Sys().Identify(entry.get(), out).ok();
}

Error Changed(const std::string& path) {
  return Error::Msg("target changed after it was checked: " + os::Shown(path));
}

bool StillRegular(const os::FileIdentity& id, bool posix) {
  os::EntryStatus seen;
  seen.Posix = posix;
  seen.PosixMode = id.PosixMode;
  seen.Attributes = id.Attributes;
  seen.ReparseTag = id.ReparseTag;
  return (FileStatusFromEntry(seen).Mode & kModeType) == 0;
}

Error PlaceUnknown(std::string_view shownPath) {
  return Error::Msg("cannot determine where the target is: " + os::Shown(shownPath));
}

Error FinalPathOf(os::Handle entry, std::string_view shownPath, std::string* out) {
  if (!os::Sys().FinalPath(entry, out).ok() || out->empty()) return PlaceUnknown(shownPath);
  return {};
}

std::string SysCleanPath(std::string_view path) { return TargetRulesInForce().Clean(path); }

std::string SysDirPart(std::string_view path) { return TargetRulesInForce().DirPart(path); }

std::string SysJoinPath(std::string_view dir, std::string_view name) {
  return TargetRulesInForce().Join(dir, name);
}

Error GuardTarget(std::string_view path, bool allowSystem) {
  return TargetRulesInForce().Guard(path, allowSystem);
}

}  // namespace ww
