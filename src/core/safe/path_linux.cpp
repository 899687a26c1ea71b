// SPDX-License-Identifier: Apache-2.0
// Lexical path handling in the POSIX manner. Pure text: nothing here looks at
// the file system, so the same rules hold in every build.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"

namespace ww {

std::string CleanPosixPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // A relative path may climb above where it starts; "/.." is "/".
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string PosixDirPart(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return "/";
  return CleanPosixPath(path.substr(0, cut));
}

std::string PosixJoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : CleanPosixPath(name);
  if (name.empty()) return CleanPosixPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPosixPath(joined);
}

// Linux names are bytes: shown as they are, and given in hex where they are
// no UTF-8.
std::string LinuxShownName(std::string_view name) { return std::string(name); }

std::string LinuxExactName(std::string_view name) {
  std::u16string units;
  if (NameUnits(name, &units)) return {};
  return text::Hex(name.data(), name.size());
}

}  // namespace ww
