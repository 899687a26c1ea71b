// The system path guard and the standing warnings.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/safe/safe.h"

namespace ww {
namespace {

// Tested in this order; lower case, so they compare with a lower-cased path.
constexpr std::string_view kProtectedRoots[] = {
    "c:\\windows",       "c:\\program files", "c:\\program files (x86)",
    "c:\\programdata",   "c:\\users\\default", "c:\\users\\public",
};

constexpr std::string_view kAppDataMarker = "\\appdata\\";

bool UnderRoot(std::string_view path, std::string_view root) {
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '\\';
}

}  // namespace

Error GuardPath(std::string_view path, bool allowSystem) {
  if (allowSystem) return {};
  // Compare a lower-cased copy; the messages show the path as it was written.
  const std::string cleaned = CleanPath(path);
  const std::string compared = text::ToLowerSimple(cleaned);
  for (std::string_view root : kProtectedRoots) {
    if (UnderRoot(compared, root)) {
      return Error::Msg("refuse system/sensitive path without --allow-system: " + cleaned);
    }
  }
  if (compared.find(kAppDataMarker) != std::string::npos) {
    return Error::Msg("refuse AppData path without --allow-system: " + cleaned);
  }
  return {};
}

std::vector<std::string> WarningsForCommonLimits() {
  return {
      "File-level wiping cannot guarantee removal of old copies, snapshots, cloud copies, "
      "journal entries, backups, or prior versions.",
      "On SSD/NVMe media, logical overwrites may not map to the same physical NAND cells due "
      "to wear leveling.",
  };
}

}  // namespace ww
