// From the user's path to the absolute path and status of a regular file.
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/safe.h"

namespace ww {
namespace {

constexpr std::uint32_t kNameSurrogateBit = 0x20000000;

FileStatus FromPosixMode(std::uint32_t m, std::int64_t size) {
  FileStatus st;
  st.Size = size;
  st.Mode = m & 0777;
  switch (m & kPosixTypeMask) {
    case kPosixRegular:
      break;
    case kPosixDir:
      st.Mode |= kModeDir;
      break;
    case kPosixSymlink:
      st.Mode |= kModeSymlink;
      break;
    case kPosixBlockDevice:
      st.Mode |= kModeDevice;
      break;
    case kPosixCharDevice:
      st.Mode |= kModeDevice | kModeCharDevice;
      break;
    case kPosixFifo:
      st.Mode |= kModeNamedPipe;
      break;
    case kPosixSocket:
      st.Mode |= kModeSocket;
      break;
    default:
      // A type this scheme has no letter for (or no type at all) is no
      // regular file either.
      st.Mode |= kModeIrregular;
      break;
  }
  if (m & kPosixSetuid) st.Mode |= kModeSetuid;
  if (m & kPosixSetgid) st.Mode |= kModeSetgid;
  if (m & kPosixSticky) st.Mode |= kModeSticky;
  return st;
}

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
    return Error::Msg("cannot determine where the target is: " + full);
  }
  *abs = CleanPosixPath(where + "/" + rest);
  return {};
}

}  // namespace

FileStatus FileStatusFromEntry(const os::EntryStatus& e) {
  if (e.Posix) return FromPosixMode(e.PosixMode, e.Size);
  FileStatus st;
  st.Size = e.Size;
  st.Mode = (e.Attributes & os::kAttrReadOnly) ? 0444 : 0666;

  const bool reparse = (e.Attributes & os::kAttrReparsePoint) != 0;
  // Links and mount points say nothing about what they point at: no directory
  // or device bits for them, even when the system flags them as directories.
  const bool nameSurrogate = reparse && (e.ReparseTag & kNameSurrogateBit) != 0;
  if (!nameSurrogate) {
    if (e.Attributes & os::kAttrDirectory) st.Mode |= kModeDir | 0111;
    if (e.FromHandle) {
      if (e.FileType == os::kFileTypeChar) st.Mode |= kModeDevice | kModeCharDevice;
      if (e.FileType == os::kFileTypePipe) st.Mode |= kModeNamedPipe;
    }
  }
  if (reparse) {
    switch (e.ReparseTag) {
      case os::kReparseTagSymlink:
        st.Mode |= kModeSymlink;
        break;
      case os::kReparseTagAfUnix:
        st.Mode |= kModeSocket;
        break;
      case os::kReparseTagDedup:
        // De-duplication turns ordinary files into reparse points behind the
        // user's back; they stay regular files.
        break;
      default:
        st.Mode |= kModeIrregular;
        break;
    }
  }
  return st;
}

std::string ModeString(std::uint32_t mode) {
  static constexpr char kTypeLetters[] = "dalTLDpSugct?";
  static constexpr char kPerm[] = "rwxrwxrwx";
  std::string out;
  for (int i = 0; i < 13; ++i) {
    if (mode & (1u << (31 - i))) out.push_back(kTypeLetters[i]);
  }
  if (out.empty()) out.push_back('-');
  for (int i = 0; i < 9; ++i) out.push_back((mode & (1u << (8 - i))) ? kPerm[i] : '-');
  return out;
}

Error NormalizeTarget(std::string_view path, std::string* absPath, FileStatus* status) {
  absPath->clear();
  *status = FileStatus{};

  if (text::TrimSpace(path).empty()) return Error::Msg("empty target path");

  // The path goes on exactly as typed: only the system's own rules decide
  // what surrounding blanks become.
  std::string full;
  if (Error e = os::Sys().FullPath(std::string(path), &full); !e.ok()) return e;
  std::string abs;
  if (Error e = LinuxForm() ? ResolveParentLinks(full, &abs) : Error(); !e.ok()) return e;
  if (abs.empty()) abs = SysCleanPath(full);

  // The entry itself first, so a link is refused before its target is looked at.
  os::EntryStatus entry;
  if (Error e = os::Sys().StatNoFollow(abs, &entry); !e.ok()) return e;
  if (FileStatusFromEntry(entry).Mode & kModeSymlink) {
    return Error::Msg("refuse to operate on symlink/reparse point");
  }

  os::EntryStatus followed;
  if (Error e = os::Sys().StatFollow(abs, &followed); !e.ok()) return e;
  FileStatus st = FileStatusFromEntry(followed);
  if (st.Mode & kModeType) return Error::Msg("target is not a regular file: " + ModeString(st.Mode));

  *absPath = std::move(abs);
  *status = st;
  return {};
}

}  // namespace ww
