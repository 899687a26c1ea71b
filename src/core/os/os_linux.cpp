// SPDX-License-Identifier: Apache-2.0
// The Linux form of the OS seam: one system call per operation, paths as the
// UTF-8 bytes they are, errno captured before anything else can overwrite it.
// The core tells some failures apart by the Windows codes in os.h; errno
// values that mean the same are mapped onto them, the text stays strerror's,
// and every other errno keeps a code of its own (kErrnoBase | errno) that no
// Windows code shares.
#if !defined(__linux__)
#error "os_linux.cpp is the Linux form of the OS seam; this system has none"
#endif

#include "core/os/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/fiemap.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/sha256.h"

namespace ww::os {
namespace {

// Codes of errno values with no Windows counterpart: above every Win32
// last-error code and apart from the program's own (bit 29 codes).
constexpr std::uint32_t kErrnoBase = 0xE0000000u;

std::uint32_t CodeOf(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
      return kErrAccessDenied;
    case EEXIST:
      return kErrAlreadyExists;
    case EINVAL:
      return kErrInvalidParameter;
    case EXDEV:
      return kErrNotSameDevice;
    case ENOSPC:
      return kErrDiskFull;
    case EDQUOT:
      return kErrDiskQuota;
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case ENOTTY:
    case ENOSYS:
      return kErrNotSupported;
    default:
      return kErrnoBase | static_cast<std::uint32_t>(err);
  }
}

Error Errno(int err) { return Error::Sys(std::strerror(err), CodeOf(err)); }
Error Errno(int err, std::uint32_t code) { return Error::Sys(std::strerror(err), code); }
Error LastErrno() { return Errno(errno); }

// A system call made again while a signal interrupts it (-1 with EINTR); its
// result otherwise, with errno as the call left it.
template <typename Call>
auto Retried(Call call) -> decltype(call()) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// --- Handles. An ordinary descriptor is its own handle. A deletion handle is
// the parent folder's descriptor and the entry's name in it, kept in a table
// and told apart by the top bit, which no descriptor has.

constexpr Handle kEntryTag = Handle{1} << (sizeof(Handle) * 8 - 1);

struct EntryRef {
  int DirFd = -1;
  std::string Dir;   // the folder as the caller spelled it
  std::string Name;  // the entry's current name in it
};

std::mutex g_entriesMu;
std::vector<std::unique_ptr<EntryRef>>& Entries() {
  static auto* table = new std::vector<std::unique_ptr<EntryRef>>;
  return *table;
}

bool IsEntry(Handle h) { return (h & kEntryTag) != 0; }

// The descriptor of an ordinary handle; -1 (so the call fails with EBADF) for
// a deletion handle, which holds no descriptor of the file itself.
int Fd(Handle h) { return IsEntry(h) ? -1 : static_cast<int>(h); }

Handle AddEntry(EntryRef e) {
  std::lock_guard<std::mutex> lock(g_entriesMu);
  auto& table = Entries();
  std::size_t slot = 0;
  while (slot < table.size() && table[slot] != nullptr) ++slot;
  if (slot == table.size()) table.emplace_back();
  table[slot] = std::make_unique<EntryRef>(std::move(e));
  return kEntryTag | static_cast<Handle>(slot);
}

// A copy of the entry behind a deletion handle; false for any other handle.
bool GetEntry(Handle h, EntryRef* out) {
  if (!IsEntry(h)) return false;
  std::lock_guard<std::mutex> lock(g_entriesMu);
  const std::size_t slot = static_cast<std::size_t>(h & ~kEntryTag);
  auto& table = Entries();
  if (slot >= table.size() || table[slot] == nullptr) return false;
  *out = *table[slot];
  return true;
}

void RenameEntry(Handle h, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_entriesMu);
  const std::size_t slot = static_cast<std::size_t>(h & ~kEntryTag);
  auto& table = Entries();
  if (slot < table.size() && table[slot] != nullptr) table[slot]->Name = name;
}

int RemoveEntry(Handle h) {
  std::lock_guard<std::mutex> lock(g_entriesMu);
  const std::size_t slot = static_cast<std::size_t>(h & ~kEntryTag);
  auto& table = Entries();
  if (slot >= table.size() || table[slot] == nullptr) return -1;
  const int fd = table[slot]->DirFd;
  table[slot].reset();
  return fd;
}

// "dir/name" split at the last slash: "/a/b" is "/a" and "b", "/b" is "/" and
// "b", a bare "b" is "." and "b".
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
    return;
  }
  *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

bool IsPlainName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

std::string FdLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Error ReadLink(const std::string& link, std::string* out) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return LastErrno();
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      *out = std::move(buf);
      return {};
    }
    buf.resize(buf.size() * 2);  // perhaps cut short: ask again with more room
  }
}

// --- Paths.

Error FullPath(const std::string& path, std::string* out) {
  const std::string p = path.empty() ? std::string(".") : path;
  if (p[0] == '/') {
    *out = p;
    return {};
  }
  std::string cwd(256, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return LastErrno();
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  *out = cwd == "/" ? "/" + p : cwd + "/" + p;
  return {};
}

EntryStatus FromStat(const struct stat& st) {
  EntryStatus s;
  s.Posix = true;
  s.PosixMode = st.st_mode;
  s.Size = st.st_size;
  return s;
}

// Only the two status queries name their call: they are where a missing or
// unreachable target shows first ("lstat PATH: reason").
Error StatNoFollow(const std::string& path, EntryStatus* out) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return PathError("lstat", path, LastErrno());
  *out = FromStat(st);
  return {};
}

Error StatFollow(const std::string& path, EntryStatus* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PathError("stat", path, LastErrno());
  *out = FromStat(st);
  return {};
}

Error OpenFd(const std::string& path, int flags, mode_t mode, Handle* out) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return LastErrno();
  *out = static_cast<Handle>(fd);
  return {};
}

int NoFollow(std::uint32_t flags) { return (flags & kOpenNoFollow) ? O_NOFOLLOW : 0; }

Error OpenEntry(const std::string& path, bool follow, Handle* out) {
  return OpenFd(path, O_PATH | (follow ? 0 : O_NOFOLLOW), 0, out);
}

FileIdentity FromStatIdentity(const struct stat& st) {
  FileIdentity id;
  id.From = FileIdentity::kPosixStat;
  id.VolumeSerial = static_cast<std::uint64_t>(st.st_dev);
  const auto ino = static_cast<std::uint64_t>(st.st_ino);
  std::memcpy(id.FileId, &ino, sizeof ino);
  id.Links = static_cast<std::uint32_t>(st.st_nlink);
  id.PosixMode = st.st_mode;
  id.ModifiedNanos =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

// A deletion handle answers for the entry that carries its name now, as
// itself: that is what a rename or unlink through it would reach.
Error Identify(Handle h, FileIdentity* out) {
  struct stat st {};
  EntryRef e;
  if (GetEntry(h, &e)) {
    if (fstatat(e.DirFd, e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastErrno();
  } else if (fstat(Fd(h), &st) != 0) {
    return LastErrno();
  }
  *out = FromStatIdentity(st);
  return {};
}

Error FinalPath(Handle h, std::string* out) {
  EntryRef e;
  if (GetEntry(h, &e)) {
    std::string dir;
    if (Error err = ReadLink(FdLink(e.DirFd), &dir); !err.ok()) return err;
    *out = (dir == "/" ? "" : dir) + "/" + e.Name;
    return {};
  }
  if (Fd(h) < 0) return Errno(EBADF);
  return ReadLink(FdLink(Fd(h)), out);
}

Error Streams(Handle, std::vector<StreamInfo>* out) {
  out->clear();
  return Errno(ENOTSUP);  // Linux files have no named data streams
}

int StatFsFd(Handle h) {
  EntryRef e;
  return GetEntry(h, &e) ? e.DirFd : Fd(h);
}

Error FileSystem(Handle h, FileSystemInfo* out) {
  struct statfs sf {};
  if (fstatfs(StatFsFd(h), &sf) != 0) return LastErrno();
  // f_type is a signed word; the magic numbers are unsigned 32-bit values.
  out->Magic = static_cast<std::uint64_t>(static_cast<unsigned long>(sf.f_type));
  out->BlockSize = static_cast<std::uint64_t>(sf.f_bsize);
  return {};
}

Error FileSystemName(Handle h, std::string* out) {
  FileSystemInfo info;
  if (Error e = FileSystem(h, &info); !e.ok()) return e;
  *out = LinuxFileSystemName(info.Magic);
  return {};
}

// No Windows folder here: the Linux guard has its own roots.
Error SystemFolders(std::string* windows, std::vector<std::string>* others) {
  windows->clear();
  others->clear();
  return {};
}

// --- Files.

Error OpenRead(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenFd(path, O_RDONLY | NoFollow(flags), 0, out);
}

Error OpenReadWrite(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenFd(path, O_RDWR | NoFollow(flags), 0, out);
}

Error CreateNew(const std::string& path, Handle* out) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    // The code the report writer looks for to take the next free name.
    return err == EEXIST ? Errno(err, kErrFileExists) : Errno(err);
  }
  *out = static_cast<Handle>(fd);
  return {};
}

Error FileSize(Handle h, std::int64_t* out) {
  struct stat st {};
  if (fstat(Fd(h), &st) != 0) return LastErrno();
  *out = st.st_size;
  return {};
}

Error Seek(Handle h, std::int64_t offset) {
  if (lseek(Fd(h), static_cast<off_t>(offset), SEEK_SET) < 0) return LastErrno();
  return {};
}

Error Read(Handle h, void* buf, std::uint32_t n, std::uint32_t* got) {
  *got = 0;
  const ssize_t r = Retried([&] { return read(Fd(h), buf, n); });
  if (r < 0) return LastErrno();
  *got = static_cast<std::uint32_t>(r);
  return {};
}

Error Write(Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  *wrote = 0;
  const ssize_t r = Retried([&] { return write(Fd(h), buf, n); });
  if (r < 0) return LastErrno();
  *wrote = static_cast<std::uint32_t>(r);
  return {};
}

// The data of a file (and the size, where it changed) is what a pass needs on
// the medium; a block device has no metadata of its own to leave out.
Error Flush(Handle h) {
  const int fd = Fd(h);
  struct stat st {};
  if (fstat(fd, &st) != 0) return LastErrno();
  const int r = Retried([&] { return S_ISBLK(st.st_mode) ? fsync(fd) : fdatasync(fd); });
  if (r != 0) return LastErrno();
  return {};
}

Error SyncRange(Handle h, std::uint64_t offset, std::uint64_t length, unsigned int flags) {
  const int r = Retried([&] {
    return sync_file_range(Fd(h), static_cast<off_t>(offset), static_cast<off_t>(length), flags);
  });
  if (r != 0) return LastErrno();
  return {};
}

Error StartWriteback(Handle h, std::uint64_t offset, std::uint64_t length) {
  return SyncRange(h, offset, length, SYNC_FILE_RANGE_WRITE);
}

Error WaitWriteback(Handle h, std::uint64_t offset, std::uint64_t length) {
  return SyncRange(h, offset, length,
                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

Error DropCache(Handle h, std::uint64_t offset, std::uint64_t length) {
  // posix_fadvise returns the error instead of setting errno.
  const int r = posix_fadvise(Fd(h), static_cast<off_t>(offset), static_cast<off_t>(length),
                              POSIX_FADV_DONTNEED);
  if (r != 0) return Errno(r);
  return {};
}

// Older headers lack cachestat (Linux 6.5); its number is the same on every
// architecture.
#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

struct CachestatRange {
  std::uint64_t Off;
  std::uint64_t Len;
};
struct Cachestat {
  std::uint64_t Cache, Dirty, Writeback, Evicted, RecentlyEvicted;
};

// mincore over a read-only shared mapping of the range, a piece at a time so
// that the vector of page flags stays small.
Error MincorePages(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t* out) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
  std::uint64_t from = offset - offset % page;
  const std::uint64_t end = offset + length;
  std::vector<unsigned char> flags;
  *out = 0;
  while (from < end) {
    const std::uint64_t len = std::min(kPiece, end - from);
    void* at = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    if (at == MAP_FAILED) return LastErrno();
    flags.assign((len + page - 1) / page, 0);
    const int r = mincore(at, len, flags.data());
    const int err = errno;
    munmap(at, len);
    if (r != 0) return Errno(err);
    for (unsigned char f : flags) *out += f & 1;
    from += len;
  }
  return {};
}

Error CachedPages(Handle h, std::uint64_t offset, std::uint64_t length, std::uint64_t* out) {
  const int fd = Fd(h);
  if (fd < 0) return Errno(EBADF);
  *out = 0;
  if (length == 0) return {};
  CachestatRange range{offset, length};
  Cachestat cs{};
  if (syscall(SYS_cachestat, fd, &range, &cs, 0) == 0) {
    *out = cs.Cache;
    return {};
  }
  // A kernel without it, or a filter that forbids it.
  if (errno != ENOSYS && errno != EPERM) return LastErrno();
  return MincorePages(fd, offset, length, out);
}

Error OpenReadDirect(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenFd(path, O_RDONLY | O_DIRECT | NoFollow(flags), 0, out);
}

// Older headers lack the direct I/O alignment of statx (Linux 6.1).
#ifndef STATX_DIOALIGN
constexpr unsigned kStatxDioAlign = 0x00002000U;
#else
constexpr unsigned kStatxDioAlign = STATX_DIOALIGN;
#endif

Error DirectAlignment(Handle h, std::uint32_t* out) {
  *out = 0;
  struct statx stx {};
  if (statx(Fd(h), "", AT_EMPTY_PATH, kStatxDioAlign, &stx) != 0) return LastErrno();
  // A kernel that does not know the field cannot say whether reads go past
  // the cache.
  if ((stx.stx_mask & kStatxDioAlign) == 0) return Errno(ENOTSUP);
  // The dio fields sit in what older headers call spare space: read by offset.
  std::uint32_t memAlign = 0, offsetAlign = 0;
  static_assert(sizeof(struct statx) >= 0xA0);
  std::memcpy(&memAlign, reinterpret_cast<const unsigned char*>(&stx) + 0x98, sizeof memAlign);
  std::memcpy(&offsetAlign, reinterpret_cast<const unsigned char*>(&stx) + 0x9C, sizeof offsetAlign);
  if (memAlign == 0 || offsetAlign == 0) return {};  // no direct I/O for this file
  *out = memAlign > offsetAlign ? memAlign : offsetAlign;
  return {};
}

void Close(Handle h) {
  if (IsEntry(h)) {
    const int fd = RemoveEntry(h);
    if (fd >= 0) close(fd);
    return;
  }
  // Never retried on EINTR: on Linux the descriptor is gone either way.
  close(Fd(h));
}

// The data ranges by SEEK_DATA and SEEK_HOLE. The file position is put back,
// as the Windows query leaves it alone.
Error AllocatedRanges(Handle h, std::uint64_t size, std::vector<ByteRange>* out) {
  out->clear();
  const int fd = Fd(h);
  const off_t saved = lseek(fd, 0, SEEK_CUR);
  if (saved < 0) return LastErrno();
  const auto end = static_cast<off_t>(size);
  Error result;
  off_t at = 0;
  while (at < end) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) {
      const int err = errno;
      if (err == ENXIO) break;  // no data from here on
      if (err == EINVAL && at == 0) {
        // A file system without SEEK_DATA: all of it counts as data.
        out->push_back({0, size});
        break;
      }
      out->clear();
      result = Errno(err);
      break;
    }
    if (data >= end) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
      out->clear();
      result = LastErrno();
      break;
    }
    if (hole > end) hole = end;
    out->push_back({static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole - data)});
    at = hole;
  }
  (void)lseek(fd, saved, SEEK_SET);
  return result;
}

// The parent folder opened for reading (renameat and unlinkat need more than
// O_PATH on some kernels), with the entry's name; the entry must exist. A
// link at the name is the entry itself, whatever `flags` say: renaming and
// unlinking never follow it.
Error OpenForDelete(const std::string& path, std::uint32_t, Handle* out) {
  EntryRef e;
  SplitPath(path, &e.Dir, &e.Name);
  if (!IsPlainName(e.Name)) return Errno(EINVAL);
  e.DirFd = open(e.Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (e.DirFd < 0) return LastErrno();
  struct stat st {};
  if (fstatat(e.DirFd, e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    close(e.DirFd);
    return Errno(err);
  }
  *out = AddEntry(std::move(e));
  return {};
}

// Same folder only: the new name goes into the folder the handle holds, so a
// `to` elsewhere is refused rather than quietly put there.
Error RenameOpen(Handle h, const std::string&, const std::string& to) {
  EntryRef e;
  if (!GetEntry(h, &e)) return Errno(EBADF);
  std::string toDir, toName;
  SplitPath(to, &toDir, &toName);
  if (!IsPlainName(toName)) return Errno(EINVAL);
  if (toDir != e.Dir) {
    struct stat a {}, b {};
    if (stat(toDir.c_str(), &a) != 0) return LastErrno();
    if (fstat(e.DirFd, &b) != 0) return LastErrno();
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return Errno(EXDEV);
  }
  // Never replacing: a rename must not destroy a file that carries the new
  // name. File systems without RENAME_NOREPLACE (NFS, some FUSE) answer
  // EINVAL, and the rename fails.
  if (renameat2(e.DirFd, e.Name.c_str(), e.DirFd, toName.c_str(), RENAME_NOREPLACE) != 0) {
    return LastErrno();
  }
  RenameEntry(h, toName);
  return {};
}

// The name goes at once, as with POSIX semantics on Windows, so `posix` has
// nothing to choose.
Error DeleteOpen(Handle h, const std::string&, bool) {
  EntryRef e;
  if (!GetEntry(h, &e)) return Errno(EBADF);
  if (unlinkat(e.DirFd, e.Name.c_str(), 0) != 0) return LastErrno();
  return {};
}

Error Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0) return LastErrno();
  return {};
}

// The name exists: kErrAlreadyExists, as CreateDirectoryW says it.
Error MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0750) != 0) return LastErrno();
  return {};
}

// --- Volume layer.

Error OpenForExtents(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenFd(path, O_RDONLY | NoFollow(flags), 0, out);
}

// Not cached, not exclusive: O_EXCL on a block device fails while it is
// mounted, and block mode overwrites files of a mounted file system (where the
// kernel lets it; one booted with bdev.guard_mounted=1 refuses the open).
Error OpenRawVolume(const std::string& path, Handle* out) {
  return OpenFd(path, O_RDWR | O_DIRECT, 0, out);
}

Error ReadAt(Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got) {
  *got = 0;
  const ssize_t r =
      Retried([&] { return pread(Fd(h), buf, n, static_cast<off_t>(offset)); });
  if (r < 0) return LastErrno();
  *got = static_cast<std::uint32_t>(r);
  return {};
}

// --- Reads issued together, through Linux AIO: io_submit queues them all on
// the device at once (asynchronously on a direct descriptor; a cached one
// reads in the call), io_getevents collects them. Plain system calls on the
// kernel's own ABI: no library. One context serves the whole process and is
// never torn down: setting one up is cheap, but io_destroy waits for an RCU
// grace period (41 ms measured on a loaded machine), far more than the reads
// it would save. Where AIO cannot be had (a kernel without it, a sandbox that
// forbids it, the system-wide limit reached) the reads go one after another.

constexpr std::size_t kAioDepth = 64;

struct AioState {
  std::mutex Mu;
  bool Tried = false;
  aio_context_t Ctx = 0;  // 0: none
};

AioState& Aio() {
  static AioState state;
  return state;
}

void ReadInTurn(Handle h, ReadPiece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    pieces[i].Result = ReadAt(h, pieces[i].Offset, pieces[i].Buf, pieces[i].Size, &pieces[i].Got);
  }
}

// Up to kAioDepth pieces through the context. Every piece AIO did not
// complete is read on its own afterwards; no read is left in flight when this
// returns (the buffers are the caller's), even if the context failed, which
// then is torn down and not used again.
void ReadThroughAio(AioState& aio, Handle h, ReadPiece* pieces, std::size_t count) {
  iocb blocks[kAioDepth] = {};
  iocb* queue[kAioDepth];
  for (std::size_t i = 0; i < count; ++i) {
    iocb& b = blocks[i];
    b.aio_data = i;
    b.aio_lio_opcode = IOCB_CMD_PREAD;
    b.aio_fildes = static_cast<std::uint32_t>(Fd(h));
    b.aio_buf = reinterpret_cast<std::uintptr_t>(pieces[i].Buf);
    b.aio_nbytes = pieces[i].Size;
    b.aio_offset = static_cast<std::int64_t>(pieces[i].Offset);
    queue[i] = &b;
  }
  // A refusal (a descriptor AIO does not serve, no room in the queue) leaves
  // the rest to be read on their own.
  std::size_t submitted = 0;
  while (submitted < count) {
    const long r = Retried([&] {
      return syscall(SYS_io_submit, aio.Ctx, static_cast<long>(count - submitted), queue + submitted);
    });
    if (r <= 0) break;
    submitted += static_cast<std::size_t>(r);
  }
  bool done[kAioDepth] = {};
  std::size_t reaped = 0;
  io_event events[kAioDepth];
  while (reaped < submitted) {
    const long r = Retried([&] {
      return syscall(SYS_io_getevents, aio.Ctx, 1L, static_cast<long>(submitted - reaped), events,
                     nullptr);
    });
    if (r <= 0) {
      // Not expected with no time limit; the reads still in flight end
      // before io_destroy returns.
      (void)syscall(SYS_io_destroy, aio.Ctx);
      aio.Ctx = 0;
      break;
    }
    for (long k = 0; k < r; ++k) {
      const io_event& ev = events[k];
      if (ev.data >= count) continue;
      ReadPiece& p = pieces[ev.data];
      if (ev.res < 0) {
        p.Result = Errno(static_cast<int>(-ev.res));
      } else {
        p.Got = static_cast<std::uint32_t>(ev.res);
      }
      done[ev.data] = true;
    }
    reaped += static_cast<std::size_t>(r);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!done[i]) ReadInTurn(h, pieces + i, 1);
  }
}

Error ReadAtMany(Handle h, ReadPiece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    pieces[i].Got = 0;
    pieces[i].Result = {};
  }
  if (count < 2) {
    ReadInTurn(h, pieces, count);
    return {};
  }
  AioState& aio = Aio();
  std::lock_guard<std::mutex> lock(aio.Mu);
  if (!aio.Tried) {
    aio.Tried = true;
    aio_context_t ctx = 0;
    if (syscall(SYS_io_setup, static_cast<unsigned>(kAioDepth), &ctx) == 0) aio.Ctx = ctx;
  }
  for (std::size_t from = 0; from < count; from += kAioDepth) {
    const std::size_t n = std::min(kAioDepth, count - from);
    if (aio.Ctx == 0) {
      ReadInTurn(h, pieces + from, n);
    } else {
      ReadThroughAio(aio, h, pieces + from, n);
    }
  }
  return {};
}

Error WriteAt(Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
              std::uint32_t* wrote) {
  *wrote = 0;
  const ssize_t r =
      Retried([&] { return pwrite(Fd(h), buf, n, static_cast<off_t>(offset)); });
  if (r < 0) return LastErrno();
  *wrote = static_cast<std::uint32_t>(r);
  return {};
}

Error Fiemap(Handle h, std::uint64_t start, std::uint32_t maxExtents,
             std::vector<unsigned char>* out) {
  out->clear();
  static_assert(sizeof(struct fiemap) == 32 && sizeof(struct fiemap_extent) == 56);
  // struct fiemap ends in a flexible array: the request is built in storage
  // aligned for it.
  const std::size_t bytes = sizeof(struct fiemap) + std::size_t{maxExtents} * sizeof(struct fiemap_extent);
  std::vector<std::uint64_t> storage((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  auto* req = reinterpret_cast<struct fiemap*>(storage.data());
  req->fm_start = start;
  req->fm_length = FIEMAP_MAX_OFFSET - start;
  req->fm_flags = FIEMAP_FLAG_SYNC;
  req->fm_extent_count = maxExtents;
  if (ioctl(Fd(h), FS_IOC_FIEMAP, req) != 0) return LastErrno();
  // With room for none the kernel only counts; nothing past the header was written.
  const std::uint32_t mapped = req->fm_mapped_extents < maxExtents ? req->fm_mapped_extents : maxExtents;
  const auto* p = reinterpret_cast<const unsigned char*>(storage.data());
  out->assign(p, p + sizeof(struct fiemap) + std::size_t{mapped} * sizeof(struct fiemap_extent));
  return {};
}

Error DeviceName(std::uint64_t dev, std::string* out) {
  const std::string path = "/sys/dev/block/" + std::to_string(major(dev)) + ":" +
                           std::to_string(minor(dev)) + "/uevent";
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return LastErrno();
  std::string text;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (text.compare(at, 8, "DEVNAME=") == 0 && nl > at + 8) {
      *out = text.substr(at + 8, nl - at - 8);
      return {};
    }
    at = nl + 1;
  }
  return Errno(ENOENT);  // a device without a name is as good as none
}

Error Device(const std::string& path, DeviceInfo* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return LastErrno();
  out->Block = S_ISBLK(st.st_mode);
  out->Rdev = static_cast<std::uint64_t>(st.st_rdev);
  out->Dev = static_cast<std::uint64_t>(st.st_dev);
  return {};
}

// Appends what `fd` reads until its end to `text`; the errno of a failed
// read, or EFBIG once the text passes `limit` bytes; 0 at the end.
int ReadToEnd(int fd, std::size_t limit, std::string* text) {
  char buf[8192];
  for (;;) {
    const ssize_t n = Retried([&] { return read(fd, buf, sizeof buf); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    text->append(buf, static_cast<std::size_t>(n));
    if (text->size() > limit) return EFBIG;
  }
}

// The kernel's texts are small, and /proc files report no size: read until
// the end. A bound keeps a wrong path (a device, a FIFO) from running away.
Error ReadSmallFile(const std::string& path, std::string* out) {
  constexpr std::size_t kMaxSmallFile = 4u << 20;
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LastErrno();
  struct stat st {};
  const int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    close(fd);
    return Errno(err);
  }
  std::string text;
  const int readErr = ReadToEnd(fd, kMaxSmallFile, &text);
  close(fd);
  if (readErr != 0) return Errno(readErr);
  *out = std::move(text);
  return {};
}

Error RealPath(const std::string& path, std::string* out) {
  char* p = realpath(path.c_str(), nullptr);
  if (p == nullptr) return LastErrno();
  *out = p;
  std::free(p);
  return {};
}

Error ListNames(const std::string& path, std::vector<std::string>* out) {
  out->clear();
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return LastErrno();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int err = errno;
  closedir(d);
  if (err != 0) return Errno(err);
  *out = std::move(names);
  return {};
}

// The link names the file the kernel runs for this process; opened by this
// name it is that file, whatever has become of its path.
Error ProgramFile(std::string* out) {
  *out = "/proc/self/exe";
  return {};
}

// flistxattr refuses O_PATH descriptors; the descriptor's /proc link reaches
// the same file through any of them.
Error UserAttributes(Handle h, std::vector<std::string>* out) {
  out->clear();
  const int fd = Fd(h);
  if (fd < 0) return Errno(EBADF);
  const std::string link = FdLink(fd);
  std::vector<char> names;
  for (;;) {
    const ssize_t need = listxattr(link.c_str(), nullptr, 0);
    if (need < 0) return LastErrno();
    names.resize(static_cast<std::size_t>(need));
    if (need == 0) break;
    const ssize_t got = listxattr(link.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return LastErrno();  // ERANGE: the list grew; ask again
  }
  std::size_t at = 0;
  while (at < names.size()) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.compare(0, 5, "user.") == 0) out->push_back(name);
  }
  return {};
}

// When another program opens a file under a lease the kernel signals the
// holder, with SIGIO unless told otherwise, and SIGIO ends a process by
// default. The program learns of a broken lease by asking (HoldsWriteLease),
// so the signal is ignored, unless someone already chose what it does.
void KeepLeaseBreaksHarmless() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction now {};
    if (sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
        (now.sa_flags & SA_SIGINFO) == 0) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      (void)sigaction(SIGIO, &ignore, nullptr);
    }
  });
}

Error TakeWriteLease(Handle h) {
  KeepLeaseBreaksHarmless();
  if (fcntl(Fd(h), F_SETLEASE, F_WRLCK) != 0) return LastErrno();
  return {};
}

Error HoldsWriteLease(Handle h, bool* held) {
  const int r = fcntl(Fd(h), F_GETLEASE);
  if (r < 0) return LastErrno();
  *held = r == F_WRLCK;
  return {};
}

// --- Folders.

// One element of a folder: a name that cannot climb out of it or reach past it.
bool IsElement(const std::string& name) {
  return IsPlainName(name) && name.find('/') == std::string::npos;
}

// openat2 where the kernel has it (5.6 on). Older kernels: openat without
// following a link at the name, and the mount checked by statx's mount ID
// (or the device number where statx has none), so a bind mount is still seen.
int OpenBeneath(int dir, const std::string& name, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  const int child = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) return -1;
  struct statx a {}, b {};
  const bool ids = statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &a) == 0 &&
                   statx(child, "", AT_EMPTY_PATH, STATX_MNT_ID, &b) == 0 &&
                   (a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0;
  const bool crossed = ids ? a.stx_mnt_id != b.stx_mnt_id
                           : (a.stx_dev_major != b.stx_dev_major || a.stx_dev_minor != b.stx_dev_minor);
  if (crossed) {
    close(child);
    errno = EXDEV;
    return -1;
  }
  return child;
}

Error OpenAt(Handle dir, const std::string& name, bool folder, Handle* out) {
  const int flags = folder ? (O_RDONLY | O_DIRECTORY) : O_PATH;
  int fd;
  if (dir == 0) {
    fd = open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  } else {
    if (!IsElement(name)) return Errno(EINVAL);
    fd = OpenBeneath(Fd(dir), name, flags);
  }
  if (fd < 0) return LastErrno();
  *out = static_cast<Handle>(fd);
  return {};
}

Error ListFolder(Handle dir, std::vector<std::string>* names) {
  names->clear();
  // fdopendir takes the descriptor it is given: a duplicate, so the folder's
  // own handle stays with the caller.
  const int fd = fcntl(Fd(dir), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return LastErrno();
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    close(fd);
    return Errno(err);
  }
  rewinddir(d);
  Error result;
  for (;;) {
    errno = 0;
    const dirent* ent = readdir(d);
    if (ent == nullptr) {
      if (errno != 0) {
        names->clear();
        result = LastErrno();
      }
      break;
    }
    const std::string name = ent->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(d);
  return result;
}

Error RenameAt(Handle dir, const std::string& from, const std::string& to) {
  if (!IsElement(from) || !IsElement(to)) return Errno(EINVAL);
  if (renameat2(Fd(dir), from.c_str(), Fd(dir), to.c_str(), RENAME_NOREPLACE) != 0) {
    return LastErrno();
  }
  return {};
}

Error RemoveFolderAt(Handle dir, const std::string& name) {
  if (!IsElement(name)) return Errno(EINVAL);
  if (unlinkat(Fd(dir), name.c_str(), AT_REMOVEDIR) != 0) return LastErrno();
  return {};
}

Error IsEmptyFolderAt(Handle dir, const std::string& name, bool* empty) {
  Handle folder = 0;
  if (Error e = OpenAt(dir, name, /*folder=*/true, &folder); !e.ok()) return e;
  std::vector<std::string> names;
  Error e = ListFolder(folder, &names);
  close(Fd(folder));
  if (!e.ok()) return e;
  *empty = names.empty();
  return {};
}

Error IsMountRoot(Handle dir, bool* root) {
  struct statx sx {};
  if (statx(Fd(dir), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return LastErrno();
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    *root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return {};
  }
  // Kernels before 5.8: the folder's parent on another device, or the same
  // folder (the root of everything).
  struct stat self {}, parent {};
  if (fstat(Fd(dir), &self) != 0 || fstatat(Fd(dir), "..", &parent, 0) != 0) return LastErrno();
  *root = self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
  return {};
}

Error HomeFolders(std::vector<std::string>* out) {
  out->clear();
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    out->emplace_back(home);
  }
  // getpwent keeps its place in process-wide state: one walk at a time.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  setpwent();
  while (const passwd* pw = getpwent()) {
    if (pw->pw_dir != nullptr && pw->pw_dir[0] == '/') out->emplace_back(pw->pw_dir);
  }
  endpwent();
  return {};
}

// A whole file of the kernel's own (/proc), read until its end.
Error ReadProcFile(const char* path, std::string* out) {
  out->clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  const int err = ReadToEnd(fd, SIZE_MAX, out);
  close(fd);
  if (err != 0) return Errno(err);
  return {};
}

Error MountTable(std::string* out) { return ReadProcFile("/proc/self/mountinfo", out); }

// statx answers for O_PATH descriptors too. A kernel before 5.8 leaves
// STATX_MNT_ID out of the mask; /proc/self/fdinfo has had mnt_id since 3.15.
Error MountId(Handle h, std::uint64_t* out) {
  const int fd = Fd(h);
  if (fd < 0) return Errno(EBADF);
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
      (sx.stx_mask & STATX_MNT_ID) != 0) {
    *out = sx.stx_mnt_id;
    return {};
  }
  std::string info;
  if (Error e = ReadProcFile(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), &info); !e.ok()) {
    return e;
  }
  std::size_t at = 0;
  while (at < info.size()) {
    std::size_t nl = info.find('\n', at);
    if (nl == std::string::npos) nl = info.size();
    if (info.compare(at, 7, "mnt_id:") == 0) {
      std::uint64_t id = 0;
      bool digits = false;
      for (std::size_t i = at + 7; i < nl; ++i) {
        if (info[i] == ' ' || info[i] == '\t') continue;
        if (info[i] < '0' || info[i] > '9') return Errno(EINVAL);
        id = id * 10 + static_cast<std::uint64_t>(info[i] - '0');
        digits = true;
      }
      if (!digits) return Errno(EINVAL);
      *out = id;
      return {};
    }
    at = nl + 1;
  }
  return Errno(ENOTSUP);
}

// Older headers lack the unique mount ID and statmount (Linux 6.8).
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif
#ifndef SYS_statmount
#define SYS_statmount 457
#endif

// What statmount is asked for, and where its answer keeps it: a fixed
// header of 512 bytes, then the strings it points into.
struct MountIdRequest {
  std::uint32_t Size;
  std::uint32_t Spare;
  std::uint64_t MountId;
  std::uint64_t Param;
};
constexpr std::uint64_t kStatmountSuperBlock = 0x1;  // sb_dev_major, sb_dev_minor
constexpr std::uint64_t kStatmountMount = 0x2;       // mnt_id_old among them
constexpr std::uint64_t kStatmountRoot = 0x8;
constexpr std::uint64_t kStatmountPoint = 0x10;
constexpr std::size_t kStatmountHeader = 512;

template <typename T>
T Field(const std::vector<unsigned char>& buf, std::size_t at) {
  T v;
  std::memcpy(&v, buf.data() + at, sizeof v);
  return v;
}

// The string at `offset` of the answer's string part; false when it does not
// end within the answer.
bool StatmountText(const std::vector<unsigned char>& buf, std::uint32_t size, std::uint32_t offset,
                   std::string* out) {
  const std::size_t from = kStatmountHeader + offset;
  if (from >= size) return false;
  const auto* p = reinterpret_cast<const char*>(buf.data()) + from;
  const auto* end = static_cast<const char*>(std::memchr(p, '\0', size - from));
  if (end == nullptr) return false;
  out->assign(p, end);
  return true;
}

Error MountOf(Handle h, MountFacts* out) {
  const int fd = Fd(h);
  if (fd < 0) return Errno(EBADF);
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID_UNIQUE, &sx) != 0) {
    return LastErrno();
  }
  if ((sx.stx_mask & STATX_MNT_ID_UNIQUE) == 0) return Errno(ENOSYS);
  const std::uint64_t want = kStatmountSuperBlock | kStatmountMount | kStatmountRoot | kStatmountPoint;
  MountIdRequest req{sizeof(MountIdRequest), 0, sx.stx_mnt_id, want};
  std::vector<unsigned char> buf(8192);
  for (;;) {
    if (syscall(SYS_statmount, &req, buf.data(), buf.size(), 0) == 0) break;
    if (errno != EOVERFLOW || buf.size() >= (std::size_t{1} << 20)) return LastErrno();
    buf.assign(buf.size() * 4, 0);
  }
  const auto size = std::min<std::uint32_t>(Field<std::uint32_t>(buf, 0),
                                            static_cast<std::uint32_t>(buf.size()));
  if (size < kStatmountHeader || (Field<std::uint64_t>(buf, 8) & want) != want) {
    return Errno(ENOSYS);
  }
  MountFacts f;
  f.Major = Field<std::uint32_t>(buf, 16);
  f.Minor = Field<std::uint32_t>(buf, 20);
  f.Id = Field<std::uint32_t>(buf, 56);
  if (!StatmountText(buf, size, Field<std::uint32_t>(buf, 104), &f.Root) ||
      !StatmountText(buf, size, Field<std::uint32_t>(buf, 108), &f.MountPoint)) {
    return Errno(EINVAL);
  }
  *out = std::move(f);
  return {};
}

Error Truncate(Handle h, std::int64_t size) {
  const int r = Retried([&] { return ftruncate(Fd(h), static_cast<off_t>(size)); });
  if (r != 0) return LastErrno();
  return {};
}

// --- Free space.

Error SpaceOf(Handle dir, const std::string&, SpaceInfo* out) {
  struct statfs sf {};
  if (fstatfs(StatFsFd(dir), &sf) != 0) return LastErrno();
  // The counts are in fragments (FUSE file systems may give a block size
  // that differs); most file systems make the two the same.
  const auto unit = static_cast<std::uint64_t>(sf.f_frsize > 0 ? sf.f_frsize : sf.f_bsize);
  SpaceInfo s;
  s.Magic = static_cast<std::uint64_t>(static_cast<unsigned long>(sf.f_type));
  s.BlockSize = unit;
  s.Total = static_cast<std::uint64_t>(sf.f_blocks) * unit;
  s.Free = static_cast<std::uint64_t>(sf.f_bfree) * unit;
  s.Available = static_cast<std::uint64_t>(sf.f_bavail) * unit;
  s.Files = static_cast<std::uint64_t>(sf.f_files);
  s.FreeFiles = static_cast<std::uint64_t>(sf.f_ffree);
  s.ReadOnly = (sf.f_flags & ST_RDONLY) != 0;
  *out = s;
  return {};
}

Error AllocatedSize(Handle h, std::uint64_t* out) {
  struct stat st {};
  if (fstat(Fd(h), &st) != 0) return LastErrno();
  *out = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return {};
}

Error CreateAt(Handle dir, const std::string& name, Handle* out) {
  if (!IsElement(name)) return Errno(EINVAL);
  struct open_how how {};
  how.flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  how.mode = 0600;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, Fd(dir), name.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
  if (fd < 0 && errno == ENOSYS) {
    fd = openat(Fd(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    const int err = errno;
    return err == EEXIST ? Errno(err, kErrFileExists) : Errno(err);
  }
  *out = static_cast<Handle>(fd);
  return {};
}

Error RemoveAt(Handle dir, const std::string& name) {
  if (!IsElement(name)) return Errno(EINVAL);
  if (unlinkat(Fd(dir), name.c_str(), 0) != 0) return LastErrno();
  return {};
}

Error LockAt(Handle dir, const std::string& name, bool create, Handle* out) {
  if (!IsElement(name)) return Errno(EINVAL);
  int fd = -1;
  if (create) {
    Handle h = 0;
    if (Error e = CreateAt(dir, name, &h); !e.ok()) return e;
    fd = static_cast<int>(h);
  } else {
    fd = OpenBeneath(Fd(dir), name, O_RDONLY);
    if (fd < 0) return LastErrno();
  }
  // Only a regular file is a lock: a FIFO or device put in its place is not.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Errno(EINVAL);
  }
  if (Retried([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? Errno(err, kErrSharingViolation) : Errno(err);
  }
  *out = static_cast<Handle>(fd);
  return {};
}

Error NoCompression(Handle dir, const std::string&) {
  int flags = 0;
  if (ioctl(Fd(dir), FS_IOC_GETFLAGS, &flags) != 0) return LastErrno();
  if (flags & FS_NOCOMP_FL) return {};
  flags = (flags | FS_NOCOMP_FL) & ~FS_COMPR_FL;
  if (ioctl(Fd(dir), FS_IOC_SETFLAGS, &flags) != 0) return LastErrno();
  return {};
}

// xfs's ioctls, from its uapi header (not every system installs it).
struct XfsResblks {
  std::uint64_t Resblks;
  std::uint64_t ResblksAvail;
};
struct XfsAgGeometry {
  std::uint32_t Number, Length, FreeBlocks, Icount, Ifree, Sick, Checked, Flags;
  std::uint64_t Reserved[12];
};
struct XfsFsGeometry {
  std::uint32_t Blocksize, Rtextsize, Agblocks, Agcount, Logblocks, Sectsize, Inodesize, Imaxpct;
  std::uint64_t Datablocks, Rtblocks, Rtextents, Logstart;
  unsigned char Uuid[16];
  std::uint32_t Sunit, Swidth;
  std::int32_t Version;
  std::uint32_t Flags, Logsectsize, Rtsectsize, Dirblocksize, Logsunit;
  std::uint32_t Sick, Checked;
  std::uint64_t Reserved[17];
};
#define WW_XFS_IOC_SET_RESBLKS _IOWR('X', 114, XfsResblks)
#define WW_XFS_IOC_GET_RESBLKS _IOR('X', 115, XfsResblks)
#define WW_XFS_IOC_FSGEOMETRY _IOR('X', 126, XfsFsGeometry)
#define WW_XFS_IOC_AG_GEOMETRY _IOWR('X', 61, XfsAgGeometry)

// ext4's folder in sysfs for the file system that holds `fd`.
Error Ext4SysFolder(int fd, std::string* out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return LastErrno();
  std::string dev;
  if (Error e = ReadLink("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev)),
                         &dev);
      !e.ok()) {
    return e;
  }
  *out = "/sys/fs/ext4/" + dev.substr(dev.find_last_of('/') + 1);
  return {};
}

Error GetReserve(Handle dir, std::uint64_t* units, std::uint64_t* unitBytes) {
  struct statfs sf {};
  if (fstatfs(Fd(dir), &sf) != 0) return LastErrno();
  *unitBytes = static_cast<std::uint64_t>(sf.f_bsize);
  const auto magic = static_cast<std::uint64_t>(static_cast<unsigned long>(sf.f_type));
  if (magic == kFsXfs) {
    XfsResblks r{};
    if (ioctl(Fd(dir), WW_XFS_IOC_GET_RESBLKS, &r) != 0) return LastErrno();
    *units = r.Resblks;
    return {};
  }
  if (magic != kFsExt4) return Errno(ENOTSUP);
  std::string folder, text;
  if (Error e = Ext4SysFolder(Fd(dir), &folder); !e.ok()) return e;
  if (Error e = ReadSmallFile(folder + "/reserved_clusters", &text); !e.ok()) return e;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return Errno(EINVAL);
  *units = v;
  return {};
}

Error SetReserve(Handle dir, std::uint64_t units) {
  struct statfs sf {};
  if (fstatfs(Fd(dir), &sf) != 0) return LastErrno();
  const auto magic = static_cast<std::uint64_t>(static_cast<unsigned long>(sf.f_type));
  if (magic == kFsXfs) {
    XfsResblks r{units, 0};
    if (ioctl(Fd(dir), WW_XFS_IOC_SET_RESBLKS, &r) != 0) return LastErrno();
    return {};
  }
  if (magic != kFsExt4) return Errno(ENOTSUP);
  std::string folder;
  if (Error e = Ext4SysFolder(Fd(dir), &folder); !e.ok()) return e;
  const int fd = open((folder + "/reserved_clusters").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  const std::string text = std::to_string(units) + "\n";
  const ssize_t n = Retried([&] { return write(fd, text.data(), text.size()); });
  const int err = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) return Errno(n < 0 ? err : EIO);
  return {};
}

Error TrueFree(Handle dir, std::uint64_t* bytes) {
  XfsFsGeometry g{};
  if (ioctl(Fd(dir), WW_XFS_IOC_FSGEOMETRY, &g) != 0) {
    return errno == ENOTTY ? Errno(ENOTSUP) : LastErrno();
  }
  std::uint64_t blocks = 0;
  for (std::uint32_t ag = 0; ag < g.Agcount; ++ag) {
    XfsAgGeometry a{};
    a.Number = ag;
    if (ioctl(Fd(dir), WW_XFS_IOC_AG_GEOMETRY, &a) != 0) return LastErrno();
    blocks += a.FreeBlocks;
  }
  *bytes = blocks * g.Blocksize;
  return {};
}

#define WW_EXT4_IOC_CHECKPOINT _IOW('f', 43, std::uint32_t)

Error CheckpointJournal(Handle dir) {
  std::uint32_t flags = 0;
  if (ioctl(Fd(dir), WW_EXT4_IOC_CHECKPOINT, &flags) != 0) {
    return errno == ENOTTY ? Errno(ENOTSUP) : LastErrno();
  }
  return {};
}

Error SyncFileSystem(Handle dir) {
  if (Retried([&] { return syncfs(Fd(dir)); }) != 0) return LastErrno();
  return {};
}

Error OwnedByCaller(Handle h, bool* mine) {
  struct stat st {};
  if (fstat(Fd(h), &st) != 0) return LastErrno();
  *mine = st.st_uid == geteuid();
  return {};
}

#ifndef SYS_quotactl_fd
#define SYS_quotactl_fd 443
#endif

// One quota's room, or none (*limited false).
Error QuotaRoomOf(int fd, const std::string& device, int type, unsigned id, bool* limited,
                  std::uint64_t* room) {
  *limited = false;
  struct dqblk dq {};
  long r = syscall(SYS_quotactl_fd, fd, QCMD(Q_GETQUOTA, type), id, &dq);
  if (r != 0 && errno == ENOSYS && !device.empty()) {
    r = quotactl(QCMD(Q_GETQUOTA, type), device.c_str(), static_cast<int>(id),
                 reinterpret_cast<caddr_t>(&dq));
  }
  if (r != 0) {
    // No quota on this file system, or none for this kind: nothing limits.
    if (errno == ESRCH || errno == ENOENT || errno == ENOSYS || errno == EINVAL ||
        errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOTBLK) {
      return {};
    }
    return LastErrno();
  }
  if ((dq.dqb_valid & QIF_BLIMITS) == 0) return {};
  // A soft limit is passed only for its grace time: the hard one counts,
  // or the soft one where there is no hard one.
  const std::uint64_t limit = dq.dqb_bhardlimit != 0 ? dq.dqb_bhardlimit : dq.dqb_bsoftlimit;
  if (limit == 0) return {};
  const std::uint64_t bytes = limit * 1024;  // quota blocks of 1 KiB
  *limited = true;
  *room = bytes > dq.dqb_curspace ? bytes - dq.dqb_curspace : 0;
  return {};
}

Error QuotaRoom(Handle dir, const std::string& device, bool* limited, std::uint64_t* room) {
  *limited = false;
  *room = 0;
  bool userLimited = false, groupLimited = false;
  std::uint64_t userRoom = 0, groupRoom = 0;
  if (Error e = QuotaRoomOf(Fd(dir), device, USRQUOTA, geteuid(), &userLimited, &userRoom);
      !e.ok()) {
    return e;
  }
  if (Error e = QuotaRoomOf(Fd(dir), device, GRPQUOTA, getegid(), &groupLimited, &groupRoom);
      !e.ok()) {
    return e;
  }
  if (userLimited) *room = userRoom;
  if (groupLimited) *room = userLimited ? std::min(userRoom, groupRoom) : groupRoom;
  *limited = userLimited || groupLimited;
  return {};
}

// --- Environment.

Instant PosixNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Instant t;
  t.UnixNanos = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  tm local{};
  const time_t secs = ts.tv_sec;
  if (localtime_r(&secs, &local) != nullptr) {
    t.OffsetSeconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return t;
}

Error PosixRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // Large requests may come back short, and a signal may interrupt one.
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return Error();
}

Error PosixSha256(const void* data, std::size_t n, std::uint8_t out[32]) {
  crypto::Sha256Digest(data, n, out);
  return Error();
}

Error NotSupported() { return Errno(ENOTSUP); }

}  // namespace

// The codes the core makes up itself carry the text of the errno they stand for.
std::string SystemMessage(std::uint32_t code) {
  if ((code & 0xF0000000u) == kErrnoBase) return std::strerror(static_cast<int>(code & 0x0FFFFFFFu));
  int err = 0;
  switch (code) {
    case kErrInvalidFunction: err = ENOSYS; break;
    case kErrFileNotFound: err = ENOENT; break;
    case kErrPathNotFound: err = ENOENT; break;
    case kErrAccessDenied: err = EACCES; break;
    case kErrWriteFault: err = EIO; break;
    case kErrSharingViolation: err = EBUSY; break;
    case kErrNotSupported: err = ENOTSUP; break;
    case kErrFileExists: err = EEXIST; break;
    case kErrInvalidParameter: err = EINVAL; break;
    case kErrDiskFull: err = ENOSPC; break;
    case kErrDiskQuota: err = EDQUOT; break;
    case kErrAlreadyExists: err = EEXIST; break;
    case kErrNotSameDevice: err = EXDEV; break;
    case kErrDirectory: err = ENOTDIR; break;
    default: return "system error #" + std::to_string(code);
  }
  return std::strerror(err);
}

namespace {

// The Linux form of every operation, fixed at compile time.
constexpr Ops kLinuxOps = {
    .FullPath = &FullPath,
    .StatNoFollow = &StatNoFollow,
    .StatFollow = &StatFollow,
    .OpenEntry = &OpenEntry,
    .Identify = &Identify,
    .FinalPath = &FinalPath,
    .Streams = &Streams,
    .FileSystemName = &FileSystemName,
    .SystemFolders = &SystemFolders,
    .OpenRead = &OpenRead,
    .OpenReadWrite = &OpenReadWrite,
    .CreateNew = &CreateNew,
    .FileSize = &FileSize,
    .Seek = &Seek,
    .Read = &Read,
    .Write = &Write,
    .Flush = &Flush,
    .StartWriteback = &StartWriteback,
    .WaitWriteback = &WaitWriteback,
    .DropCache = &DropCache,
    .CachedPages = &CachedPages,
    .OpenReadDirect = &OpenReadDirect,
    .DirectAlignment = &DirectAlignment,
    .Close = &Close,
    .AllocatedRanges = &AllocatedRanges,
    .OpenForDelete = &OpenForDelete,
    .RenameOpen = &RenameOpen,
    .DeleteOpen = &DeleteOpen,
    .Remove = &Remove,
    .MakeDir = &MakeDir,
    .OpenForExtents = &OpenForExtents,
    .RetrievalPointers = [](Handle, void*, std::uint32_t, std::uint32_t*) { return NotSupported(); },
    .DiskFreeSpace = [](const std::string&, std::uint32_t*, std::uint32_t*) {
      return NotSupported();
    },
    .OpenRawVolume = &OpenRawVolume,
    .RetrievalPointerBase = [](Handle, std::uint64_t*) { return NotSupported(); },
    .ReadAt = &ReadAt,
    .ReadAtMany = &ReadAtMany,
    .WriteAt = &WriteAt,
    .Now = &PosixNow,
    .Random = &PosixRandom,
    .Sha256 = &PosixSha256,
    .Fiemap = &Fiemap,
    .FileSystem = &FileSystem,
    .DeviceName = &DeviceName,
    .Device = &Device,
    .UserAttributes = &UserAttributes,
    .TakeWriteLease = &TakeWriteLease,
    .HoldsWriteLease = &HoldsWriteLease,
    .MountTable = &MountTable,
    .MountId = &MountId,
    .MountOf = &MountOf,
    .Truncate = &Truncate,
    .OpenAt = &OpenAt,
    .ListFolder = &ListFolder,
    .RenameAt = &RenameAt,
    .RemoveFolderAt = &RemoveFolderAt,
    .IsEmptyFolderAt = &IsEmptyFolderAt,
    .IsMountRoot = &IsMountRoot,
    .HomeFolders = &HomeFolders,
    .ReadSmallFile = &ReadSmallFile,
    .RealPath = &RealPath,
    .ListNames = &ListNames,
    .OpenVolumeForQuery = [](const std::string&, Handle*) { return NotSupported(); },
    .StorageProperty = [](Handle, std::uint32_t, std::vector<unsigned char>*) {
      return NotSupported();
    },
    .ProgramFile = &ProgramFile,
    .SpaceOf = &SpaceOf,
    .VolumeOf = [](const std::string&, VolumeFacts*) { return NotSupported(); },
    .AllocatedSize = &AllocatedSize,
    .CreateAt = &CreateAt,
    .RemoveAt = &RemoveAt,
    .LockAt = &LockAt,
    .NoCompression = &NoCompression,
    .OwnedByCaller = &OwnedByCaller,
    .QuotaRoom = &QuotaRoom,
    .SyncFileSystem = &SyncFileSystem,
    .GetReserve = &GetReserve,
    .SetReserve = &SetReserve,
    .TrueFree = &TrueFree,
    .CheckpointJournal = &CheckpointJournal,
    .PagingFiles = [](std::vector<std::string>*) { return NotSupported(); },
    .Flavor = Platform::Linux,
};

}  // namespace

const Ops& DefaultOps() { return kLinuxOps; }

}  // namespace ww::os
