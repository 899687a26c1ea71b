// SPDX-License-Identifier: Apache-2.0
// What a directory entry is: its size and mode bits, derived from what the
// system reports, and the mode string of a listing.
#pragma once

#include <cstdint>
#include <string>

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

// st_mode as Linux reports it (sys/stat.h): the Linux form of the seam passes
// it on unchanged, and these are its bits.
inline constexpr std::uint32_t kPosixTypeMask = 0170000;
inline constexpr std::uint32_t kPosixSocket = 0140000;
inline constexpr std::uint32_t kPosixSymlink = 0120000;
inline constexpr std::uint32_t kPosixRegular = 0100000;
inline constexpr std::uint32_t kPosixBlockDevice = 0060000;
inline constexpr std::uint32_t kPosixDir = 0040000;
inline constexpr std::uint32_t kPosixCharDevice = 0020000;
inline constexpr std::uint32_t kPosixFifo = 0010000;
inline constexpr std::uint32_t kPosixSetuid = 04000;
inline constexpr std::uint32_t kPosixSetgid = 02000;
inline constexpr std::uint32_t kPosixSticky = 01000;

// The status derivation from what the system reports: Windows attributes and
// reparse tags, or with e.Posix the st_mode bits (file type letters d, L, D,
// Dc, p, S and ? for a type Linux does not have; u, g and t from the set-id
// and sticky bits; the permission bits as they are).
FileStatus FileStatusFromEntry(const os::EntryStatus& e);
// Its two forms: st_mode and size; Windows attributes, reparse tag and type.
FileStatus FileStatusFromPosix(std::uint32_t mode, std::int64_t size);
FileStatus FileStatusFromAttributes(const os::EntryStatus& e);
// "-rw-rw-rw-" and friends.
std::string ModeString(std::uint32_t mode);

}  // namespace ww
