// Binding a checked target to the file it names: its identity, where it really
// is, and the later opens that must reach the same file.
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/safe.h"

namespace ww {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "host\X$\rest" (after the leading separators) as "X:\rest"; false when the
// share is not an administrative drive share.
bool AdminShare(std::string_view afterSeps, std::string* out) {
  const std::size_t host = afterSeps.find_first_of("\\/");
  if (host == std::string_view::npos || host == 0) return false;
  std::string_view share = afterSeps.substr(host + 1);
  if (share.size() < 2 || !IsDriveLetter(share[0]) || share[1] != '$') return false;
  if (share.size() > 2 && !IsSep(share[2])) return false;
  std::string rest(share.substr(2));
  *out = std::string(1, share[0]) + ":" + (rest.empty() ? std::string("\\") : rest);
  return true;
}

Error Changed(const CheckedTarget& t) {
  return Error::Msg("target changed after it was checked: " + t.AbsPath);
}

}  // namespace

std::string DriveForm(std::string_view p) {
  std::string out;
  if (p.size() >= 8 && IsSep(p[0]) && IsSep(p[1]) && p[2] == '?' && IsSep(p[3]) &&
      text::ToLowerSimple(p.substr(4, 3)) == "unc" && IsSep(p[7])) {
    if (AdminShare(p.substr(8), &out)) return out;
    return "\\\\" + std::string(p.substr(8));
  }
  if (p.size() >= 6 && IsSep(p[0]) && IsSep(p[1]) && p[2] == '?' && IsSep(p[3]) &&
      IsDriveLetter(p[4]) && p[5] == ':') {
    return std::string(p.substr(4));
  }
  if (p.size() >= 3 && IsSep(p[0]) && IsSep(p[1]) && p[2] != '?' && p[2] != '.' &&
      AdminShare(p.substr(2), &out)) {
    return out;
  }
  return std::string(p);
}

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
    return Error::Wrap("cannot determine the identity of the target: " + t.AbsPath + ": ", e);
  }
  // What the handle reached must still be the regular file the checks saw, not
  // a link or folder put in its place since.
  os::EntryStatus seen;
  seen.Attributes = t.Identity.Attributes;
  seen.ReparseTag = t.Identity.ReparseTag;
  if (FileStatusFromEntry(seen).Mode & kModeType) return Changed(t);
  t.DataFlags = (t.Identity.Attributes & os::kAttrReparsePoint) ? 0 : os::kOpenNoFollow;

  if (!allowSystem) {
    std::string final;
    if (!os::Sys().FinalPath(entry.get(), &final).ok() || final.empty()) {
      return Error::Msg("cannot determine where the target is: " + t.AbsPath);
    }
    t.RealPath = CleanPath(DriveForm(final));
    if (Error e = GuardPathAgainst(t.RealPath, ProtectedRoots()); !e.ok()) return e;
  }
  *out = std::move(t);
  return {};
}

Error OpenChecked(const CheckedTarget& t, TargetAccess access, std::string_view op,
                  os::UniqueHandle* out) {
  *out = os::UniqueHandle();
  os::Handle raw = 0;
  Error e;
  switch (access) {
    case TargetAccess::Read:
      e = os::Sys().OpenRead(t.AbsPath, t.DataFlags, &raw);
      break;
    case TargetAccess::ReadWrite:
      e = os::Sys().OpenReadWrite(t.AbsPath, t.DataFlags, &raw);
      break;
    case TargetAccess::Extents:
      e = os::Sys().OpenForExtents(t.AbsPath, t.DataFlags, &raw);
      break;
    case TargetAccess::Delete:
      // Renaming and deleting never need the data: the entry itself is enough.
      e = os::Sys().OpenForDelete(t.AbsPath, os::kOpenNoFollow, &raw);
      break;
  }
  if (!e.ok()) return op.empty() ? e : os::PathError(op, t.AbsPath, e);
  os::UniqueHandle h(raw);
  os::FileIdentity now;
  if (Error ie = os::Sys().Identify(h.get(), &now); !ie.ok()) {
    return op.empty() ? ie : os::PathError(op, t.AbsPath, ie);
  }
  if (!os::SameFile(now, t.Identity)) return Changed(t);
  *out = std::move(h);
  return {};
}

}  // namespace ww
