// SPDX-License-Identifier: Apache-2.0
// The Linux form of the OS seam against real files in a folder of the test's
// own. What the kernel or the file system under the temporary folder cannot
// show (FIEMAP on tmpfs, user attributes, O_DIRECT) is skipped with the reason.
#include <gtest/gtest.h>

#ifdef __linux__

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/volume/fiemap.h"
#include "support/temp_dir.h"

namespace ww {
namespace {

using testing::TempDir;

constexpr std::uint32_t Own(int err) { return 0xE0000000u | static_cast<std::uint32_t>(err); }

os::UniqueHandle Entry(const std::string& path, bool follow = false) {
  os::Handle h = 0;
  Error e = os::Sys().OpenEntry(path, follow, &h);
  EXPECT_TRUE(e.ok()) << path << ": " << e.message();
  return e.ok() ? os::UniqueHandle(h) : os::UniqueHandle();
}

os::FileIdentity IdentityOf(os::Handle h) {
  os::FileIdentity id;
  Error e = os::Sys().Identify(h, &id);
  EXPECT_TRUE(e.ok()) << e.message();
  return id;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// Writes `bytes` at `offset` of a file it creates or extends.
void WriteAt(const std::string& path, off_t offset, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
}

TEST(LinuxSeam, ErrnoBecomesTheCodesTheCoreTellsApartWithStrerrorsText) {
  TempDir t;
  t.Write("file", "x");
  t.MakeDir("dir");
  const os::Ops& sys = os::Sys();
  EXPECT_EQ(sys.Flavor, os::Platform::Linux);
  os::EntryStatus st;
  os::Handle h = 0;

  Error e = sys.StatNoFollow(t.Join("gone"), &st);
  EXPECT_EQ(e.message(), "lstat " + t.Join("gone") + ": No such file or directory");
  EXPECT_EQ(e.code(), os::kErrFileNotFound);
  e = sys.StatFollow(t.Join("file/x"), &st);
  EXPECT_EQ(e.message(), "stat " + t.Join("file/x") + ": Not a directory");
  EXPECT_EQ(e.code(), os::kErrPathNotFound);

  e = sys.MakeDir(t.Join("dir"));
  EXPECT_EQ(e.message(), "File exists");
  EXPECT_EQ(e.code(), os::kErrAlreadyExists);
  e = sys.MakeDir(t.Join("no/sub"));  // a missing parent
  EXPECT_EQ(e.message(), "No such file or directory");
  EXPECT_EQ(e.code(), os::kErrFileNotFound);
  e = sys.CreateNew(t.Join("file"), &h);
  EXPECT_EQ(e.message(), "File exists");
  EXPECT_EQ(e.code(), os::kErrFileExists);
  e = sys.Remove(t.Join("dir"));
  EXPECT_EQ(e.message(), std::strerror(EISDIR));
  EXPECT_EQ(e.code(), Own(EISDIR));
  e = sys.OpenRead(t.Join("gone"), 0, &h);
  EXPECT_EQ(e.code(), os::kErrFileNotFound);

  os::UniqueHandle f = Entry(t.Join("file"));
  std::vector<os::StreamInfo> streams;
  EXPECT_EQ(sys.Streams(f.get(), &streams).code(), os::kErrNotSupported);
  std::uint32_t got = 0;
  EXPECT_EQ(sys.RetrievalPointers(f.get(), nullptr, 0, &got).code(), os::kErrNotSupported);
  std::string windows = "x";
  std::vector<std::string> others = {"y"};
  EXPECT_TRUE(sys.SystemFolders(&windows, &others).ok());
  EXPECT_EQ(windows, "");
  EXPECT_TRUE(others.empty());

  // The texts of the codes the core makes up itself.
  EXPECT_EQ(os::SystemMessage(os::kErrWriteFault), std::strerror(EIO));
  EXPECT_EQ(os::SystemMessage(os::kErrDirectory), std::strerror(ENOTDIR));
  EXPECT_EQ(os::SystemMessage(os::kErrNotSupported), std::strerror(ENOTSUP));
  EXPECT_EQ(os::SystemMessage(os::kErrFileNotFound), std::strerror(ENOENT));
  EXPECT_EQ(os::SystemMessage(Own(EAGAIN)), std::strerror(EAGAIN));
  EXPECT_EQ(os::SystemMessage(0x1234), "system error #4660");
}

// MakeDirs is shared code; on Linux it must see folders in POSIX statuses and
// take ENOENT for a missing parent.
TEST(LinuxSeam, MakeDirsOnRealFolders) {
  TempDir t;
  ASSERT_TRUE(os::MakeDirs(t.Join("a/b/c")).ok());
  ASSERT_TRUE(os::MakeDirs(t.Join("a/b")).ok());  // already there
  t.Write("f", "x");
  Error e = os::MakeDirs(t.Join("f"));
  EXPECT_EQ(e.message(), "mkdir " + t.Join("f") + ": Not a directory");
  e = os::MakeDirs(t.Join("f/sub"));
  EXPECT_EQ(e.message(), "mkdir " + t.Join("f") + ": Not a directory");
  struct stat st {};
  ASSERT_EQ(stat(t.Join("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(LinuxSeam, FullPathPutsTheWorkingFolderInFrontOfRelativePathsOnly) {
  TempDir t;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  const std::string cwd = t.path();
  struct {
    std::string in, want;
  } cases[] = {
      {"a.txt", cwd + "/a.txt"},
      {"../x/./y", cwd + "/../x/./y"},  // cleaned by the core, not here
      {"", cwd + "/."},
      {"/abs//p/", "/abs//p/"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(os::Sys().FullPath(c.in, &out).ok());
    EXPECT_EQ(out, c.want) << c.in;
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST(LinuxSeam, StatusOfFilesFoldersLinksAndFifos) {
  TempDir t;
  t.Write("f", "hello");
  t.MakeDir("d");
  ASSERT_EQ(symlink("f", t.Join("ln").c_str()), 0);
  ASSERT_EQ(symlink("missing", t.Join("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(t.Join("fifo").c_str(), 0600), 0);
  struct {
    const char* name;
    bool follow;
    std::uint32_t type;
    std::int64_t size;  // -1: not checked
  } cases[] = {
      {"f", false, S_IFREG, 5},      {"f", true, S_IFREG, 5},
      {"d", false, S_IFDIR, -1},     {"ln", false, S_IFLNK, 1},  // the link's own size: "f"
      {"ln", true, S_IFREG, 5},      {"dangling", false, S_IFLNK, 7},
      {"fifo", false, S_IFIFO, 0},   {"fifo", true, S_IFIFO, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " (followed)" : ""));
    os::EntryStatus st;
    Error e = c.follow ? os::Sys().StatFollow(t.Join(c.name), &st)
                       : os::Sys().StatNoFollow(t.Join(c.name), &st);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_TRUE(st.Posix);
    EXPECT_EQ(st.PosixMode & S_IFMT, c.type);
    EXPECT_EQ(st.Attributes, 0u);
    if (c.size >= 0) {
      EXPECT_EQ(st.Size, c.size);
    }
  }
  os::EntryStatus st;
  Error e = os::Sys().StatFollow(t.Join("dangling"), &st);
  EXPECT_EQ(e.message(), "stat " + t.Join("dangling") + ": No such file or directory");
}

TEST(LinuxSeam, IdentityThroughTwoNamesAndApart) {
  TempDir t;
  t.Write("a", "one");
  t.Write("b", "two");
  ASSERT_EQ(link(t.Join("a").c_str(), t.Join("a2").c_str()), 0);
  ASSERT_EQ(symlink("a", t.Join("ln").c_str()), 0);

  os::UniqueHandle a = Entry(t.Join("a")), a2 = Entry(t.Join("a2")), b = Entry(t.Join("b"));
  const os::FileIdentity ia = IdentityOf(a.get()), ia2 = IdentityOf(a2.get()),
                         ib = IdentityOf(b.get());
  EXPECT_EQ(ia.From, os::FileIdentity::kPosixStat);
  EXPECT_TRUE(os::SameFile(ia, ia2));
  EXPECT_FALSE(os::SameFile(ia, ib));
  EXPECT_TRUE(os::SameVolume(ia, ib));
  EXPECT_EQ(ia.Links, 2u);
  EXPECT_EQ(ib.Links, 1u);

  struct stat st {};
  ASSERT_EQ(stat(t.Join("a").c_str(), &st), 0);
  EXPECT_EQ(ia.VolumeSerial, static_cast<std::uint64_t>(st.st_dev));
  std::uint64_t ino = 0;
  std::memcpy(&ino, ia.FileId, sizeof ino);
  EXPECT_EQ(ino, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ia.FileId) + 8, 8), std::string(8, '\0'));
  EXPECT_EQ(ia.PosixMode, st.st_mode);
  EXPECT_EQ(ia.ModifiedNanos, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);

  // A link opened as itself is the link; followed, the file.
  os::UniqueHandle self = Entry(t.Join("ln"), false), target = Entry(t.Join("ln"), true);
  EXPECT_TRUE(S_ISLNK(IdentityOf(self.get()).PosixMode));
  EXPECT_FALSE(os::SameFile(IdentityOf(self.get()), ia));
  EXPECT_TRUE(os::SameFile(IdentityOf(target.get()), ia));

  // The no-follow opens of data refuse a link at the last element.
  os::Handle h = 0;
  Error e = os::Sys().OpenReadWrite(t.Join("ln"), os::kOpenNoFollow, &h);
  EXPECT_EQ(e.code(), Own(ELOOP));
  EXPECT_EQ(e.message(), std::strerror(ELOOP));
  ASSERT_TRUE(os::Sys().OpenRead(t.Join("ln"), 0, &h).ok());
  os::UniqueHandle followed(h);
  EXPECT_TRUE(os::SameFile(IdentityOf(followed.get()), ia));
}

TEST(LinuxSeam, FinalPathThroughASymlinkedParent) {
  TempDir t;
  t.MakeDir("real");
  t.Write("real/a.txt", "x");
  ASSERT_EQ(symlink("real", t.Join("alias").c_str()), 0);
  os::UniqueHandle h = Entry(t.Join("alias/a.txt"));
  std::string final;
  ASSERT_TRUE(os::Sys().FinalPath(h.get(), &final).ok());
  EXPECT_EQ(final, RealPath(t.Join("real")) + "/a.txt");
}

TEST(LinuxSeam, RenamesOnOneDeletionHandleNeverReplaceThenTheDelete) {
  TempDir t;
  t.Write("victim", "data");
  t.Write("taken", "keep me");
  t.MakeDir("other");
  os::UniqueHandle entry = Entry(t.Join("victim"));
  const os::FileIdentity want = IdentityOf(entry.get());

  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenForDelete(t.Join("victim"), os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle del(raw);
  EXPECT_TRUE(os::SameFile(IdentityOf(del.get()), want));

  Error e = os::Sys().RenameOpen(del.get(), t.Join("victim"), t.Join("taken"));
  EXPECT_EQ(e.code(), os::kErrAlreadyExists);
  EXPECT_EQ(e.message(), "File exists");
  EXPECT_EQ(t.Read("taken"), "keep me");
  // The handle holds one folder; a name elsewhere is refused, not put there.
  e = os::Sys().RenameOpen(del.get(), t.Join("victim"), t.Join("other/n1"));
  EXPECT_EQ(e.code(), os::kErrNotSameDevice);
  EXPECT_EQ(e.message(), "Invalid cross-device link");

  ASSERT_TRUE(os::Sys().RenameOpen(del.get(), t.Join("victim"), t.Join(".n1")).ok());
  ASSERT_TRUE(os::Sys().RenameOpen(del.get(), t.Join(".n1"), t.Join(".n2")).ok());
  EXPECT_TRUE(os::SameFile(IdentityOf(del.get()), want));
  std::string final;
  ASSERT_TRUE(os::Sys().FinalPath(del.get(), &final).ok());
  EXPECT_EQ(final, RealPath(t.path()) + "/.n2");
  EXPECT_EQ(t.List(), (std::vector<std::string>{".n2", "other", "taken"}));

  // Another file put under the name: the handle now answers for that one.
  t.Write("swap", "other file");
  ASSERT_EQ(rename(t.Join("swap").c_str(), t.Join(".n2").c_str()), 0);
  EXPECT_FALSE(os::SameFile(IdentityOf(del.get()), want));

  ASSERT_TRUE(os::Sys().DeleteOpen(del.get(), t.Join(".n2"), true).ok());
  EXPECT_EQ(t.List(), (std::vector<std::string>{"other", "taken"}));
  os::FileIdentity gone;
  EXPECT_EQ(os::Sys().Identify(del.get(), &gone).code(), os::kErrFileNotFound);
  del.reset();

  EXPECT_EQ(os::Sys().OpenForDelete(t.Join("victim"), 0, &raw).code(), os::kErrFileNotFound);
  EXPECT_EQ(os::Sys().OpenForDelete(t.Join("nodir/x"), 0, &raw).code(), os::kErrFileNotFound);
}

// The folder operations of a walk: from handle to handle, never through a
// link, never into another mount (a bind mount of the same file system too).
TEST(LinuxSeam, FoldersWalkedFromHandleToHandle) {
  TempDir t;
  t.MakeDir("top/sub");
  t.MakeDir("other");
  t.Write("top/f", "F");
  t.Write("other/x", "X");
  ASSERT_EQ(symlink(t.Join("other").c_str(), t.Join("top/link").c_str()), 0);
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenAt(0, t.Join("top"), true, &raw).ok());
  os::UniqueHandle top(raw);
  std::vector<std::string> names;
  ASSERT_TRUE(os::Sys().ListFolder(top.get(), &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "link", "sub"}));

  // A link is opened as itself, and never as a folder.
  ASSERT_TRUE(os::Sys().OpenAt(top.get(), "link", false, &raw).ok());
  {
    os::UniqueHandle l(raw);
    os::FileIdentity id;
    ASSERT_TRUE(os::Sys().Identify(l.get(), &id).ok());
    EXPECT_EQ(id.PosixMode & S_IFMT, static_cast<std::uint32_t>(S_IFLNK));
  }
  EXPECT_FALSE(os::Sys().OpenAt(top.get(), "link", true, &raw).ok());
  // One element only: no climbing out, no path below.
  for (const char* bad : {"..", ".", "sub/../f", ""}) {
    EXPECT_EQ(os::Sys().OpenAt(top.get(), bad, false, &raw).code(), os::kErrInvalidParameter) << bad;
  }
  EXPECT_FALSE(os::Sys().OpenAt(top.get(), "f", true, &raw).ok());

  // The folder renamed away from its name: the handle still lists it.
  ASSERT_TRUE(os::Sys().OpenAt(top.get(), "sub", true, &raw).ok());
  os::UniqueHandle sub(raw);
  t.Write("top/sub/inside", "I");
  ASSERT_EQ(rename(t.Join("top/sub").c_str(), t.Join("moved").c_str()), 0);
  ASSERT_EQ(symlink(t.Join("other").c_str(), t.Join("top/sub").c_str()), 0);
  ASSERT_TRUE(os::Sys().ListFolder(sub.get(), &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"inside"});

  // Renames within the folder never replace; an empty folder goes, a full one stays.
  t.MakeDir("top/empty");
  EXPECT_EQ(os::Sys().RenameAt(top.get(), "empty", "f").code(), os::kErrAlreadyExists);
  ASSERT_TRUE(os::Sys().RenameAt(top.get(), "empty", ".gone").ok());
  ASSERT_TRUE(os::Sys().RemoveFolderAt(top.get(), ".gone").ok());
  EXPECT_FALSE(t.Exists("top/.gone"));
  ASSERT_TRUE(os::Sys().RenameAt(top.get(), "sub", "n").ok());  // the link itself
  EXPECT_FALSE(os::Sys().RemoveFolderAt(top.get(), "n").ok());
  EXPECT_EQ(t.Read("other/x"), "X");

  // Empty as the file system judges it: a link whose target is gone counts;
  // a link to a folder is not followed.
  t.MakeDir("top/e");
  bool empty = false;
  ASSERT_TRUE(os::Sys().IsEmptyFolderAt(top.get(), "e", &empty).ok());
  EXPECT_TRUE(empty);
  ASSERT_EQ(symlink("/nonexistent/x", t.Join("top/e/gone").c_str()), 0);
  ASSERT_TRUE(os::Sys().IsEmptyFolderAt(top.get(), "e", &empty).ok());
  EXPECT_FALSE(empty);
  EXPECT_FALSE(os::Sys().IsEmptyFolderAt(top.get(), "n", &empty).ok());
  EXPECT_FALSE(os::Sys().IsEmptyFolderAt(top.get(), "f", &empty).ok());

  bool root = true;
  ASSERT_TRUE(os::Sys().IsMountRoot(top.get(), &root).ok());
  EXPECT_FALSE(root);
  ASSERT_TRUE(os::Sys().OpenAt(0, "/", true, &raw).ok());
  os::UniqueHandle slash(raw);
  ASSERT_TRUE(os::Sys().IsMountRoot(slash.get(), &root).ok());
  EXPECT_TRUE(root);

  // A bind mount of a folder of the same file system is another mount.
  if (geteuid() != 0) return;
  t.MakeDir("top/bind");
  ASSERT_EQ(mount(t.Join("other").c_str(), t.Join("top/bind").c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(os::Sys().OpenAt(top.get(), "bind", false, &raw).code(), os::kErrNotSameDevice);
  EXPECT_EQ(os::Sys().OpenAt(top.get(), "bind", true, &raw).code(), os::kErrNotSameDevice);
  umount2(t.Join("top/bind").c_str(), MNT_DETACH);
}

TEST(LinuxSeam, DataCallsOnARealFile) {
  TempDir t;
  const std::string p = t.Join("f.bin");
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().CreateNew(p, &raw).ok());
  {
    os::UniqueHandle w(raw);
    std::uint64_t n = 0;
    ASSERT_TRUE(os::WriteAll(w.get(), p, "hello world", 11, &n).ok());
    ASSERT_TRUE(os::Sys().Flush(w.get()).ok());
  }
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(os::Sys().OpenReadWrite(p, os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle f(raw);
  std::int64_t size = 0;
  ASSERT_TRUE(os::Sys().FileSize(f.get(), &size).ok());
  EXPECT_EQ(size, 11);
  ASSERT_TRUE(os::Sys().Seek(f.get(), 6).ok());
  std::uint32_t did = 0;
  ASSERT_TRUE(os::Sys().Write(f.get(), "WORLD", 5, &did).ok());
  EXPECT_EQ(did, 5u);
  ASSERT_TRUE(os::Sys().Seek(f.get(), 0).ok());
  char buf[32] = {};
  ASSERT_TRUE(os::Sys().Read(f.get(), buf, sizeof buf, &did).ok());
  EXPECT_EQ(std::string(buf, did), "hello WORLD");
  ASSERT_TRUE(os::Sys().Read(f.get(), buf, sizeof buf, &did).ok());
  EXPECT_EQ(did, 0u);  // end of file: no bytes, no error
  EXPECT_EQ(os::Sys().Seek(f.get(), -1).code(), os::kErrInvalidParameter);

  ASSERT_TRUE(os::Sys().WriteAt(f.get(), 0, "J", 1, &did).ok());
  ASSERT_TRUE(os::Sys().ReadAt(f.get(), 0, buf, 5, &did).ok());
  EXPECT_EQ(std::string(buf, did), "Jello");
  ASSERT_TRUE(os::Sys().ReadAt(f.get(), 100, buf, 5, &did).ok());
  EXPECT_EQ(did, 0u);
}

// One block of data, a hole of a megabyte, another block, a hole to 3 MiB.
class SparseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = t_.Join("sparse.bin");
    WriteAt(path_, 0, std::string(kBlock, 'A'));
    WriteAt(path_, kSecond, std::string(kBlock, 'B'));
    ASSERT_EQ(truncate(path_.c_str(), kSize), 0);
  }
  static constexpr off_t kBlock = 65536;  // a whole block on any usual block size
  static constexpr off_t kSecond = 1 << 20;
  static constexpr off_t kSize = 3 << 20;
  TempDir t_;
  std::string path_;
};

TEST_F(SparseFile, AllocatedRangesByDataAndHoles) {
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenReadWrite(path_, os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle f(raw);
  ASSERT_TRUE(os::Sys().Seek(f.get(), 12345).ok());
  std::vector<os::ByteRange> ranges;
  ASSERT_TRUE(os::Sys().AllocatedRanges(f.get(), kSize, &ranges).ok());
  // A file system without holes reports it all as data; then there is nothing
  // more to see here.
  if (ranges.size() == 1 && ranges[0].Offset == 0 && ranges[0].Length == std::uint64_t{kSize}) {
    GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  }
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].Offset, 0u);
  EXPECT_EQ(ranges[0].Length, std::uint64_t{kBlock});
  EXPECT_EQ(ranges[1].Offset, std::uint64_t{kSecond});
  EXPECT_EQ(ranges[1].Length, std::uint64_t{kBlock});
  EXPECT_EQ(lseek(static_cast<int>(f.get()), 0, SEEK_CUR), 12345);  // the position is kept

  // Only within [0, size).
  ASSERT_TRUE(os::Sys().AllocatedRanges(f.get(), kSecond + 100, &ranges).ok());
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1].Offset, std::uint64_t{kSecond});
  EXPECT_EQ(ranges[1].Length, 100u);
  ASSERT_TRUE(os::Sys().AllocatedRanges(f.get(), 0, &ranges).ok());
  EXPECT_TRUE(ranges.empty());
}

TEST_F(SparseFile, FiemapAnswersParseAndContinueFromWhereTheyStopped) {
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenForExtents(path_, os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle f(raw);
  std::vector<unsigned char> answer;
  Error e = os::Sys().Fiemap(f.get(), 0, 16, &answer);
  if (e.code() == os::kErrNotSupported) {
    GTEST_SKIP() << "the temporary folder's file system has no FIEMAP (tmpfs has none): "
                 << e.message();
  }
  ASSERT_TRUE(e.ok()) << e.message();
  std::vector<Extent> all;
  FiemapBatch batch;
  ASSERT_TRUE(parseFiemap(answer.data(), answer.size(), &all, &batch).ok());
  EXPECT_TRUE(batch.Done);
  ASSERT_GE(all.size(), 2u);
  std::uint64_t mapped = 0;
  for (const Extent& x : all) mapped += x.Length;
  EXPECT_EQ(mapped, 2u * kBlock);  // the holes hold nothing
  EXPECT_EQ(answer.size(), kFiemapHeaderSize + all.size() * kFiemapExtentSize);

  // One extent per answer: the next request starts where the last one ended.
  std::vector<Extent> stepwise;
  std::uint64_t start = 0;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(os::Sys().Fiemap(f.get(), start, 1, &answer).ok());
    ASSERT_TRUE(parseFiemap(answer.data(), answer.size(), &stepwise, &batch).ok());
    if (batch.Done) break;
    start = batch.NextStart;
  }
  EXPECT_TRUE(batch.Done);
  ASSERT_EQ(stepwise.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(stepwise[i].PhysicalOffset, all[i].PhysicalOffset) << i;
    EXPECT_EQ(stepwise[i].Length, all[i].Length) << i;
  }
  // Room for none: the header alone.
  ASSERT_TRUE(os::Sys().Fiemap(f.get(), 0, 0, &answer).ok());
  EXPECT_EQ(answer.size(), kFiemapHeaderSize);
}

TEST(LinuxSeam, FileSystemOfAnOpenFile) {
  TempDir t;
  t.Write("f", "x");
  os::UniqueHandle h = Entry(t.Join("f"));
  os::FileSystemInfo info;
  ASSERT_TRUE(os::Sys().FileSystem(h.get(), &info).ok());
  struct statfs sf {};
  ASSERT_EQ(statfs(t.path().c_str(), &sf), 0);
  EXPECT_EQ(info.Magic, static_cast<std::uint64_t>(static_cast<unsigned long>(sf.f_type)));
  EXPECT_EQ(info.BlockSize, static_cast<std::uint64_t>(sf.f_bsize));
  EXPECT_GT(info.BlockSize, 0u);
  std::string name;
  ASSERT_TRUE(os::Sys().FileSystemName(h.get(), &name).ok());
  EXPECT_EQ(name, os::LinuxFileSystemName(info.Magic));
}

// The device that holds a file, by its number, and device nodes by path. The
// block node is one the test makes itself; nothing is ever opened.
TEST(LinuxSeam, DevicesByNumberAndByPath) {
  TempDir t;
  t.Write("f", "x");
  struct stat st {};
  ASSERT_EQ(stat(t.Join("f").c_str(), &st), 0);
  std::string name;
  Error e = os::Sys().DeviceName(st.st_dev, &name);
  if (major(st.st_dev) == 0) {
    EXPECT_EQ(e.code(), os::kErrFileNotFound);
  } else {
    ASSERT_TRUE(e.ok()) << e.message();
    // Its node, where /dev has one, is that very device.
    struct stat node {};
    if (stat(("/dev/" + name).c_str(), &node) == 0) {
      EXPECT_TRUE(S_ISBLK(node.st_mode));
      EXPECT_EQ(node.st_rdev, st.st_dev);
    }
  }
  EXPECT_EQ(os::Sys().DeviceName(makedev(0, 4000), &name).code(), os::kErrFileNotFound);

  os::DeviceInfo dev;
  ASSERT_TRUE(os::Sys().Device("/dev/null", &dev).ok());  // only its status is read
  EXPECT_FALSE(dev.Block);
  EXPECT_EQ(dev.Rdev, makedev(1, 3));
  ASSERT_TRUE(os::Sys().Device(t.Join("f"), &dev).ok());
  EXPECT_FALSE(dev.Block);
  EXPECT_EQ(os::Sys().Device(t.Join("gone"), &dev).code(), os::kErrFileNotFound);

  if (mknod(t.Join("blk").c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
    GTEST_SKIP() << "cannot make a block device node here: " << std::strerror(errno);
  }
  ASSERT_EQ(symlink("blk", t.Join("blk-link").c_str()), 0);
  ASSERT_TRUE(os::Sys().Device(t.Join("blk-link"), &dev).ok());
  EXPECT_TRUE(dev.Block);
  EXPECT_EQ(dev.Rdev, makedev(7, 250));
}

TEST(LinuxSeam, UserAttributesOnly) {
  TempDir t;
  t.Write("f", "x");
  const std::string url = "https://example.invalid/f";
  if (setxattr(t.Join("f").c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes under the temporary folder: " << std::strerror(errno);
  }
  ASSERT_EQ(setxattr(t.Join("f").c_str(), "user.b", "1", 1, 0), 0);
  // Another namespace stays out (trusted.* needs root; without it there is none).
  (void)setxattr(t.Join("f").c_str(), "trusted.ww", "1", 1, 0);

  os::UniqueHandle path = Entry(t.Join("f"));  // O_PATH: flistxattr would refuse it
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenRead(t.Join("f"), 0, &raw).ok());
  os::UniqueHandle data(raw);
  for (os::Handle h : {path.get(), data.get()}) {
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(os::Sys().UserAttributes(h, &names).ok());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"user.b", "user.xdg.origin.url"}));
  }
  t.Write("plain", "y");
  os::UniqueHandle plain = Entry(t.Join("plain"));
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(os::Sys().UserAttributes(plain.get(), &names).ok());
  EXPECT_TRUE(names.empty());
}

TEST(LinuxSeam, WriteLeaseTakenBrokenAndRefused) {
  TempDir t;
  t.Write("f", "x");
  const std::string p = t.Join("f");
  os::Handle raw = 0;
  // An O_PATH handle (a status or identity check) does not stand in the way.
  os::UniqueHandle entry = Entry(p);
  ASSERT_TRUE(os::Sys().OpenReadWrite(p, os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle f(raw);
  Error e = os::Sys().TakeWriteLease(f.get());
  if (e.code() == os::kErrInvalidParameter) {
    GTEST_SKIP() << "the temporary folder's file system grants no leases: " << e.message();
  }
  ASSERT_TRUE(e.ok()) << e.message();
  bool held = false;
  ASSERT_TRUE(os::Sys().HoldsWriteLease(f.get(), &held).ok());
  EXPECT_TRUE(held);
  struct sigaction io {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &io), 0);
  EXPECT_EQ(io.sa_handler, SIG_IGN);  // the break below must not end this process

  // Someone else opens the file: the kernel starts the break (a non-blocking
  // open is told to come back later) and the lease is no longer held.
  const int other = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(other, 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  if (other >= 0) close(other);
  ASSERT_TRUE(os::Sys().HoldsWriteLease(f.get(), &held).ok());
  EXPECT_FALSE(held);
  f.reset();

  // Refused while any other descriptor has the file open.
  const int reader = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(os::Sys().OpenReadWrite(p, os::kOpenNoFollow, &raw).ok());
  f = os::UniqueHandle(raw);
  e = os::Sys().TakeWriteLease(f.get());
  EXPECT_EQ(e.code(), Own(EAGAIN));
  EXPECT_EQ(e.message(), std::strerror(EAGAIN));
  ASSERT_TRUE(os::Sys().HoldsWriteLease(f.get(), &held).ok());
  EXPECT_FALSE(held);
  close(reader);
}

// The raw opening is tried on an image file the test owns: O_DIRECT needs
// aligned buffers, offsets and lengths, as on a block device.
TEST(LinuxSeam, UncachedPositionedIoOnAnImage) {
  TempDir t;
  const std::string img = t.Join("disk.img");
  WriteAt(img, 0, std::string(1 << 16, 'o'));
  os::Handle raw = 0;
  Error e = os::Sys().OpenRawVolume(img, &raw);
  if (e.code() == os::kErrInvalidParameter) {
    GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT: " << e.message();
  }
  ASSERT_TRUE(e.ok()) << e.message();
  os::UniqueHandle v(raw);
  const int flags = fcntl(static_cast<int>(v.get()), F_GETFL);
  EXPECT_TRUE(flags & O_DIRECT);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  constexpr std::size_t kAlign = 4096;
  std::unique_ptr<unsigned char, decltype(&std::free)> buf(
      static_cast<unsigned char*>(std::aligned_alloc(kAlign, 2 * kAlign)), &std::free);
  std::memset(buf.get(), 'W', 2 * kAlign);
  std::uint32_t did = 0;
  ASSERT_TRUE(os::Sys().WriteAt(v.get(), kAlign, buf.get(), 2 * kAlign, &did).ok());
  EXPECT_EQ(did, 2 * kAlign);
  ASSERT_TRUE(os::Sys().Flush(v.get()).ok());
  std::memset(buf.get(), 0, 2 * kAlign);
  ASSERT_TRUE(os::Sys().ReadAt(v.get(), 0, buf.get(), 2 * kAlign, &did).ok());
  EXPECT_EQ(did, 2 * kAlign);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.get()), 2 * kAlign),
            std::string(kAlign, 'o') + std::string(kAlign, 'W'));
}

// A file just written and not yet synced: with delayed allocation its blocks
// are not chosen yet. The map must show where they are, not that they are
// undecided: FIEMAP is asked to sync first.
TEST(LinuxSeam, FiemapOfAFreshlyWrittenFileMapsItsBlocks) {
  TempDir t;
  const std::string path = t.Join("fresh");
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string data(1 << 20, 'f');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);  // no fsync
  }
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenForExtents(path, os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle f(raw);
  std::vector<unsigned char> answer;
  Error e = os::Sys().Fiemap(f.get(), 0, 64, &answer);
  if (e.code() == os::kErrNotSupported) {
    GTEST_SKIP() << "the temporary folder's file system has no FIEMAP: " << e.message();
  }
  ASSERT_TRUE(e.ok()) << e.message();
  std::vector<Extent> all;
  FiemapBatch batch;
  ASSERT_TRUE(parseFiemap(answer.data(), answer.size(), &all, &batch).ok());
  ASSERT_FALSE(all.empty());
  std::uint64_t mapped = 0;
  for (const Extent& x : all) {
    EXPECT_EQ(x.Flags & (kFiemapExtentDelalloc | kFiemapExtentUnknown), 0u) << x.FlagText;
    mapped += x.Length;
  }
  EXPECT_EQ(mapped, 1u << 20);
}

// Pages of the file the cache holds, by mincore over a mapping of it.
std::size_t ResidentPages(int fd, std::size_t size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return ~std::size_t{0};
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  std::size_t n = 0;
  if (mincore(map, size, in.data()) == 0) {
    for (unsigned char b : in) n += b & 1;
  } else {
    n = ~std::size_t{0};
  }
  munmap(map, size);
  return n;
}

// Reading past the cache: O_DIRECT, on the alignment statx gives, and the
// cache itself left alone; dropping a file's clean pages and waiting for its
// write-back.
TEST(LinuxSeam, DirectReadsAndTheCacheDropped) {
  TempDir t;
  const std::string path = t.Join("data");
  WriteAt(path, 0, std::string(1 << 16, 'd'));
  os::Handle raw = 0;
  Error e = os::Sys().OpenReadDirect(path, os::kOpenNoFollow, &raw);
  if (e.code() == os::kErrInvalidParameter) {
    GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT: " << e.message();
  }
  ASSERT_TRUE(e.ok()) << e.message();
  os::UniqueHandle f(raw);
  const int flags = fcntl(static_cast<int>(f.get()), F_GETFL);
  EXPECT_TRUE(flags & O_DIRECT);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  std::uint32_t align = 0;
  ASSERT_TRUE(os::Sys().DirectAlignment(f.get(), &align).ok());
  if (align == 0) GTEST_SKIP() << "this file cannot be read past the cache";
  EXPECT_EQ(align & (align - 1), 0u);
  EXPECT_LE(align, 4096u);
  std::unique_ptr<unsigned char, decltype(&std::free)> buf(
      static_cast<unsigned char*>(std::aligned_alloc(4096, 8192)), &std::free);
  std::uint32_t got = 0;
  ASSERT_TRUE(os::Sys().ReadAt(f.get(), 4096, buf.get(), 8192, &got).ok());
  EXPECT_EQ(got, 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.get()), 8192), std::string(8192, 'd'));
  // Off the alignment the kernel refuses the read rather than going through the cache.
  e = os::Sys().ReadAt(f.get(), 1, buf.get(), 4096, &got);
  EXPECT_EQ(e.code(), os::kErrInvalidParameter) << e.message();

  // The plain descriptor: its write-back waited for, its pages dropped.
  os::Handle plainRaw = 0;
  ASSERT_TRUE(os::Sys().OpenReadWrite(path, os::kOpenNoFollow, &plainRaw).ok());
  os::UniqueHandle plain(plainRaw);
  const int fd = static_cast<int>(plain.get());
  ASSERT_EQ(pwrite(fd, "new", 3, 100), 3);
  EXPECT_TRUE(os::Sys().WaitWriteback(plain.get(), 0, 1 << 16).ok());
  EXPECT_TRUE(os::Sys().DropCache(plain.get(), 0, 0).ok());
  EXPECT_EQ(ResidentPages(fd, 1 << 16), 0u);
}

// Reads issued together through AIO, past the cache and through it: every
// piece gets its own bytes and its own result (a piece at or past the end
// gets what is left, an unaligned direct one the kernel's refusal, the
// others their data), also beyond one submission's depth.
TEST(LinuxSeam, ReadsIssuedTogetherEachGetTheirOwnResult) {
  TempDir t;
  const std::string path = t.Join("data");
  constexpr std::size_t kBlocks = 75;
  std::string bytes;
  for (std::size_t b = 0; b < kBlocks; ++b) bytes += std::string(4096, static_cast<char>('A' + b % 50));
  bytes += std::string(100, 'z');  // a partial last block
  WriteAt(path, 0, bytes);
  constexpr std::size_t kPieces = 70;  // more than one submission takes
  std::unique_ptr<unsigned char, decltype(&std::free)> buf(
      static_cast<unsigned char*>(std::aligned_alloc(4096, (kPieces + 3) * 4096)), &std::free);
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "through the cache");
    os::Handle raw = 0;
    Error e = direct ? os::Sys().OpenReadDirect(path, os::kOpenNoFollow, &raw)
                     : os::Sys().OpenRead(path, os::kOpenNoFollow, &raw);
    if (direct && e.code() == os::kErrInvalidParameter) continue;  // no O_DIRECT here
    ASSERT_TRUE(e.ok()) << e.message();
    os::UniqueHandle f(raw);
    std::vector<os::ReadPiece> pieces(kPieces + 3);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      pieces[i].Buf = buf.get() + 4096 * i;
      pieces[i].Size = 4096;
      pieces[i].Offset = 4096 * ((i * 7) % kBlocks);  // out of order
      pieces[i].Got = 12345;                          // filled in by the call
    }
    pieces[kPieces].Offset = 4096 * kBlocks;          // the partial last block
    pieces[kPieces + 1].Offset = 4096 * (kBlocks + 1);  // past the end
    pieces[kPieces + 2].Offset = 1;                   // off the alignment
    ASSERT_TRUE(os::Sys().ReadAtMany(f.get(), pieces.data(), pieces.size()).ok());
    for (std::size_t i = 0; i < kPieces; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(pieces[i].Result.ok()) << pieces[i].Result.message();
      ASSERT_EQ(pieces[i].Got, 4096u);
      EXPECT_EQ(std::string(static_cast<char*>(pieces[i].Buf), 4096),
                bytes.substr(pieces[i].Offset, 4096));
    }
    EXPECT_TRUE(pieces[kPieces].Result.ok());
    EXPECT_EQ(pieces[kPieces].Got, 100u);
    EXPECT_EQ(std::string(static_cast<char*>(pieces[kPieces].Buf), 100), std::string(100, 'z'));
    EXPECT_TRUE(pieces[kPieces + 1].Result.ok());
    EXPECT_EQ(pieces[kPieces + 1].Got, 0u);
    if (direct) {
      EXPECT_EQ(pieces[kPieces + 2].Result.code(), os::kErrInvalidParameter);
    } else {
      EXPECT_EQ(pieces[kPieces + 2].Got, 4096u);
    }
  }
  // Through AIO, unless this system gives none: its ring is mapped into the
  // process and kept for the next reads.
  aio_context_t probe = 0;
  if (syscall(SYS_io_setup, 1, &probe) != 0) GTEST_SKIP() << "no AIO here: " << std::strerror(errno);
  (void)syscall(SYS_io_destroy, probe);
  std::string maps;
  ASSERT_TRUE(os::Sys().ReadSmallFile("/proc/self/maps", &maps).ok());
  EXPECT_NE(maps.find("[aio]"), std::string::npos);
}

// What is still cached after a drop: the drop is advice, and pages another
// mapping holds stay. The count is the kernel's own, and agrees with mincore.
TEST(LinuxSeam, CachedPagesCountWhatStaysAfterTheDrop) {
  TempDir t;
  const std::string path = t.Join("data");
  constexpr std::size_t kSize = 1 << 16;
  WriteAt(path, 0, std::string(kSize, 'c'));
  const std::uint64_t pages = kSize / static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenRead(path, os::kOpenNoFollow, &raw).ok());
  os::UniqueHandle f(raw);
  const int fd = static_cast<int>(f.get());
  const auto cached = [&f](std::uint64_t offset, std::uint64_t length) {
    std::uint64_t n = ~std::uint64_t{0};
    Error e = os::Sys().CachedPages(f.get(), offset, length, &n);
    EXPECT_TRUE(e.ok()) << e.message();
    return n;
  };
  ASSERT_TRUE(os::Sys().DropCache(f.get(), 0, 0).ok());
  if (ResidentPages(fd, kSize) != 0) {
    GTEST_SKIP() << "the temporary folder's file system keeps its pages (tmpfs)";
  }
  EXPECT_EQ(cached(0, kSize), 0u);
  // Read, the pages are cached: all of them, or those of a range.
  char buf[kSize];
  ASSERT_EQ(pread(fd, buf, kSize, 0), static_cast<ssize_t>(kSize));
  EXPECT_EQ(cached(0, kSize), pages);
  EXPECT_EQ(cached(0, kSize), ResidentPages(fd, kSize));
  EXPECT_EQ(cached(4096, 8192), 8192 / static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(cached(0, 0), 0u);
  // A mapping that holds the pages keeps them through the drop.
  void* map = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  volatile const char* p = static_cast<const char*>(map);
  for (std::size_t i = 0; i < kSize; i += 4096) (void)p[i];
  ASSERT_TRUE(os::Sys().DropCache(f.get(), 0, 0).ok());
  EXPECT_EQ(cached(0, kSize), pages);
  munmap(map, kSize);
  ASSERT_TRUE(os::Sys().DropCache(f.get(), 0, 0).ok());
  EXPECT_EQ(cached(0, kSize), 0u);
}

// The kernel's own word on the mount that holds a file, by its unique ID:
// the same mount the table names by the file's mount ID.
TEST(LinuxSeam, TheMountOfAFileAsTheKernelAndTheTableTellIt) {
  TempDir t;
  const std::string path = t.Join("f");
  WriteAt(path, 0, "f");
  os::UniqueHandle h = Entry(path);
  os::MountFacts facts;
  Error e = os::Sys().MountOf(h.get(), &facts);
  if (e.code() == os::kErrNotSupported) GTEST_SKIP() << "no statmount here: " << e.message();
  ASSERT_TRUE(e.ok()) << e.message();
  std::uint64_t id = 0;
  ASSERT_TRUE(os::Sys().MountId(h.get(), &id).ok());
  EXPECT_EQ(facts.Id, id);
  // The table's line for that ID: "ID PARENT MAJ:MIN ROOT POINT ...", names
  // with blanks escaped, which a temporary folder's mount has none of.
  std::string table;
  ASSERT_TRUE(os::Sys().MountTable(&table).ok());
  const std::string head = std::to_string(id) + " ";
  std::string line;
  for (std::size_t at = 0; at < table.size();) {
    std::size_t nl = table.find('\n', at);
    if (nl == std::string::npos) nl = table.size();
    if (table.compare(at, head.size(), head) == 0) line = table.substr(at, nl - at);
    at = nl + 1;
  }
  ASSERT_FALSE(line.empty()) << table;
  std::vector<std::string> f;
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t sp = line.find(' ', at);
    if (sp == std::string::npos) sp = line.size();
    f.push_back(line.substr(at, sp - at));
    at = sp + 1;
  }
  ASSERT_GE(f.size(), 5u);
  EXPECT_EQ(std::to_string(facts.Major) + ":" + std::to_string(facts.Minor), f[2]);
  EXPECT_EQ(facts.Root, f[3]);
  EXPECT_EQ(facts.MountPoint, f[4]);
}

}  // namespace
}  // namespace ww

#else

TEST(OsPosix, OnlyOnLinux) { GTEST_SKIP() << "the Linux form exists only in Linux builds"; }

#endif

// The name table is plain code: it holds on every platform.
#include "core/os/os.h"

namespace ww {
namespace {

TEST(LinuxFileSystemName, KnownMagicNumbersAndTheRest) {
  const struct {
    std::uint64_t magic;
    const char* name;
  } cases[] = {
      {0xEF53, "ext4"},          {0x58465342, "xfs"},      {0x9123683E, "btrfs"},
      {0x01021994, "tmpfs"},     {0x2FC12FC1, "zfs"},      {0xCA451A4E, "bcachefs"},
      {0x3434, "nilfs2"},        {0xF2F52010, "f2fs"},     {0x794C7630, "overlay"},
      {0x6969, "nfs"},           {0x65735546, "fuse"},     {0x4D44, "vfat"},
      {0x2011BAB0, "exfat"},     {0x7366746E, "ntfs3"},    {0x73717368, "squashfs"},
      {0x858458F6, "ramfs"},     {0, "0x0"},               {0xABCDEF12, "0xabcdef12"},
      {0xFFFFFFFF9123683EULL, "0xffffffff9123683e"},  // no sign-extended look-alikes
  };
  for (const auto& c : cases) EXPECT_EQ(os::LinuxFileSystemName(c.magic), c.name) << c.magic;
}

}  // namespace
}  // namespace ww
