// SPDX-License-Identifier: Apache-2.0
// The Linux step of making a target absolute: ".." after a link, resolved by
// the kernel.
#include <string>
#include <string_view>

#include "core/os/os.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"

namespace ww {
namespace {

// Where the last ".." element of a path ends; npos when it has none.
std::size_t EndOfLastDotDot(std::string_view path) {
  std::size_t end = std::string_view::npos;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(at, slash - at) == "..") end = slash;
    at = slash + 1;
  }
  return end;
}

}  // namespace

// Linux: ".." is the parent of the folder the kernel reached, which after a
// link is the parent of the link's target, not the folder the link sits in.
// So the path up to its last ".." is resolved by the kernel and only the
// rest is cleaned as text. `*abs` stays empty when the path has no "..".
Error ResolveParentLinks(const std::string& full, std::string* abs) {
  abs->clear();
  const std::size_t end = EndOfLastDotDot(full);
  if (end == std::string::npos) return {};
  const std::string folder = full.substr(0, end);
  const std::string rest = full.substr(end);
  os::Handle h = 0;
  if (Error e = os::Sys().OpenEntry(folder, /*follow=*/true, &h); !e.ok()) {
    // The status query of the whole path says why, as it would without "..".
    os::EntryStatus st;
    if (Error se = os::Sys().StatNoFollow(full, &st); !se.ok()) return se;
    return os::PathError("open", folder, e);
  }
  os::UniqueHandle dir(h);
  std::string where;
  if (Error e = os::Sys().FinalPath(dir.get(), &where); !e.ok() || where.empty() || where[0] != '/') {
    return PlaceUnknown(full);
  }
  *abs = CleanPosixPath(where + "/" + rest);
  return {};
}

}  // namespace ww
