// SPDX-License-Identifier: Apache-2.0
// Binding a checked target to the file it names: its identity, where it really
// is, and the later opens that must reach the same file.
#include "core/safe/binding.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.h"
#include "core/safe/rules.h"

namespace ww {

Error BindTarget(std::string_view absPath, const FileStatus& status, bool allowSystem,
                 CheckedTarget* out) {
  *out = CheckedTarget{};
  CheckedTarget t;
  t.AbsPath = std::string(absPath);
  t.Status = status;

  os::Handle raw = 0;
  if (Error e = os::Sys().OpenEntry(t.AbsPath, /*follow=*/false, &raw); !e.ok()) {
    return os::PathError("open", t.AbsPath, e);
  }
  os::UniqueHandle entry(raw);
  if (Error e = os::Sys().Identify(entry.get(), &t.Identity); !e.ok()) {
    return Error::Wrap(
        "cannot determine the identity of the target: " + os::Shown(t.AbsPath) + ": ", e);
  }
  if (Error e = TargetRulesInForce().Bind(entry.get(), allowSystem, &t); !e.ok()) return e;
  *out = std::move(t);
  return {};
}

Error CheckStorage(const CheckedTarget& t, bool allowSystem) {
  if (allowSystem) return {};
  return TargetRulesInForce().Storage(t);
}

std::vector<std::string> StorageWarnings(const CheckedTarget& t) {
  return TargetRulesInForce().StorageWarnings(t);
}

Error OpenChecked(const CheckedTarget& t, TargetAccess access, std::string_view op,
                  os::UniqueHandle* out) {
  return OpenCheckedStream(t, "", access, op, out);
}

namespace {

Error OpenFor(TargetAccess access, const std::string& path, std::uint32_t dataFlags,
              os::Handle* raw) {
  switch (access) {
    case TargetAccess::Read:
      return os::Sys().OpenRead(path, dataFlags, raw);
    case TargetAccess::ReadDirect:
      return os::Sys().OpenReadDirect(path, dataFlags, raw);
    case TargetAccess::ReadWrite:
      return os::Sys().OpenReadWrite(path, dataFlags, raw);
    case TargetAccess::Extents:
      return os::Sys().OpenForExtents(path, dataFlags, raw);
    case TargetAccess::Delete:
      // Renaming and deleting never need the data: the entry itself is enough.
      return os::Sys().OpenForDelete(path, os::kOpenNoFollow, raw);
  }
  return {};
}

}  // namespace

Error OpenCheckedStream(const CheckedTarget& t, std::string_view stream, TargetAccess access,
                        std::string_view op, os::UniqueHandle* out) {
  *out = os::UniqueHandle();
  const std::string path = t.AbsPath + std::string(stream);
  os::Handle raw = 0;
  if (Error e = OpenFor(access, path, t.DataFlags, &raw); !e.ok()) {
    return op.empty() ? e : os::PathError(op, path, e);
  }
  os::UniqueHandle h(raw);
  // A stream's handle reaches its file: the same identity proves the same file.
  os::FileIdentity now;
  if (Error ie = os::Sys().Identify(h.get(), &now); !ie.ok()) {
    return op.empty() ? ie : os::PathError(op, path, ie);
  }
  if (!os::SameFile(now, t.Identity)) return Changed(path);
  *out = std::move(h);
  return {};
}

}  // namespace ww
