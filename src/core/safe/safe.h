// Target safety: the user's path becomes the absolute path of an existing
// regular file that is not a symbolic link; sensitive locations are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"

namespace ww {

// Size and mode bits of one directory entry.
struct FileStatus {
  std::int64_t Size = 0;
  std::uint32_t Mode = 0;
};

inline constexpr std::uint32_t kModeDir = 1u << 31;
inline constexpr std::uint32_t kModeAppend = 1u << 30;
inline constexpr std::uint32_t kModeExclusive = 1u << 29;
inline constexpr std::uint32_t kModeTemporary = 1u << 28;
inline constexpr std::uint32_t kModeSymlink = 1u << 27;
inline constexpr std::uint32_t kModeDevice = 1u << 26;
inline constexpr std::uint32_t kModeNamedPipe = 1u << 25;
inline constexpr std::uint32_t kModeSocket = 1u << 24;
inline constexpr std::uint32_t kModeSetuid = 1u << 23;
inline constexpr std::uint32_t kModeSetgid = 1u << 22;
inline constexpr std::uint32_t kModeCharDevice = 1u << 21;
inline constexpr std::uint32_t kModeSticky = 1u << 20;
inline constexpr std::uint32_t kModeIrregular = 1u << 19;
inline constexpr std::uint32_t kModeType = 0x8F280000;

// The status derivation from what Windows reports.
FileStatus FileStatusFromEntry(const os::EntryStatus& e);
// "-rw-rw-rw-" and friends.
std::string ModeString(std::uint32_t mode);

// The volume name at the front of a path ("C:", "\\host\share", "\\?\C:", ...),
// with forward slashes turned into backslashes; empty when there is none.
std::string VolumeName(std::string_view path);
// Lexical cleaning: separators to single backslashes, "." and ".." resolved,
// trailing separator dropped. Touches no file system.
std::string CleanPath(std::string_view path);
// The directory part of a path (cleaned), and a directory joined with a name (cleaned).
std::string DirPart(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);

// Absolute cleaned path and status (links followed) of a regular file.
Error NormalizeTarget(std::string_view path, std::string* absPath, FileStatus* status);
// Refuses protected roots on C: and any AppData folder unless allowSystem.
Error GuardPath(std::string_view path, bool allowSystem);
// POSIX lexical cleaning: repeated separators and "." dropped, ".." taking
// away the element before it ("/.." is "/"; a relative path keeps leading
// ".."), no trailing separator; "." for an empty result. Touches no file system.
std::string CleanPosixPath(std::string_view path);
// The Linux guard on the text of a path: refuses the system roots (/bin,
// /boot, /dev, /efi, /etc, /lib*, /nix, /opt, /proc, /run, /sbin, /snap, /sys,
// /usr, /var; not /run/media, /var/tmp, /var/home) and application data
// (.config and .local/share folders) unless allowSystem. Case-sensitive.
Error GuardLinuxPath(std::string_view path, bool allowSystem);
// The two standing warnings, in a new list each call.
std::vector<std::string> WarningsForCommonLimits();

}  // namespace ww
