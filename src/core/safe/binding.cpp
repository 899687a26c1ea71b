// Binding a checked target to the file it names: its identity, where it really
// is, and the later opens that must reach the same file.
#include <string>
#include <string_view>
#include <vector>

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

Error Changed(const std::string& path) {
  return Error::Msg("target changed after it was checked: " + path);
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
  if (FileStatusFromEntry(seen).Mode & kModeType) return Changed(t.AbsPath);
  t.DataFlags = (t.Identity.Attributes & os::kAttrReparsePoint) ? 0 : os::kOpenNoFollow;

  if (!allowSystem) {
    std::string final;
    if (!os::Sys().FinalPath(entry.get(), &final).ok() || final.empty()) {
      return Error::Msg("cannot determine where the target is: " + t.AbsPath);
    }
    t.RealPath = CleanPath(DriveForm(final));
    if (Error e = GuardPathAgainst(t.RealPath, ProtectedRoots()); !e.ok()) return e;
  }

  // Named streams hold data too. These errors mean the file system has none:
  // Wine (handle EOF, invalid function), FAT and some shares (invalid
  // parameter, not supported).
  if (Error e = os::Sys().Streams(entry.get(), &t.Streams); !e.ok()) {
    t.Streams.clear();
    const std::uint32_t c = e.code();
    if (c != os::kErrHandleEof && c != os::kErrInvalidFunction && c != os::kErrInvalidParameter &&
        c != os::kErrNotSupported) {
      return Error::Wrap("cannot list the data streams of " + t.AbsPath + ": ", e);
    }
  }
  if (!os::Sys().FileSystemName(entry.get(), &t.FileSystem).ok()) t.FileSystem.clear();
  *out = std::move(t);
  return {};
}

Error CheckStorage(const CheckedTarget& t, bool allowSystem) {
  if (allowSystem) return {};
  const char* feature = nullptr;
  if (t.Identity.Attributes & os::kAttrCompressed) {
    feature = "compressed";
  } else if ((t.Identity.Attributes & os::kAttrReparsePoint) &&
             t.Identity.ReparseTag == os::kReparseTagDedup) {
    feature = "deduplicated";
  } else if (t.FileSystem == "ReFS") {
    feature = "ReFS";
  }
  if (feature == nullptr) return {};
  return Error::Msg(std::string("refuse ") + feature + " file without --allow-system: " + t.AbsPath);
}

std::vector<std::string> StorageWarnings(const CheckedTarget& t) {
  std::vector<std::string> out;
  if (t.Identity.Attributes & os::kAttrCompressed) {
    out.emplace_back(
        "The file is NTFS-compressed: new data goes to new clusters, and the old clusters, freed, "
        "still hold the data until something else overwrites them.");
  }
  if ((t.Identity.Attributes & os::kAttrReparsePoint) &&
      t.Identity.ReparseTag == os::kReparseTagDedup) {
    out.emplace_back(
        "The file is deduplicated: its data lives in the volume's chunk store, shared with other "
        "files, where a file-level overwrite does not reach it.");
  }
  if (t.FileSystem == "ReFS") {
    out.emplace_back(
        "The file is on ReFS, which may write new data elsewhere (block cloning, integrity "
        "streams) and leave the old clusters holding the data.");
  }
  if (t.Identity.Attributes & os::kAttrEncrypted) {
    out.emplace_back(
        "The file is EFS-encrypted: its ciphertext is overwritten in place, but plaintext copies "
        "made when it was encrypted (temporary and backup files) are out of reach.");
  }
  return out;
}

Error OpenChecked(const CheckedTarget& t, TargetAccess access, std::string_view op,
                  os::UniqueHandle* out) {
  return OpenCheckedStream(t, "", access, op, out);
}

Error OpenCheckedStream(const CheckedTarget& t, std::string_view stream, TargetAccess access,
                        std::string_view op, os::UniqueHandle* out) {
  *out = os::UniqueHandle();
  const std::string path = t.AbsPath + std::string(stream);
  os::Handle raw = 0;
  Error e;
  switch (access) {
    case TargetAccess::Read:
      e = os::Sys().OpenRead(path, t.DataFlags, &raw);
      break;
    case TargetAccess::ReadWrite:
      e = os::Sys().OpenReadWrite(path, t.DataFlags, &raw);
      break;
    case TargetAccess::Extents:
      e = os::Sys().OpenForExtents(path, t.DataFlags, &raw);
      break;
    case TargetAccess::Delete:
      // Renaming and deleting never need the data: the entry itself is enough.
      e = os::Sys().OpenForDelete(path, os::kOpenNoFollow, &raw);
      break;
  }
  if (!e.ok()) return op.empty() ? e : os::PathError(op, path, e);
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
