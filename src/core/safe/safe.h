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

// Whether the table in force speaks for Linux: the core's platform rules
// follow the table, not the host, so a test runs either form anywhere.
inline bool LinuxForm() { return os::Sys().Flavor == os::Platform::Linux; }

// The status derivation from what the system reports: Windows attributes and
// reparse tags, or with e.Posix the st_mode bits (file type letters d, L, D,
// Dc, p, S and ? for a type Linux does not have; u, g and t from the set-id
// and sticky bits; the permission bits as they are).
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
// The same in the POSIX manner: the folder of a path ("/" for a file at the
// root, "." for a bare name), and a folder joined with a name, cleaned.
std::string PosixDirPart(std::string_view path);
std::string PosixJoinPath(std::string_view dir, std::string_view name);
// The path rules of the system in force: POSIX on Linux, Windows otherwise.
std::string SysCleanPath(std::string_view path);
std::string SysDirPart(std::string_view path);
std::string SysJoinPath(std::string_view dir, std::string_view name);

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
// The folders GuardLinuxPath protects, as paths (the "lib*" rule as /lib,
// /lib32, /lib64 and /libx32), and the users' places below them.
const std::vector<std::string>& LinuxProtectedFolders();
const std::vector<std::string>& LinuxUserPlaces();
// The guard on the text of the absolute path for the system in force:
// GuardLinuxPath on Linux, GuardPath otherwise.
Error GuardTarget(std::string_view path, bool allowSystem);
// The Linux guard by identity: each folder above `realPath` (an absolute path
// where the file really is) is compared, by device and inode, with the
// protected roots of GuardLinuxPath and the users' places below them, nearest
// folder first. A folder that is a protected root refuses with the system
// message; one that is a users' place ends the walk. So a bind mount, or a
// link the final path does not show, gets no further than the plain path.
// A folder whose identity cannot be had refuses when `strict`: "cannot
// determine where the target is: PATH" with `shownPath`; otherwise it is
// passed over (a path of another mount, hidden under a later one).
Error GuardLinuxIdentity(std::string_view realPath, std::string_view shownPath,
                         bool strict = true);

// One line of the mount table (/proc/self/mountinfo), names decoded.
struct MountEntry {
  std::uint64_t Id = 0;
  std::uint64_t ParentId = 0;
  std::uint32_t Major = 0;  // the file system, as the table numbers it
  std::uint32_t Minor = 0;
  std::string Root;         // the mount's root folder within its file system
  std::string MountPoint;   // where this process sees it
  std::string FsType;
  std::string Source;
};
// The table's text, line by line. Names keep every byte: the kernel's octal
// escapes (\040 space, \011 tab, \012 line feed, \134 backslash) are decoded
// and fields are split before that, never a name on its spaces. A line
// without the fields fails the whole table: "unreadable mount table line N".
Error ParseMountInfo(std::string_view text, std::vector<MountEntry>* out);
// Where the file that mount `m` shows at `realPath` lies within its file
// system: the mount's root plus the part of `realPath` below its mount
// point. False when `realPath` is not at or below the mount point.
bool PathWithinFileSystem(const MountEntry& m, std::string_view realPath, std::string* out);
// Every path at which a mount of `table` of the file system major:minor
// shows the file at `fsPath` within it: each mount whose root is `fsPath`
// or a folder above it, its mount point plus the rest. Table order, no
// repeats.
std::vector<std::string> PathsThroughMounts(const std::vector<MountEntry>& table,
                                            std::uint32_t major, std::uint32_t minor,
                                            std::string_view fsPath);
// The Linux guard through the mount table, for the file open as `entry`
// whose real path is `realPath`. The mount that holds it must be in this
// process's table, the same before and after its ID is taken ("refuse file on
// a mount outside this process's mount table without --allow-system: PATH"
// with `shownPath`). Then the real path and every path at which a mount of
// the same file system shows the file get GuardLinuxPath and
// GuardLinuxIdentity; the first refusal names the path it found.
Error GuardLinuxMounts(os::Handle entry, std::string_view realPath, std::string_view shownPath);
inline constexpr std::uint64_t kMagicExt4 = os::kFsExt4;
inline constexpr std::uint64_t kMagicXfs = os::kFsXfs;
inline constexpr std::uint64_t kMagicBtrfs = os::kFsBtrfs;
inline constexpr std::uint64_t kMagicTmpfs = os::kFsTmpfs;
inline constexpr std::uint64_t kMagicZfs = os::kFsZfs;
inline constexpr std::uint64_t kMagicBcachefs = os::kFsBcachefs;
inline constexpr std::uint64_t kMagicNilfs = os::kFsNilfs2;
inline constexpr std::uint64_t kMagicF2fs = os::kFsF2fs;
inline constexpr std::uint64_t kMagicOverlay = os::kFsOverlay;

// The guard's rule against a given list of roots (any letter case, cleaned
// here; a drive root such as "W:\" covers its whole drive): the first root the
// path is, or lies below, refuses it as a system path, then the AppData marker.
Error GuardPathAgainst(std::string_view path, const std::vector<std::string>& roots);
// The drive form of a final path: "\\?\" removed, and the administrative
// shares "\\?\UNC\host\X$\..." and "\\host\X$\..." read as "X:\...".
std::string DriveForm(std::string_view finalPath);
// The protected folders of the running system: the fixed roots on C:, the same
// names on the drive of the real Windows folder, the folders the system reports
// (Windows, program folders, ProgramData, Public, Default profile), and each
// of these again in its resolved drive form, where it can be resolved.
std::vector<std::string> ProtectedRoots();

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

enum class TargetAccess { Read, ReadWrite, Extents, Delete };
// Opens the checked target by name for `access` and proves it is the same
// file ("target changed after it was checked: PATH"). System errors of the
// open come back as "op PATH: reason", or unchanged when `op` is empty.
Error OpenChecked(const CheckedTarget& t, TargetAccess access, std::string_view op,
                  os::UniqueHandle* out);
// The same for one named data stream of it (":NAME:$DATA"); messages name the stream.
Error OpenCheckedStream(const CheckedTarget& t, std::string_view stream, TargetAccess access,
                        std::string_view op, os::UniqueHandle* out);
// A folder named for a run over everything below it: the absolute cleaned
// path, the entry not a link ("refuse to operate on symlink/reparse point"),
// and whether it is a folder at all (a file goes the way of one file).
Error NormalizeFolder(std::string_view path, std::string* absPath, bool* isFolder);
// Refuses, unless allowSystem, a folder that is never walked: one the guard
// protects (by its path and by where it really is), the root of a file system
// or of a mount (a drive root), a users' home folder itself, and a folder that
// holds a protected folder or a home folder. `folder` is the folder open.
Error GuardFolder(std::string_view absPath, os::Handle folder, bool allowSystem);

// The two standing warnings, in a new list each call.
std::vector<std::string> WarningsForCommonLimits();
// The warning for a file with more than one name: removing this name leaves the others.
std::string HardLinkWarning(std::uint32_t links);

}  // namespace ww
