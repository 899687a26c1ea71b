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
  const bool onLinux = LinuxForm();
  os::EntryStatus seen;
  seen.Posix = onLinux;
  seen.PosixMode = t.Identity.PosixMode;
  seen.Attributes = t.Identity.Attributes;
  seen.ReparseTag = t.Identity.ReparseTag;
  if (FileStatusFromEntry(seen).Mode & kModeType) return Changed(t.AbsPath);
  // Linux has no file that a filter serves through its link: never follow.
  t.DataFlags =
      (!onLinux && (t.Identity.Attributes & os::kAttrReparsePoint)) ? 0 : os::kOpenNoFollow;

  if (!allowSystem) {
    std::string final;
    if (!os::Sys().FinalPath(entry.get(), &final).ok() || final.empty()) {
      return Error::Msg("cannot determine where the target is: " + t.AbsPath);
    }
    if (onLinux) {
      // The path the kernel resolved (links in parent folders followed),
      // then every place the mount table shows the same file, since a bind
      // mount does not show in that path.
      t.RealPath = CleanPosixPath(final);
      if (t.RealPath[0] != '/') return Error::Msg("cannot determine where the target is: " + t.AbsPath);
      if (Error e = GuardLinuxMounts(entry.get(), t.RealPath, t.AbsPath); !e.ok()) return e;
    } else {
      t.RealPath = CleanPath(DriveForm(final));
      if (Error e = GuardPathAgainst(t.RealPath, ProtectedRoots()); !e.ok()) return e;
    }
  }

  if (onLinux) {
    // Extended attributes are no data the wipe reaches; they are named in a
    // warning. A file system without them has none.
    if (Error e = os::Sys().UserAttributes(entry.get(), &t.UserAttributes); !e.ok()) {
      t.UserAttributes.clear();
      if (e.code() != os::kErrNotSupported && e.code() != os::kErrInvalidParameter) {
        return Error::Wrap("cannot list the extended attributes of " + t.AbsPath + ": ", e);
      }
    }
    os::FileSystemInfo fs;
    if (os::Sys().FileSystem(entry.get(), &fs).ok()) {
      t.FileSystemMagic = fs.Magic;
      t.BlockSize = fs.BlockSize;
      t.FileSystem = os::LinuxFileSystemName(fs.Magic);
    }
    *out = std::move(t);
    return {};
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

namespace {

// Linux file systems that put new data in new blocks: copy-on-write ones,
// log-structured ones, and an overlay, which copies a lower layer's file up.
enum class Relocates { kNo, kCopyOnWrite, kLog, kOverlay };

Relocates LinuxRelocation(const std::string& fs) {
  if (fs == "btrfs" || fs == "zfs" || fs == "bcachefs") return Relocates::kCopyOnWrite;
  if (fs == "nilfs2" || fs == "f2fs") return Relocates::kLog;
  if (fs == "overlay") return Relocates::kOverlay;
  return Relocates::kNo;
}

}  // namespace

Error CheckStorage(const CheckedTarget& t, bool allowSystem) {
  if (allowSystem) return {};
  if (LinuxForm()) {
    if (LinuxRelocation(t.FileSystem) == Relocates::kNo) return {};
    return Error::Msg("refuse " + t.FileSystem + " file without --allow-system: " + t.AbsPath);
  }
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
  if (LinuxForm()) {
    const std::string kept =
        "new data goes to new blocks, and the old blocks keep the data until something else "
        "overwrites them.";
    switch (LinuxRelocation(t.FileSystem)) {
      case Relocates::kNo:
        break;
      case Relocates::kCopyOnWrite:
        out.push_back("The file is on " + t.FileSystem + ", which copies on write: " + kept);
        break;
      case Relocates::kLog:
        out.push_back("The file is on " + t.FileSystem + ", which writes to a log: " + kept);
        break;
      case Relocates::kOverlay:
        out.emplace_back(
            "The file is on an overlay: a file of a lower layer is copied up when it is written, "
            "and the lower layer keeps the old data.");
        break;
    }
    if (!t.UserAttributes.empty()) {
      std::string names;
      for (const std::string& n : t.UserAttributes) names += (names.empty() ? "" : ", ") + n;
      out.push_back(
          "The file has extended attributes, which are not overwritten and may stay on the medium "
          "after it is deleted: " + names + ".");
    }
    return out;
  }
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
