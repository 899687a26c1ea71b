// SPDX-License-Identifier: Apache-2.0
// The operating-system seam. Every call the core makes into the system goes
// through one plain record of function pointers, so a test can replace single
// operations (fail the Nth rename, serve a crafted retrieval-pointer buffer,
// back the raw volume with an image it owns) for the span of one scope.
//
// The operations are thin: one system call each, paths in UTF-8 (the Win32
// form widens them, adding the \\?\ prefix to long absolute paths). Failures
// come back as the system's own error (its text and last-error code) without
// context; the wrappers at the end of this header add "op PATH: " once.
// The two status queries are the exception: they name the system call that
// failed themselves ("CreateFile PATH: reason"), since only they know it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/local_time.h"

namespace ww::os {

using Handle = std::uintptr_t;

// The system the seam speaks for. The core's platform-specific rules (path
// forms, mode bits, protected folders, the volume layer, block mode) follow
// the table in force, so a test can run either form on any host.
enum class Platform { Windows, Linux };

// Windows last-error codes the core tells apart. The Linux form maps the errno
// values that mean the same onto them (ENOENT onto kErrFileNotFound, EEXIST
// onto kErrFileExists or kErrAlreadyExists, ...), keeping strerror's text.
inline constexpr std::uint32_t kErrInvalidFunction = 1;
// ERROR_NOT_SAME_DEVICE; Linux EXDEV: a step that would cross into another mount.
inline constexpr std::uint32_t kErrNotSameDevice = 17;
inline constexpr std::uint32_t kErrFileNotFound = 2;
inline constexpr std::uint32_t kErrPathNotFound = 3;
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrWriteFault = 29;
inline constexpr std::uint32_t kErrSharingViolation = 32;
inline constexpr std::uint32_t kErrHandleEof = 38;
inline constexpr std::uint32_t kErrNotSupported = 50;
inline constexpr std::uint32_t kErrFileExists = 80;
inline constexpr std::uint32_t kErrInvalidParameter = 87;
inline constexpr std::uint32_t kErrAlreadyExists = 183;
inline constexpr std::uint32_t kErrMoreData = 234;
inline constexpr std::uint32_t kErrDirectory = 267;
// ERROR_DISK_FULL (Linux ENOSPC) and ERROR_DISK_QUOTA_EXCEEDED (Linux EDQUOT):
// a free-space fill tells the end of the free space from a quota.
inline constexpr std::uint32_t kErrDiskFull = 112;
inline constexpr std::uint32_t kErrDiskQuota = 1295;

// Windows attribute bits and reparse tags the core reads.
inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrSparse = 0x200;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kAttrCompressed = 0x800;
inline constexpr std::uint32_t kAttrEncrypted = 0x4000;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagAfUnix = 0x80000023;
inline constexpr std::uint32_t kReparseTagDedup = 0x80000013;

// GetFileType values; kFileTypeUnknown when the status was not read from a handle.
inline constexpr std::uint32_t kFileTypeUnknown = 0;
inline constexpr std::uint32_t kFileTypeDisk = 1;
inline constexpr std::uint32_t kFileTypeChar = 2;
inline constexpr std::uint32_t kFileTypePipe = 3;

// What the system reports about one directory entry: Windows attributes, or
// on Linux the st_mode bits (Posix set).
struct EntryStatus {
  bool Posix = false;
  std::uint32_t PosixMode = 0;  // st_mode, with Posix
  std::uint32_t Attributes = 0;
  std::uint32_t ReparseTag = 0;  // meaningful only with kAttrReparsePoint
  std::uint32_t FileType = kFileTypeUnknown;
  bool FromHandle = false;       // FileType was read from an open handle
  std::int64_t Size = 0;
};

// Which file an open handle reaches, whatever name reached it: the volume
// serial number and file ID (FileIdInfo, or GetFileInformationByHandle where
// that is not supported), with what the handle tells about the entry itself.
struct FileIdentity {
  // Which query answered; IDs from different queries are not comparable.
  enum Source : std::uint32_t { kNone = 0, kFileIdInfo = 1, kHandleInfo = 2, kPosixStat = 3 };
  std::uint32_t From = kNone;
  std::uint64_t VolumeSerial = 0;
  std::uint8_t FileId[16] = {};
  std::uint32_t Links = 0;
  std::uint32_t Attributes = 0;
  std::uint32_t ReparseTag = 0;  // meaningful only with kAttrReparsePoint
  // Linux: st_mode of the entry (VolumeSerial is st_dev, FileId st_ino).
  std::uint32_t PosixMode = 0;
  // Last write time, nanoseconds since 1970 (st_mtim; LastWriteTime).
  std::int64_t ModifiedNanos = 0;
};

// Same volume and same file ID from the same kind of query.
bool SameFile(const FileIdentity& a, const FileIdentity& b);
// Same volume serial number; a 32-bit serial compares with the low half of a 64-bit one.
bool SameVolume(const FileIdentity& a, const FileIdentity& b);

// A named data stream of a file: its name as the system lists it
// (":NAME:$DATA") and its size.
struct StreamInfo {
  std::string Name;
  std::int64_t Size = 0;
};

// A run of bytes within a file or on a volume.
struct ByteRange {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
};

// One read of several issued together (ReadAtMany): `Size` bytes at `Offset`
// into `Buf`. The call fills in `Got` and `Result` as ReadAt would have for
// that read alone.
struct ReadPiece {
  std::uint64_t Offset = 0;
  void* Buf = nullptr;
  std::uint32_t Size = 0;
  std::uint32_t Got = 0;
  Error Result;
};

// Linux: statfs's f_type of the file systems the core names or tells apart.
inline constexpr std::uint64_t kFsExt4 = 0xEF53;  // ext2, ext3 and ext4 share it
inline constexpr std::uint64_t kFsXfs = 0x58465342;
inline constexpr std::uint64_t kFsBtrfs = 0x9123683E;
inline constexpr std::uint64_t kFsTmpfs = 0x01021994;
inline constexpr std::uint64_t kFsZfs = 0x2FC12FC1;
inline constexpr std::uint64_t kFsBcachefs = 0xCA451A4E;
inline constexpr std::uint64_t kFsNilfs2 = 0x3434;
inline constexpr std::uint64_t kFsF2fs = 0xF2F52010;
inline constexpr std::uint64_t kFsOverlay = 0x794C7630;
inline constexpr std::uint64_t kFsNfs = 0x6969;
inline constexpr std::uint64_t kFsFuse = 0x65735546;
inline constexpr std::uint64_t kFsVfat = 0x4D44;
inline constexpr std::uint64_t kFsExfat = 0x2011BAB0;
inline constexpr std::uint64_t kFsNtfs3 = 0x7366746E;
inline constexpr std::uint64_t kFsSquashfs = 0x73717368;
inline constexpr std::uint64_t kFsRamfs = 0x858458F6;

// The usual name of the file system with statfs f_type `magic` ("ext4",
// "xfs", "btrfs", "overlay", ...), "0x" and lower-case hex digits for one not
// known here. A plain function, so it is tested on every platform.
std::string LinuxFileSystemName(std::uint64_t magic);

// Linux: what statfs tells of the file system that holds an open file.
struct FileSystemInfo {
  std::uint64_t Magic = 0;      // f_type
  std::uint64_t BlockSize = 0;  // f_bsize
};

// Linux: a path as a device node.
struct DeviceInfo {
  bool Block = false;       // S_ISBLK
  std::uint64_t Rdev = 0;   // st_rdev, the device it is
  std::uint64_t Dev = 0;    // st_dev, the device that holds it
};

// What a file system has free. Linux: all of statfs; Windows: the three
// byte counts of GetDiskFreeSpaceExW (the rest stays 0).
struct SpaceInfo {
  std::uint64_t Total = 0;      // bytes
  std::uint64_t Free = 0;       // bytes free, reserved blocks included
  std::uint64_t Available = 0;  // bytes this caller may take (reserve, quota held back)
  std::uint64_t Magic = 0;      // f_type
  std::uint64_t BlockSize = 0;  // f_frsize: the unit of the counts
  std::uint64_t Files = 0;      // f_files: records (inodes) in all
  std::uint64_t FreeFiles = 0;  // f_ffree
  bool ReadOnly = false;        // ST_RDONLY
};

// Windows: GetDriveTypeW values.
inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;
inline constexpr std::uint32_t kDriveRamdisk = 6;
// GetVolumeInformationW flags.
inline constexpr std::uint32_t kVolumeReadOnly = 0x00080000;  // FILE_READ_ONLY_VOLUME

// Windows: what the system says of the volume that holds a path.
struct VolumeFacts {
  std::string Root;            // "C:\", "\\host\share\", "\\?\Volume{...}\"
  std::uint32_t DriveType = kDriveUnknown;
  std::string FileSystem;      // "NTFS", "FAT32", "exFAT", "ReFS"
  std::uint32_t Flags = 0;     // FILE_READ_ONLY_VOLUME, ...
  std::uint32_t Serial = 0;
  // Under Wine: the Linux folder the volume's root is (wine_get_unix_file_name),
  // and the Linux mount table (/proc/self/mountinfo) to judge it by.
  std::string UnixRoot;
  std::string UnixMountTable;
};

// Linux: the mount that holds an open file, as the kernel itself tells it.
struct MountFacts {
  std::uint64_t Id = 0;     // as the mount table numbers it (an ID that may be reused)
  std::uint32_t Major = 0;  // the file system
  std::uint32_t Minor = 0;
  std::string Root;         // the mount's root folder within its file system
  std::string MountPoint;   // where this process sees it
};

// Windows: the properties IOCTL_STORAGE_QUERY_PROPERTY is asked for
// (STORAGE_PROPERTY_ID values).
inline constexpr std::uint32_t kStorageDeviceProperty = 0;
inline constexpr std::uint32_t kStorageDeviceSeekPenaltyProperty = 7;
inline constexpr std::uint32_t kStorageDeviceTrimProperty = 8;

// Flags for the opens of an existing file.
// The last element is opened as itself when it is a link or reparse point
// (FILE_FLAG_OPEN_REPARSE_POINT): a swapped-in link is never followed.
inline constexpr std::uint32_t kOpenNoFollow = 0x1;

using Instant = ::ww::Instant;

struct Ops {
  // Paths.
  Error (*FullPath)(const std::string& path, std::string* out);
  Error (*StatNoFollow)(const std::string& path, EntryStatus* out);
  Error (*StatFollow)(const std::string& path, EntryStatus* out);

  // The entry a path names, opened for its attributes, identity and final
  // path only (folders too); `follow` false opens a link at the last element
  // as itself.
  Error (*OpenEntry)(const std::string& path, bool follow, Handle* out);
  Error (*Identify)(Handle h, FileIdentity* out);
  // Where the open file is: GetFinalPathNameByHandleW, DOS volume names
  // (\\?\C:\..., \\?\UNC\host\share\...).
  Error (*FinalPath)(Handle h, std::string* out);
  // The named data streams of an open file (the file's own unnamed stream is
  // left out), through FileStreamInfo.
  Error (*Streams)(Handle h, std::vector<StreamInfo>* out);
  // The name of the file system that holds an open file ("NTFS", "ReFS",
  // "FAT32", "exFAT", ...): GetVolumeInformationByHandleW.
  Error (*FileSystemName)(Handle h, std::string* out);
  // The system's own folders as the system reports them, never from the
  // environment: the Windows folder, and the program folders, ProgramData,
  // Public and the Default profile (one that cannot be had is left out).
  Error (*SystemFolders)(std::string* windows, std::vector<std::string>* others);

  // Files: open an existing file for reading, shared for reading and writing
  // (not deletion); for reading and writing, shared for reading only, so no
  // other program writes while it is open. `flags`: kOpenNoFollow.
  Error (*OpenRead)(const std::string& path, std::uint32_t flags, Handle* out);
  Error (*OpenReadWrite)(const std::string& path, std::uint32_t flags, Handle* out);
  // Create a file that must not exist yet (kErrFileExists when it does).
  Error (*CreateNew)(const std::string& path, Handle* out);
  Error (*FileSize)(Handle h, std::int64_t* out);
  Error (*Seek)(Handle h, std::int64_t offset);
  // One read at the current position; 0 bytes and no error at end of file.
  Error (*Read)(Handle h, void* buf, std::uint32_t n, std::uint32_t* got);
  // One write at the current position.
  Error (*Write)(Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote);
  Error (*Flush)(Handle h);
  // Starts writing `length` bytes of the open file's cached data from
  // `offset` to its device, without waiting for them (sync_file_range with
  // SYNC_FILE_RANGE_WRITE): the device works while later chunks are made and
  // copied, and the pass's Flush has less left to wait for. A hint only: the
  // Flush still waits for every byte and reports what failed. The Win32 form
  // does nothing (Windows has no call that starts write-back without waiting).
  Error (*StartWriteback)(Handle h, std::uint64_t offset, std::uint64_t length);
  // Waits until the write-back of `length` bytes from `offset` is done
  // (sync_file_range with SYNC_FILE_RANGE_WAIT_BEFORE, _WRITE and _WAIT_AFTER),
  // so their pages are clean and can be dropped. Not a flush: it says nothing
  // of the device's own cache; the pass's Flush still does that. The Win32
  // form does nothing.
  Error (*WaitWriteback)(Handle h, std::uint64_t offset, std::uint64_t length);
  // Drops the open file's clean cached pages of `length` bytes from `offset`
  // (posix_fadvise POSIX_FADV_DONTNEED; `length` 0 means to the end). Dirty
  // pages stay. The Win32 form does nothing: Windows has no such call, so a
  // file written through the cache stays in it.
  Error (*DropCache)(Handle h, std::uint64_t offset, std::uint64_t length);
  // How many pages of the open file's `length` bytes from `offset` are in the
  // system's cache now: cachestat (Linux 6.5 on), else mincore over a
  // read-only mapping of the range. The Win32 form answers kErrNotSupported:
  // Windows does not tell.
  Error (*CachedPages)(Handle h, std::uint64_t offset, std::uint64_t length, std::uint64_t* out);
  // An existing file opened for reading past the system's cache: O_DIRECT on
  // Linux, FILE_FLAG_NO_BUFFERING on Windows, shared for reading and writing.
  // Offsets, lengths and buffers of its reads must follow DirectAlignment.
  // kErrNotSupported (or the system's refusal) where such reads cannot be had.
  Error (*OpenReadDirect)(const std::string& path, std::uint32_t flags, Handle* out);
  // The alignment, in bytes, that direct reads of the open file need for
  // their offsets, lengths and buffers: statx STATX_DIOALIGN on Linux (the
  // larger of the memory and offset alignments), the volume's logical sector
  // size on Windows (FileStorageInfo). 0 when the file cannot be read past
  // the cache (ext4 with data=journal or inline data falls back to the cache
  // quietly, and says so here).
  Error (*DirectAlignment)(Handle h, std::uint32_t* out);
  void (*Close)(Handle h);
  // The ranges of an open sparse file that hold data, within [0, size):
  // FSCTL_QUERY_ALLOCATED_RANGES, asked again until the whole answer is in.
  Error (*AllocatedRanges)(Handle h, std::uint64_t size, std::vector<ByteRange>* out);
  // An existing file opened for renaming and deletion (DELETE access), shared
  // with readers, writers and deleters.
  Error (*OpenForDelete)(const std::string& path, std::uint32_t flags, Handle* out);
  // Renames the open file to the full path `to`, never replacing an existing
  // name (FileRenameInfo; renameat2 with RENAME_NOREPLACE, within the folder
  // the handle holds). `from` is the name it has now.
  Error (*RenameOpen)(Handle h, const std::string& from, const std::string& to);
  // Marks the open file for deletion. posix: the name goes at once, even while
  // others hold the file open (FileDispositionInfoEx); otherwise when the last
  // handle closes (FileDispositionInfo). `path` is the name it has now.
  Error (*DeleteOpen)(Handle h, const std::string& path, bool posix);
  Error (*Remove)(const std::string& path);
  // One directory, parents not created; kErrAlreadyExists when the name exists.
  Error (*MakeDir)(const std::string& path);

  // Volume layer.
  // The target file opened for its extent map: read access, shared for
  // reading, writing and deletion. `flags`: kOpenNoFollow.
  Error (*OpenForExtents)(const std::string& path, std::uint32_t flags, Handle* out);
  // One FSCTL_GET_RETRIEVAL_POINTERS request from VCN 0 into `buf`.
  Error (*RetrievalPointers)(Handle h, void* buf, std::uint32_t size, std::uint32_t* returned);
  Error (*DiskFreeSpace)(const std::string& root, std::uint32_t* sectorsPerCluster,
                         std::uint32_t* bytesPerSector);
  // \\.\X: opened for reading and writing, shared for both, write-through.
  Error (*OpenRawVolume)(const std::string& volumePath, Handle* out);
  // The sector on the open raw volume where cluster 0 begins:
  // FSCTL_GET_RETRIEVAL_POINTER_BASE (0 on NTFS; the data area on FAT and exFAT).
  Error (*RetrievalPointerBase)(Handle volume, std::uint64_t* sector);
  // One positioned read; end of data is kErrHandleEof (or 0 bytes, no error).
  Error (*ReadAt)(Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got);
  // Positioned reads of one open handle issued together, so that their
  // waits on the device overlap instead of adding up; each piece gets what
  // ReadAt would have given it, whatever became of the others. Linux: AIO
  // (io_submit), which a direct descriptor serves asynchronously, or one
  // read after another where the system gives no AIO. Windows: one after
  // another (ReadAtInTurn). An error of the call itself: no piece was read.
  Error (*ReadAtMany)(Handle h, ReadPiece* pieces, std::size_t count);
  // One positioned write.
  Error (*WriteAt)(Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
                   std::uint32_t* wrote);

  // Environment.
  Instant (*Now)();
  // Fills `buf` from the system's cryptographically secure source.
  Error (*Random)(void* buf, std::size_t n);
  Error (*Sha256)(const void* data, std::size_t n, std::uint8_t out[32]);

  // Linux only (the Windows form answers kErrNotSupported).
  // One FS_IOC_FIEMAP request with FIEMAP_FLAG_SYNC on an open file, from byte
  // `start` to the end, with room for `maxExtents`: `out` receives the answer's
  // bytes (the struct fiemap header and the extents it mapped).
  Error (*Fiemap)(Handle h, std::uint64_t start, std::uint32_t maxExtents,
                  std::vector<unsigned char>* out);
  // fstatfs of an open file.
  Error (*FileSystem)(Handle h, FileSystemInfo* out);
  // The name of the block device with number `dev` ("loop0", "sdb1"), from
  // /sys/dev/block/MAJ:MIN/uevent; kErrFileNotFound when there is none.
  Error (*DeviceName)(std::uint64_t dev, std::string* out);
  // stat of a path as a device node (links followed).
  Error (*Device)(const std::string& path, DeviceInfo* out);
  // The names of the extended attributes of an open file in the user
  // namespace ("user.xdg.origin.url", ...).
  Error (*UserAttributes)(Handle h, std::vector<std::string>* out);
  // A write lease on a file open for writing (F_SETLEASE F_WRLCK): while it is
  // held no other program opens the file without the kernel telling this one.
  // Refused (EAGAIN) while any other descriptor has the file open, and broken
  // by any later open of it, this process's own included; OpenEntry's O_PATH
  // descriptors count for neither. EINVAL: the file system grants none.
  Error (*TakeWriteLease)(Handle h);
  // Whether the lease is still held (F_GETLEASE); a broken lease means another
  // program opened the file.
  Error (*HoldsWriteLease)(Handle h, bool* held);
  // The mount table of this process as the kernel gives it
  // (/proc/self/mountinfo), unparsed.
  Error (*MountTable)(std::string* out);
  // The ID of the mount that holds an open file, as the mount table numbers
  // them: statx's stx_mnt_id (STATX_MNT_ID), or on a kernel without it the
  // mnt_id line of /proc/self/fdinfo/N.
  Error (*MountId)(Handle h, std::uint64_t* out);
  // The mount that holds an open file, found by its unique mount ID (statx's
  // STATX_MNT_ID_UNIQUE, which is never reused) and described by the kernel
  // through statmount (both Linux 6.8 on). kErrNotSupported on a kernel
  // without them; kErrFileNotFound when the mount is not in this process's
  // mount namespace.
  Error (*MountOf)(Handle h, MountFacts* out);

  // Cuts (or extends) an open file to `size` bytes: ftruncate; SetEndOfFile.
  Error (*Truncate)(Handle h, std::int64_t size);

  // Folders, walked from handle to handle so that a folder renamed or
  // swapped for a link while a walk runs cannot lead it elsewhere.
  // Opens `name` (one element, never a path) inside the open folder `dir`,
  // without following a link or reparse point at it and without crossing
  // into another mount (kErrNotSameDevice; a bind mount on the same file
  // system counts): openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
  // RESOLVE_NO_XDEV; NtCreateFile with `dir` as RootDirectory and
  // FILE_OPEN_REPARSE_POINT. `folder` true opens a folder for listing (a
  // non-folder fails); false opens the entry itself for its identity only.
  // `dir` 0 opens the absolute path `name` instead, a link at its last
  // element not followed.
  Error (*OpenAt)(Handle dir, const std::string& name, bool folder, Handle* out);
  // The names in an open folder, "." and ".." left out, in the system's order.
  Error (*ListFolder)(Handle dir, std::vector<std::string>* names);
  // Renames `from` to `to` within the open folder `dir`, never replacing.
  Error (*RenameAt)(Handle dir, const std::string& from, const std::string& to);
  // Removes the empty folder `name` within the open folder `dir`.
  Error (*RemoveFolderAt)(Handle dir, const std::string& name);
  // Whether the folder `name` within the open folder `dir` holds nothing, as
  // the file system itself judges it, without changing it: a listing of a
  // fresh open on Linux; on Windows the removal asked for and taken back,
  // since a listing may leave out what the system does not show (Wine hides
  // a Unix link whose target is gone).
  Error (*IsEmptyFolderAt)(Handle dir, const std::string& name, bool* empty);
  // Whether an open folder is the root of its file system or of a mount
  // (statx STATX_ATTR_MOUNT_ROOT; a volume root or mount point on Windows).
  Error (*IsMountRoot)(Handle dir, bool* root);
  // The users' home folders: $HOME and every home in the user database
  // (getpwent) on Linux; the profile folders on Windows (the current user's
  // profile, every profile the system lists, and the folder that holds them).
  Error (*HomeFolders)(std::vector<std::string>* out);

  // A small file read whole, for the kernel's own texts (/sys, /proc, the
  // udev database): open, read to the end, close.
  Error (*ReadSmallFile)(const std::string& path, std::string* out);
  // realpath(3): where a path leads once every link is followed.
  Error (*RealPath)(const std::string& path, std::string* out);
  // The names in a folder, "." and ".." left out, in the order the system
  // lists them.
  Error (*ListNames)(const std::string& path, std::vector<std::string>* out);

  // Windows only (the Linux form answers kErrNotSupported).
  // A volume (\\.\C:) opened with no access at all, which needs no
  // administrator: enough for storage queries, never for reading or writing.
  Error (*OpenVolumeForQuery)(const std::string& volumePath, Handle* out);
  // One IOCTL_STORAGE_QUERY_PROPERTY standard query for `property` (one of
  // the kStorage... IDs): `out` receives the answer's bytes, asked again with
  // the size the descriptor's header says it needs.
  Error (*StorageProperty)(Handle volume, std::uint32_t property, std::vector<unsigned char>* out);

  // The file of the running program, as a path the system opens:
  // /proc/self/exe on Linux (the very file that was started, even if its name
  // has since been replaced), GetModuleFileNameW on Windows.
  Error (*ProgramFile)(std::string* out);

  // --- Free space of a file system (the free-space run).
  // What the file system that holds the open folder `dir` has: fstatfs on
  // Linux; GetDiskFreeSpaceExW on `path` (the folder's path) on Windows,
  // where only the byte counts are filled in.
  Error (*SpaceOf)(Handle dir, const std::string& path, SpaceInfo* out);
  // Windows: the volume of `path` (its real, final path): GetVolumePathNameW,
  // GetDriveTypeW and GetVolumeInformationW on that root. Linux: not supported.
  Error (*VolumeOf)(const std::string& path, VolumeFacts* out);
  // The bytes the file system holds for an open file: st_blocks * 512;
  // FileStandardInfo's AllocationSize.
  Error (*AllocatedSize)(Handle h, std::uint64_t* out);
  // A new regular file `name` made inside the open folder `dir` (never
  // through a link, never replacing: kErrFileExists), open for reading and
  // writing, shared for reading only.
  Error (*CreateAt)(Handle dir, const std::string& name, Handle* out);
  // Removes the file `name` (no folder) within the open folder `dir`; a
  // link there is removed as itself.
  Error (*RemoveAt)(Handle dir, const std::string& name);
  // The lock file `name` inside the open folder `dir`, made when `create`
  // (it must not exist then) and held exclusively for as long as the handle
  // stays open: flock LOCK_EX on Linux; on Windows an open that shares
  // reading only, so nobody else writes, deletes or renames it (nor the
  // folder that holds it). kErrSharingViolation when another holds it.
  Error (*LockAt)(Handle dir, const std::string& name, bool create, Handle* out);
  // New files in the folder are stored uncompressed: FS_NOCOMP_FL (btrfs's
  // no-compress attribute); FSCTL_SET_COMPRESSION with COMPRESSION_FORMAT_NONE
  // on `path`. kErrNotSupported where the file system knows no compression.
  Error (*NoCompression)(Handle dir, const std::string& path);
  // Whether the open entry belongs to the caller: st_uid is the effective
  // user; the owner SID is the token's user or its default owner.
  Error (*OwnedByCaller)(Handle h, bool* mine);
  // The room the caller's disk quotas leave on the file system of the open
  // folder, in bytes (quotactl Q_GETQUOTA for the user and the group;
  // `device` is the file system's source, for kernels without quotactl_fd);
  // `limited` false where no quota limits the caller. Windows: not supported
  // (GetDiskFreeSpaceExW already counts the quota).
  Error (*QuotaRoom)(Handle dir, const std::string& device, bool* limited, std::uint64_t* room);
  // Everything written to the file system that holds the open `dir` goes to
  // its device: syncfs. Windows: not supported (each file is flushed).
  Error (*SyncFileSystem)(Handle dir);
  // Linux: the blocks a file system keeps back from every data write, root's
  // included, in its own units of `unitBytes` (ext4's reserved_clusters in
  // sysfs, xfs's reserve pool through XFS_IOC_GET_RESBLKS); kErrNotSupported
  // for other file systems. Setting it needs root.
  Error (*GetReserve)(Handle dir, std::uint64_t* units, std::uint64_t* unitBytes);
  Error (*SetReserve)(Handle dir, std::uint64_t units);
  // Linux: the bytes an xfs file system really has free, its allocation
  // groups' free-list blocks and reservations included, which statfs leaves
  // out (XFS_IOC_AG_GEOMETRY for each group); kErrNotSupported elsewhere.
  Error (*TrueFree)(Handle dir, std::uint64_t* bytes);
  // Linux: the journal's blocks written to their places on the device now
  // (EXT4_IOC_CHECKPOINT). A folder made and removed between two checkpoints
  // would otherwise never have its block written there, and that block keeps
  // what it held before. kErrNotSupported where there is no such call.
  Error (*CheckpointJournal)(Handle dir);
  // Windows: the paging files in use (ExistingPageFiles, "\??\C:\pagefile.sys"
  // read as "C:\pagefile.sys"). Linux: not supported (/proc/swaps is read
  // through ReadSmallFile).
  Error (*PagingFiles)(std::vector<std::string>* out);

  // The form of the system behind this table.
  Platform Flavor = Platform::Windows;
};

// The table in force.
const Ops& Sys();
// The platform's own table (Win32 on Windows, Linux elsewhere).
const Ops& DefaultOps();

// Replaces operations for the life of the scope; the previous table comes back
// on destruction. Scopes nest.
//   os::OpsOverride o;  o->Remove = &FailingRemove;
class OpsOverride {
 public:
  OpsOverride();
  explicit OpsOverride(const Ops& replacement);
  ~OpsOverride();
  OpsOverride(const OpsOverride&) = delete;
  OpsOverride& operator=(const OpsOverride&) = delete;
  Ops* operator->();
  Ops& ops();

 private:
  Ops saved_;
};

// The system's message for a last-error code. Windows: US English first,
// then the default language, trailing CR/LF removed, "winapi error #N" when
// none. Linux: strerror's text of the errno the code stands for (a Windows
// code the core uses, or one of the seam's own errno codes), "system error #N"
// for any other.
std::string SystemMessage(std::uint32_t code);

#ifdef _WIN32
// The form in which the Win32 operations hand a path to the system: UTF-16,
// and for an absolute path of 260 characters or more the long form
// (\\?\C:\..., \\?\UNC\host\share\...). \\?\ and \\.\ paths stay as they are.
// A path holding a NUL fails with the invalid-argument error.
Error SystemPathForm(std::string_view path, std::wstring* out);
#endif

// Windows: the DOS form of the NT object name of an open file, as
// GetFinalPathNameByHandleW gives it with VOLUME_NAME_DOS ("\\?\C:\...",
// "\\?\UNC\host\share\..."), for when that call cannot answer (Wine past
// about 268 characters). `drives` holds each drive letter with the NT device
// name QueryDosDeviceW gives for it. "\??\X:\..." (and "\GLOBAL??\") is
// already a drive path; "\Device\Mup\host\share\..." a UNC path; any
// other name must begin with a drive's device name, followed by a separator
// or its end, and the longest such device decides (the first drive of equal
// ones). False when no rule applies: a name is never guessed.
bool DosPathFromNtName(std::string_view ntName,
                       const std::vector<std::pair<char, std::string>>& drives, std::string* out);

// The result of one write call as the callers must take it: the system's error,
// or a write fault when the call reported no progress (or more than it was
// given) without an error, so no caller can spin on a device that accepts nothing.
Error CheckedWrite(const Error& e, std::uint32_t asked, std::uint32_t wrote);

// ReadAtMany served one read after another through the table's ReadAt.
Error ReadAtInTurn(Handle h, ReadPiece* pieces, std::size_t count);

// A path or name as every text meant for a person shows it (messages,
// listings, the summary): text::ShowName by the name rules of the system the
// seam speaks for. Applied where the path is put into the text, so an error
// that carries a path shows it so wherever it is printed or recorded.
std::string Shown(std::string_view path);

// "op PATH: reason" around a system error, keeping its code; PATH as shown.
Error PathError(std::string_view op, std::string_view path, const Error& sys);

// Closes the handle exactly once when the scope ends; the close result is ignored.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h), valid_(true) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.h_), valid_(o.valid_) { o.valid_ = false; }
  UniqueHandle& operator=(UniqueHandle&& o) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  Handle get() const { return h_; }
  bool valid() const { return valid_; }
  void reset();

 private:
  Handle h_ = 0;
  bool valid_ = false;
};

// --- Wrappers that word file errors as "op PATH: reason". ---

// Writes all of `data` at the current position, one write call at a time;
// "write PATH: reason". A write that reports 0 bytes without an error is an
// error too, so a faulty device cannot spin this forever.
Error WriteAll(Handle h, const std::string& path, const void* data, std::size_t n,
               std::uint64_t* written);
// Creates the directory and every missing parent; an existing directory is
// fine, an existing non-directory is an error; "mkdir PATH: reason".
Error MakeDirs(const std::string& path);

}  // namespace ww::os
