// SPDX-License-Identifier: Apache-2.0
// The Windows form of the system path guard.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/guard.h"
#include "core/safe/path.h"

namespace ww {
namespace {

// Tested in this order; lower case, so they compare with a lower-cased path.
constexpr std::string_view kProtectedRoots[] = {
    "c:\\windows",       "c:\\program files", "c:\\program files (x86)",
    "c:\\programdata",   "c:\\users\\default", "c:\\users\\public",
};

constexpr std::string_view kAppDataMarker = "\\appdata\\";

bool UnderRoot(std::string_view path, std::string_view root) {
  if (root.empty() || path.substr(0, root.size()) != root) return false;
  // A drive root ("w:\") ends in its separator and holds everything on it.
  if (root.back() == '\\') return true;
  return path.size() == root.size() || path[root.size()] == '\\';
}

// Roots and path are compared cleaned and lower-cased; the messages show the
// path as it was written.
template <typename Roots>
Error Guard(std::string_view path, const Roots& roots) {
  const std::string cleaned = CleanPath(path);
  const std::string compared = text::ToLowerSimple(cleaned);
  for (const auto& root : roots) {
    if (UnderRoot(compared, root)) {
      return Error::Msg("refuse system/sensitive path without --allow-system: " +
                        os::Shown(cleaned));
    }
  }
  if (compared.find(kAppDataMarker) != std::string::npos) {
    return Error::Msg("refuse AppData path without --allow-system: " + os::Shown(cleaned));
  }
  return {};
}

}  // namespace

Error GuardPath(std::string_view path, bool allowSystem) {
  if (allowSystem) return {};
  return Guard(path, kProtectedRoots);
}

Error GuardPathAgainst(std::string_view path, const std::vector<std::string>& roots) {
  std::vector<std::string> compared;
  compared.reserve(roots.size());
  for (const std::string& r : roots) {
    if (!r.empty()) compared.push_back(text::ToLowerSimple(CleanPath(r)));
  }
  return Guard(path, compared);
}

std::vector<std::string> ProtectedRoots() {
  std::vector<std::string> roots(std::begin(kProtectedRoots), std::end(kProtectedRoots));
  std::string windows;
  std::vector<std::string> others;
  // A folder the system cannot name leaves the fixed roots in force.
  (void)os::Sys().SystemFolders(&windows, &others);
  if (!windows.empty()) {
    // Windows installed on another drive has its program and profile folders
    // beside it, whatever the known-folder settings say.
    const std::string drive = text::ToLowerSimple(VolumeName(CleanPath(windows)));
    if (drive.size() == 2 && drive[1] == ':' && drive != "c:") {
      for (std::string_view root : kProtectedRoots) roots.push_back(drive + std::string(root.substr(2)));
    }
    roots.push_back(windows);
  }
  roots.insert(roots.end(), others.begin(), others.end());

  // The same folders as the system resolves them: mapped drive letters,
  // junctions and links on the way lead to what the final path of a file shows.
  const std::size_t written = roots.size();
  for (std::size_t i = 0; i < written; ++i) {
    os::Handle h = 0;
    if (!os::Sys().OpenEntry(roots[i], /*follow=*/true, &h).ok()) continue;
    os::UniqueHandle dir(h);
    std::string final;
    if (os::Sys().FinalPath(dir.get(), &final).ok()) roots.push_back(DriveForm(final));
  }
  return roots;
}

}  // namespace ww
