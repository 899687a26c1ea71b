// SPDX-License-Identifier: Apache-2.0
// The checked target: a path past its checks, with the identity of the file
// it was bound to. Its own header, so that the binding and the rules of each
// system both use it without using each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace ww
