// SPDX-License-Identifier: Apache-2.0
// From the user's path to the absolute path and status of a regular file.
#include "core/safe/target.h"

#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"
#include "core/safe/status.h"

namespace ww {

Error NormalizeTarget(std::string_view path, std::string* absPath, FileStatus* status) {
  absPath->clear();
  *status = FileStatus{};

  if (text::TrimSpace(path).empty()) return Error::Msg("empty target path");

  // The path goes on exactly as typed: only the system's own rules decide
  // what surrounding blanks become.
  std::string full;
  if (Error e = os::Sys().FullPath(std::string(path), &full); !e.ok()) return e;
  std::string abs;
  if (Error e = TargetRulesInForce().Resolve(full, &abs); !e.ok()) return e;
  if (abs.empty()) abs = SysCleanPath(full);

  // The entry itself first, so a link is refused before its target is looked at.
  os::EntryStatus entry;
  if (Error e = os::Sys().StatNoFollow(abs, &entry); !e.ok()) return e;
  if (FileStatusFromEntry(entry).Mode & kModeSymlink) {
    return Error::Msg("refuse to operate on symlink/reparse point");
  }

  os::EntryStatus followed;
  if (Error e = os::Sys().StatFollow(abs, &followed); !e.ok()) return e;
  FileStatus st = FileStatusFromEntry(followed);
  if (st.Mode & kModeType) return Error::Msg("target is not a regular file: " + ModeString(st.Mode));

  *absPath = std::move(abs);
  *status = st;
  return {};
}

}  // namespace ww
