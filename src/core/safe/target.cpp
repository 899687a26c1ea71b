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
  std::string abs = SysCleanPath(full);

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
