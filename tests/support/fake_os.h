// SPDX-License-Identifier: Apache-2.0
// An in-memory machine behind the OS seam, for tests: files and folders with
// file IDs, link counts, final paths and junctions, raw volume images, a
// stepping clock and a deterministic random source. It speaks for Windows
// (paths case-insensitive, backslash-separated; retrieval-pointer answers) or,
// made with os::Platform::Linux, for Linux (POSIX paths, case-sensitive; st_mode
// statuses, a device number per mount and bind mounts, FIEMAP answers,
// statfs, block device nodes backed by images, user extended attributes,
// write leases, renames and deletions by name within an open folder).
// Every operation counts its calls, writes a line to the log and can be made to
// fail at its Nth call; handles are accounted so a test can prove each one was
// closed exactly once.
//
// While a FakeOs is alive it is the seam's table; its destructor restores the
// previous one (so instances nest: the newest one serves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <set>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/volume/volume.h"

namespace ww::testing {

enum class Op {
  FullPath, StatNoFollow, StatFollow, OpenEntry, Identify, FinalPath, Streams, FileSystemName,
  SystemFolders, OpenRead, OpenReadWrite, CreateNew, FileSize, Seek, Read, Write, Flush, Close,
  AllocatedRanges,
  OpenForDelete, RenameOpen, DeleteOpen, Remove, MakeDir,
  OpenForExtents, RetrievalPointers, DiskFreeSpace, OpenRawVolume, RetrievalPointerBase, ReadAt,
  ReadAtMany, WriteAt,
  Now, Random, Sha256,
  Fiemap, FileSystem, DeviceName, Device, UserAttributes, TakeWriteLease, HoldsWriteLease,
  StartWriteback, WaitWriteback, DropCache, CachedPages, OpenReadDirect, DirectAlignment,
  OpenAt, ListFolder, RenameAt, RemoveFolderAt, IsEmptyFolderAt, IsMountRoot, HomeFolders,
  MountTable, MountId, MountOf, Truncate,
  ReadSmallFile, RealPath, ListNames, OpenVolumeForQuery, StorageProperty,
  ProgramFile,
  SpaceOf, VolumeOf, AllocatedSize, CreateAt, RemoveAt, LockAt, NoCompression, OwnedByCaller,
  QuotaRoom, SyncFileSystem, GetReserve, SetReserve, TrueFree, CheckpointJournal, PagingFiles,
  kCount
};
const char* OpName(Op op);
inline constexpr int kOpCount = static_cast<int>(Op::kCount);

// The system error for a last-error code, as the seam reports it.
Error SysError(std::uint32_t code);

// Linux errno values the tests use (the Linux numbers, on every host).
namespace lx {
inline constexpr int kEPERM = 1, kENOENT = 2, kEIO = 5, kENXIO = 6, kEBADF = 9, kEAGAIN = 11,
                     kEACCES = 13, kEBUSY = 16, kEEXIST = 17, kENOTDIR = 20, kEISDIR = 21,
                     kEINVAL = 22, kENOTTY = 25, kENOSPC = 28, kENOSYS = 38, kELOOP = 40,
                     kEOPNOTSUPP = 95, kEXDEV = 18, kENOTEMPTY = 39, kEDQUOT = 122;
}  // namespace lx
// An errno value as the Linux form of the seam reports it: strerror's text
// (glibc's wording), with the code of os.h the core tells apart (ENOENT 2,
// ENOTDIR 3, EACCES and EPERM 5, EEXIST 183, EINVAL 87, EOPNOTSUPP, ENOTTY
// and ENOSYS 50, ENOSPC 112, EDQUOT 1295), else 0xE0000000 | errno. `code`, when given, replaces the
// mapped one (CreateNew's EEXIST is 80).
Error LinuxError(int err, std::uint32_t code = 0);

class FakeOs {
 public:
  FakeOs();
  // os::Platform::Linux: a Linux machine with "/" (ext4 on /dev/sda3, device
  // 8:3) and the working folder /home/user.
  explicit FakeOs(os::Platform flavor);
  ~FakeOs();
  FakeOs(const FakeOs&) = delete;
  FakeOs& operator=(const FakeOs&) = delete;

  // --- File system. Paths are absolute ("C:\dir\a.bin", "\\host\share\a");
  // drive roots and UNC shares always exist. Parents are created as needed.
  void SetCwd(std::string dir);                        // for relative paths; default C:\work
  void AddDir(const std::string& path);
  void AddFile(const std::string& path, std::string bytes, std::uint32_t attributes = 0);
  // An entry with the statuses given as they are (links, junctions, sockets...);
  // a non-empty followError makes the following query fail with it.
  void AddSpecial(const std::string& path, const os::EntryStatus& noFollow,
                  const os::EntryStatus& follow, Error followError = {});
  // Another program holds the file open without sharing: opens, renames and
  // removals fail with a sharing violation.
  void Lock(const std::string& path, bool locked = true);
  // Every path at or below `path` reaches `target` instead (a junction, a
  // mapped drive letter, a swapped parent folder). Replaces an entry there.
  void AddJunction(const std::string& path, const std::string& target);
  void RemoveJunction(const std::string& path);
  // Windows: a link the system does not show (a Unix symbolic link under
  // Wine): every open follows it, a walk's OpenAt too, and what is opened
  // has the target's identity and final path, with no reparse attribute.
  void AddHiddenLink(const std::string& path, const std::string& target);
  // Moves an entry and everything below it, keeping identities (a folder
  // renamed by someone else).
  void Move(const std::string& from, const std::string& to);
  // Identity: every entry gets a new file ID when added; its volume serial is
  // that of its drive (SetVolumeSerial, default from the drive letter).
  std::uint64_t FileId(const std::string& path);
  // What Identify reports for the entry (a zero identity when there is none).
  os::FileIdentity IdentityOf(const std::string& path);
  // The checked target of an entry as BindTarget would make it, without a
  // single call through the seam (so the calls a test counts are its own).
  CheckedTarget Target(const std::string& path);
  void SetLinks(const std::string& path, std::uint32_t links);
  void SetVolumeSerial(const std::string& drive, std::uint64_t serial);
  // What GetFinalPathNameByHandleW shows for the entry (default: its own path
  // in the \\?\ form); empty `finalPath` makes the query fail.
  void SetFinalPath(const std::string& path, std::string finalPath);
  // The folders the system reports (default C:\Windows and the usual ones).
  void SetSystemFolders(std::string windows, std::vector<std::string> others);
  // Whether DeleteOpen with POSIX semantics is supported (default yes); when
  // not it fails with ERROR_INVALID_PARAMETER, as under Wine.
  void SetPosixDelete(bool supported) { posixDelete = supported; }
  // A named data stream of the file (`name` as the system lists it,
  // ":NAME:$DATA"); the path + name opens it.
  void AddStream(const std::string& path, const std::string& name, std::string bytes);
  std::string StreamContents(const std::string& path, const std::string& name) const;
  // The ranges of a sparse file that hold data (the file needs kAttrSparse).
  void SetAllocatedRanges(const std::string& path, std::vector<os::ByteRange> ranges);
  // The file system of a drive (default "NTFS").
  void SetFileSystem(const std::string& drive, std::string name);
  // Where cluster 0 begins on a volume image, in sectors (default 0).
  void SetRetrievalBase(const std::string& volumePath, std::uint64_t sector);
  // Someone else appends to the file (same file, same identity).
  void Append(const std::string& path, const std::string& bytes);
  bool Exists(const std::string& path) const;
  std::string Contents(const std::string& path) const;
  // Names directly inside a folder, in sorted order.
  std::vector<std::string> Names(const std::string& dir) const;
  // The users' home folders HomeFolders reports (default /root and
  // /home/user; C:\Users and C:\Users\user).
  void SetHomes(std::vector<std::string> homes) { homes_ = std::move(homes); }
  // Linux: a folder that is the root of a mount for IsMountRoot (Mount and
  // "/" are so already).

  // --- Linux only.
  // st_mode for a status given by hand (AddSpecial): type and permission bits.
  static os::EntryStatus PosixStatus(std::uint32_t mode, std::int64_t size = 0);
  // A file system mounted at `path` (made a folder if it is none): st_dev
  // `dev`, statfs f_type `magic` and f_bsize `blockSize` for what lies there.
  void Mount(const std::string& path, std::uint64_t dev, std::uint64_t magic,
             std::uint64_t blockSize = 4096);
  // `path` shows the folder `target`, the same folder with the same identity
  // (mount --bind). Unlike AddJunction (a link in a parent folder, resolved
  // in final paths), a final path keeps the spelling through the mount.
  void BindMount(const std::string& path, const std::string& target);
  // The mount table (/proc/self/mountinfo) is made from the mounts above:
  // "/" is mount 20, then each Mount and each BindMount in the order of
  // their paths, numbered on (binds after mounts), with the device as
  // major:minor (dev >> 8, dev & 0xff); a bind's root is its folder within
  // that file system. A handle's mount ID is that of the longest mount point
  // its path goes through. SetMountTable serves `text` instead (the IDs are
  // then taken from it, parsed); SetMountId makes the handles of a file
  // report `id`, whatever the table says.
  std::string MountTableText() const;
  void SetMountTable(std::string text);
  void SetMountId(const std::string& path, std::uint64_t id);
  // What the kernel says of the mount that holds the entry (MountOf);
  // otherwise the table's entry for its mount ID.
  void SetMountFacts(const std::string& path, os::MountFacts facts);
  // A block device node with device number `rdev`; with `size`, backed by a
  // zero-filled image (Volume(path)). I/O on it is direct: buffers, offsets
  // and sizes must be multiples of 512 (EINVAL otherwise).
  void AddBlockDevice(const std::string& path, std::uint64_t rdev, std::size_t size = 0);
  // A file system on the device is mounted, and the kernel refuses writes to
  // it (bdev.guard_mounted): opens succeed, writes fail with EBUSY.
  void SetDeviceMounted(const std::string& path, bool mounted = true);
  // What FIEMAP maps for the file (without it FIEMAP fails, not supported).
  // The extent the list ends with is marked last. The file's bytes are on
  // the block device that holds it at these places: written there now, and
  // again at every sync (fdatasync, FIEMAP's own).
  void SetExtents(const std::string& path, std::vector<Extent> extents);
  // The file's blocks lie on another device than its file system's (an xfs
  // realtime file): its bytes are written back to that device's image, and
  // FIEMAP's offsets count there.
  void SetDataDevice(const std::string& path, const std::string& device);
  // Permission and set-id bits of a file or folder (default 0644, 0755).
  void SetMode(const std::string& path, std::uint32_t mode);
  void SetUserAttributes(const std::string& path, std::vector<std::string> names);
  // How a write lease on the file is answered: granted (unless another
  // program, or this one through another descriptor, has the file open:
  // EAGAIN), refused by the file system (EINVAL), or busy (EAGAIN).
  enum class Lease { Granted, Unsupported, Busy };
  void SetLease(const std::string& path, Lease answer);
  // Another program opens the file: every lease on it is broken.
  void BreakLease(const std::string& path);
  // Another program writes to the file without changing its size.
  void Touch(const std::string& path);
  std::int64_t ModifiedNanos(const std::string& path);

  // The kernel's view of a block device: the folder `sysPath` (under
  // /sys/devices) with `attributes` (relative path -> contents, "queue/rotational"
  // -> "0\n"), its "dev" file, the link /sys/dev/block/MAJ:MIN to it, and the
  // node /dev/NAME (NAME the folder's last element). A partition is a folder
  // inside its disk's with a "partition" attribute.
  void AddSysBlock(const std::string& sysPath, std::uint64_t dev,
                   const std::map<std::string, std::string>& attributes);

  // --- Windows storage queries. What IOCTL_STORAGE_QUERY_PROPERTY answers
  // for `property` on the volume (\\.\C:); without an answer the query
  // fails with ERROR_INVALID_FUNCTION, as for a device that does not know it.
  void SetStorageProperty(const std::string& volumePath, std::uint32_t property,
                          std::vector<unsigned char> bytes);
  // A STORAGE_DEVICE_DESCRIPTOR with these strings (empty: offset 0).
  static std::vector<unsigned char> StorageDeviceDescriptor(const std::string& vendor,
                                                           const std::string& product,
                                                           const std::string& revision,
                                                           const std::string& serial,
                                                           std::uint32_t busType, bool removable);
  // A DEVICE_SEEK_PENALTY_DESCRIPTOR or DEVICE_TRIM_DESCRIPTOR with `flag`.
  static std::vector<unsigned char> DescriptorFlag(bool flag);

  // The file of the running program (ProgramFile); without one the query
  // fails, file not found.
  void SetProgramFile(std::string path) { programFile = std::move(path); }
  // --- Reading past the cache.
  // What DirectAlignment answers for files (default 4096 on Linux, 512 on
  // Windows); 0: the file cannot be read past the cache. Direct reads take
  // offsets, lengths and buffers in multiples of it (EINVAL otherwise).
  void SetDirectAlignment(std::uint32_t align) { directAlign = align; }
  // From now on the file's device keeps nothing written to it: writes reach
  // the cache only. Direct reads, and on Linux cached reads after the cache
  // was dropped, see the bytes it had when this was called.
  void SetMediumKeepsNothing(const std::string& path);
  // Linux: the file's pages stay in the cache whatever DropCache asks
  // (another program maps or locks them), and CachedPages counts them.
  void SetCacheKept(const std::string& path);

  // --- Volume layer.
  // A raw volume image that OpenRawVolume(volumePath) reaches, zero-filled.
  void AddVolume(const std::string& volumePath, std::size_t size);
  std::vector<unsigned char>& Volume(const std::string& volumePath);
  // What a retrieval-pointer request on this file returns. When `bytes` is
  // longer than the caller's buffer the request fails with ERROR_MORE_DATA.
  // Without an answer the request fails with ERROR_INVALID_FUNCTION.
  void SetRetrievalPointers(const std::string& path, std::vector<unsigned char> bytes);
  // Builds a response: run count, starting VCN, then (next VCN, LCN) pairs.
  static std::vector<unsigned char> RetrievalResponse(
      std::uint32_t runCount, std::int64_t startingVcn,
      const std::vector<std::pair<std::int64_t, std::int64_t>>& runs);
  void SetGeometry(std::uint32_t sectorsPerCluster, std::uint32_t bytesPerSector);

  // --- Free space. Files at or below the mount `mount` share `capacity`
  // bytes, allocated in units of 4096: a write that needs more units than
  // are free stores what fits in the units it has (a short write) or, with
  // nothing, fails with ENOSPC (EDQUOT when `quota`). SpaceOf reports the
  // capacity, the free bytes with `reserved` more held back. `compresses`:
  // zero bytes take no room and count for nothing in AllocatedSize.
  struct SpaceModel {
    std::string Mount;
    std::uint64_t Capacity = 0;
    std::uint64_t Reserved = 0;
    bool Quota = false;
    bool Compresses = false;
    bool ReadOnly = false;
    // Free bytes the file system reports beyond `capacity` that no write
    // here gets (a quota's limit, blocks kept for the system).
    std::uint64_t Beyond = 0;
  };
  void SetSpace(SpaceModel model) { space_ = std::move(model); hasSpace_ = true; }
  // The bytes the files under the model's mount take now.
  std::uint64_t SpaceUsed() const;
  // The entry belongs to another user (OwnedByCaller).
  void SetForeign(const std::string& path, bool foreign = true);

  // --- Clock and random source.
  // Now() returns `start`, then advances by `step` nanoseconds per call.
  void SetClock(os::Instant start, std::int64_t stepNanos = 1000000);
  // Random bytes from a fixed-seed generator (not secure; tests only).
  void SetRandomSeed(std::uint64_t seed);

  // --- A full file system. Files at or below `folder` may grow by `bytes`
  // more in all; a write or truncation that would pass that fails, writing
  // nothing (ENOSPC on Linux, ERROR_DISK_FULL on Windows). A file that
  // shrinks or is removed gives its room back.
  void SetFreeSpace(const std::string& folder, std::uint64_t bytes);
  // Listings of its folder leave the entry out, though it is there and the
  // folder cannot be removed (what Wine does with a Unix link whose target
  // is gone).
  void HideFromListing(const std::string& path) { hidden.insert(Key(path)); }
  // Takes `grow` bytes of room for the file `key` (false: no room left), or
  // gives `-grow` back.
  bool TakeSpace(const std::string& key, std::int64_t grow);

  // --- Faults. Call `nth` of `op` (1-based, counted from the fake's start)
  // fails with `error`; nth == 0 makes every call fail.
  void Fail(Op op, int nth, Error error);
  // Runs `action` at the start of call `nth` of `op`, before it does anything
  // (someone else changing the file system at exactly that moment).
  void OnCall(Op op, int nth, std::function<void()> action);
  void ClearFaults();
  int Calls(Op op) const;
  const std::vector<std::string>& Log() const { return log_; }
  // Log lines that start with `prefix` ("Write ", "WriteAt ", ...).
  std::vector<std::string> LogOf(const std::string& prefix) const;

  // --- Handles.
  int OpenHandles() const;                 // opened and not yet closed
  int BadCloses() const { return badCloses_; }  // closes of unknown or closed handles
  std::vector<std::string> OpenHandlePaths() const;

  // The instance the seam functions use (the one alive).
  static FakeOs* Current();

  // Implementation detail, public for the seam functions.
  struct Entry {
    std::string path;
    enum Kind { kFile, kDir, kSpecial } kind = kFile;
    std::string data;
    std::uint32_t attributes = 0;
    os::EntryStatus noFollow, follow;
    Error followError;
    bool locked = false;
    std::vector<unsigned char> retrieval;
    bool hasRetrieval = false;
    std::uint64_t id = 0;
    std::uint32_t links = 1;
    bool hasFinalPath = false;
    std::string finalPath;
    bool deletePending = false;
    std::map<std::string, std::string> streams;  // ":NAME:$DATA" -> bytes
    bool hasRanges = false;
    std::vector<os::ByteRange> ranges;
    // Linux.
    std::uint32_t mode = 0;  // permission and set-id bits
    std::int64_t mtime = 0;
    bool hasExtents = false;
    std::vector<Extent> extents;
    std::vector<std::string> xattrs;
    Lease lease = Lease::Granted;
    bool blockDevice = false;
    std::uint64_t rdev = 0;
    bool deviceMounted = false;
    std::string dataDevice;  // key of the device node its blocks are on, if not the usual
    bool lying = false;      // SetMediumKeepsNothing
    std::string medium;      // what the device kept
    bool cacheDropped = false;
    bool cacheKept = false;  // SetCacheKept
  };
  struct OpenFile {
    std::string path;  // key of the volume; for files the key at open time
    std::uint64_t id = 0;  // the entry it reaches, whatever its name becomes
    bool volume = false;
    bool writable = false;
    std::int64_t pos = 0;
    std::string stream;    // a named stream of it, or empty for its own data
    bool pathOnly = false;  // OpenEntry: identity and final path only (O_PATH)
    // Linux deletion handle: the folder (by ID) and the name within it.
    std::uint64_t dirId = 0;
    std::string name;
    bool leased = false, leaseBroken = false;
    std::string visible;  // Linux: the path through bind mounts, for FinalPath
    bool query = false;   // a volume opened for storage queries only
    bool direct = false;  // OpenReadDirect: reads past the cache
    // OpenAt of a link, junction or bind mount: the entry itself, by its key.
    std::string link;
  };
  bool Enter(Op op, Error* injected);
  void Note(std::string line) { log_.push_back(std::move(line)); }
  bool linux_ = false;
  char Sep() const { return linux_ ? '/' : '\\'; }
  static std::string Key(const std::string& path);
  // The key a path shows with links followed but not bind mounts.
  std::string Visible(const std::string& path) const;
  // Why a path cannot be found: ENOENT or ENOTDIR on Linux, file or path not
  // found on Windows.
  Error NotFound(const std::string& path) const;
  struct MountInfo {
    std::uint64_t dev = 0, magic = 0, blockSize = 0;
  };
  const MountInfo& MountOf(const std::string& key) const;
  std::uint32_t ModeOf(const Entry& e) const;
  // The file's bytes to its extents on the image of the device that holds it.
  void WriteBack(Entry& e);
  void BreakLeases(std::uint64_t id, os::Handle except);
  std::int64_t NextMtime() { return mtimeClock += 1000; }
  std::string Absolute(const std::string& path) const;
  bool ParentExists(const std::string& path) const;
  // The key a path reaches once junctions are followed.
  std::string Resolve(const std::string& path) const;
  // Resolve and Visible: junctions followed, bind mounts with them or not.
  std::string Follow(const std::string& path, bool throughBinds) const;
  Entry* Find(const std::string& path);
  Entry* FindId(std::uint64_t id);
  std::string KeyOfId(std::uint64_t id) const;
  os::Handle NewHandle(OpenFile f);
  OpenFile* FindHandle(os::Handle h);
  bool CloseHandle(os::Handle h);
  std::uint64_t NextRandom();

  std::map<std::string, Entry> entries;
  std::map<std::string, std::vector<unsigned char>> volumes;
  std::map<os::Handle, OpenFile> handles;
  std::map<std::string, std::string> junctions;  // key -> target key
  std::map<std::string, std::uint64_t> serials;  // "c:" -> serial
  std::map<std::string, std::string> fileSystems;  // "c:" -> "NTFS"
  std::map<std::string, std::uint64_t> retrievalBases;  // volume key -> sector
  std::string systemWindows = "C:\\Windows";
  std::vector<std::string> systemFolders = {"C:\\Program Files", "C:\\Program Files (x86)",
                                            "C:\\ProgramData", "C:\\Users\\Public",
                                            "C:\\Users\\Default"};
  bool posixDelete = true;
  std::map<std::string, std::map<std::uint32_t, std::vector<unsigned char>>> storage;  // volume key
  std::string programFile;
  std::uint32_t directAlign = 512;
  std::vector<std::string> homes_;
  std::map<std::string, MountInfo> mounts;  // Linux: key -> file system
  std::set<std::string> binds;              // Linux: junctions that are bind mounts
  std::set<std::string> hiddenLinks;        // Windows: junctions OpenAt follows too
  bool hasMountTable = false;
  std::string mountTable;
  std::map<std::uint64_t, std::uint64_t> mountIds;  // entry ID -> mount ID
  std::map<std::uint64_t, os::MountFacts> mountFacts;  // entry ID -> MountOf's answer
  std::int64_t mtimeClock = 1765800000000000000LL;
  SpaceModel space_;
  bool hasSpace_ = false;
  std::set<std::uint64_t> foreign_;  // entry IDs owned by another user
  std::set<std::uint64_t> locked_;   // entry IDs whose lock a handle holds
  std::map<os::Handle, std::uint64_t> lockHandles_;
  std::uint64_t nextId = 1000;
  std::string cwd = "C:\\work";
  std::uint32_t sectorsPerCluster = 8, bytesPerSector = 512;
  os::Instant clock{1765800000000000000LL, 3600};
  std::int64_t clockStep = 1000000;
  std::uint64_t randomState = 0x9E3779B97F4A7C15ULL;
  std::set<std::string> hidden;  // keys ListFolder leaves out
  bool spaceLimited = false;
  std::string spaceFolder;  // key
  std::uint64_t freeSpace = 0;

 private:
  struct Fault {
    Op op;
    int nth;
    Error error;
  };
  struct Action {
    Op op;
    int nth;
    std::function<void()> run;
  };
  os::OpsOverride override_;
  FakeOs* previous_;
  std::vector<Fault> faults_;
  std::vector<Action> actions_;
  int calls_[kOpCount] = {};
  std::vector<std::string> log_;
  int badCloses_ = 0;
  os::Handle nextHandle_ = 100;
};

}  // namespace ww::testing
