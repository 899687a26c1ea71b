// SPDX-License-Identifier: Apache-2.0
// Moves an overwritten file through neutral names in its own directory and
// removes it, so the name it is removed under says nothing about it.
#include <string>

#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/safe/path.h"
#include "core/wipe/units.h"

namespace ww {
std::string NeutralName(std::int64_t nanos, int attempt) {
  return ".wipewright-erased-" + std::to_string(nanos) + "-" + std::to_string(attempt);
}

Error RenameAndDelete(const CheckedTarget& target) {
  // One handle, proven to be the checked file, serves every rename and the
  // delete: nothing is looked up by name again, so a folder swapped in the
  // meantime cannot put another file under these steps (and on FAT the file ID
  // itself may change with a rename).
  os::UniqueHandle file;
  if (Error e = OpenChecked(target, TargetAccess::Delete, "remove", &file); !e.ok()) return e;

  const std::string dir = SysDirPart(target.AbsPath);
  std::string current = target.AbsPath;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    // A full path: a bare name would be taken against the working directory.
    const std::string next = SysJoinPath(dir, NeutralName(os::Sys().Now().UnixNanos, attempt));
    if (os::Sys().RenameOpen(file.get(), current, next).ok()) {
      current = next;
    } else if (attempt == 0) {
      // A directory that refuses the first rename will refuse the others too.
      break;
    }
  }
  if (Error e = Rules().BeforeDelete(file.get(), target, current); !e.ok()) return e;
  // POSIX semantics take the name away at once, even while another program
  // holds the file open; systems and file systems without them (FAT, older
  // Windows) refuse with invalid parameter or not supported, and the name then
  // goes when the last handle closes.
  Error e = os::Sys().DeleteOpen(file.get(), current, /*posix=*/true);
  if (!e.ok() && (e.code() == os::kErrInvalidParameter || e.code() == os::kErrNotSupported)) {
    e = os::Sys().DeleteOpen(file.get(), current, /*posix=*/false);
  }
  if (!e.ok()) return os::PathError("remove", current, e);
  return {};
}

}  // namespace ww
