// Moves an overwritten file through neutral names in its own directory and
// removes it, so the name it is removed under says nothing about it.
#include <string>

#include "core/os/os.h"
#include "core/safe/safe.h"
#include "core/wipe/wipe.h"

namespace ww {
namespace {

constexpr int kRenameAttempts = 3;

std::string NeutralName(std::int64_t nanos, int attempt) {
  return ".wipewright-erased-" + std::to_string(nanos) + "-" + std::to_string(attempt);
}

}  // namespace

Error RenameAndDelete(std::string_view path) {
  const std::string dir = DirPart(path);
  std::string current(path);
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    const std::string next = JoinPath(dir, NeutralName(os::Sys().Now().UnixNanos, attempt));
    if (os::Sys().Rename(current, next).ok()) {
      current = next;
    } else if (attempt == 0) {
      // A directory that refuses the first rename will refuse the others too.
      break;
    }
  }
  if (Error e = os::Sys().Remove(current); !e.ok()) return os::PathError("remove", current, e);
  return {};
}

}  // namespace ww
