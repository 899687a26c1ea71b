// A checked target bound to the file that was checked: its identity, where it
// really is, what its storage keeps, and the later opens that must reach it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/safe/status.h"

namespace ww {

// statfs f_type of the Linux file systems the storage rules name.
inline constexpr std::uint64_t kMagicExt4 = os::kFsExt4;
inline constexpr std::uint64_t kMagicXfs = os::kFsXfs;
inline constexpr std::uint64_t kMagicBtrfs = os::kFsBtrfs;
inline constexpr std::uint64_t kMagicTmpfs = os::kFsTmpfs;
inline constexpr std::uint64_t kMagicZfs = os::kFsZfs;
inline constexpr std::uint64_t kMagicBcachefs = os::kFsBcachefs;
inline constexpr std::uint64_t kMagicNilfs = os::kFsNilfs2;
inline constexpr std::uint64_t kMagicF2fs = os::kFsF2fs;
inline constexpr std::uint64_t kMagicOverlay = os::kFsOverlay;

// A target past its checks, bound to the file that was checked: every later
// open by name proves it still reaches that file before anything is read,
// written, renamed or deleted.
struct CheckedTarget {
  std::string AbsPath;
  FileStatus Status;
  os::FileIdentity Identity;
  // The drive form of where the file really is; empty when the guard was off.
  std::string RealPath;
  // Flags for the opens of its data: a swapped-in link at the last element is
  // opened as itself, except for reparse points that are the file itself
  // (de-duplicated files), whose data only their filter serves.
  std::uint32_t DataFlags = 0;
  // Its named data streams; none where the file system has no such thing.
  std::vector<os::StreamInfo> Streams;
  // The file system that holds it ("NTFS", "ReFS", "FAT32", ...; on Linux the
  // name of its statfs magic, "ext4", "btrfs", ...); empty when the system
  // would not say.
  std::string FileSystem;
  // Linux: statfs's f_type and f_bsize (0 when unknown), and the names of the
  // file's extended attributes in the user namespace.
  std::uint64_t FileSystemMagic = 0;
  std::uint64_t BlockSize = 0;
  std::vector<std::string> UserAttributes;
};

// Storage that does not overwrite a file in place (NTFS compression,
// de-duplication, ReFS; on Linux btrfs, zfs, bcachefs, nilfs2, f2fs and
// overlays) keeps the old data in blocks it frees: refused unless allowSystem.
Error CheckStorage(const CheckedTarget& t, bool allowSystem);
// The warnings for the storage features a file has, compression,
// de-duplication, ReFS and EFS encryption, in that order; on Linux the file
// system that does not overwrite in place, then the user extended attributes.
std::vector<std::string> StorageWarnings(const CheckedTarget& t);

// After NormalizeTarget and GuardTarget: opens the entry without following a
// final link, records which file it is, and applies the guard to its final
// path (unless allowSystem); on Linux also by identity (GuardLinuxIdentity).
Error BindTarget(std::string_view absPath, const FileStatus& status, bool allowSystem,
                 CheckedTarget* out);

// ReadDirect: for reading past the system's cache (OpenReadDirect).
enum class TargetAccess { Read, ReadDirect, ReadWrite, Extents, Delete };
// Opens the checked target by name for `access` and proves it is the same
// file ("target changed after it was checked: PATH"). System errors of the
// open come back as "op PATH: reason", or unchanged when `op` is empty.
Error OpenChecked(const CheckedTarget& t, TargetAccess access, std::string_view op,
                  os::UniqueHandle* out);
// The same for one named data stream of it (":NAME:$DATA"); messages name the stream.
Error OpenCheckedStream(const CheckedTarget& t, std::string_view stream, TargetAccess access,
                        std::string_view op, os::UniqueHandle* out);

}  // namespace ww
