// SPDX-License-Identifier: Apache-2.0
// The Win32 form of the OS seam against real files (under Wine in the cross
// build, natively on Windows). Links, junctions, extent maps and raw volumes
// are covered through the seam in the safe_* and volume tests, and on real
// Windows by cli/real_windows_test.cpp.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/guard.h"
#include "core/safe/path.h"
#include "core/safe/status.h"
#include "core/safe/target.h"
#include "support/real_windows.h"
#include "support/temp_dir.h"

namespace ww {
namespace {

using testing::TempDir;

std::wstring W(const std::string& s) { return text::Widen(s); }

bool EndsWithLineBreak(const std::string& s) {
  return !s.empty() && (s.back() == '\r' || s.back() == '\n');
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Restores the current directory when the test ends.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) {
    wchar_t buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    saved_.assign(buf, n);
    EXPECT_TRUE(SetCurrentDirectoryW(W(dir).c_str()));
  }
  ~CurrentDirectory() { SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_;
};

TEST(SystemMessage, SystemTextWithoutLineBreaksOrTheFallback) {
  const std::string notFound = os::SystemMessage(os::kErrFileNotFound);
  EXPECT_FALSE(notFound.empty());
  EXPECT_FALSE(EndsWithLineBreak(notFound)) << notFound;
  EXPECT_FALSE(StartsWith(notFound, "winapi error")) << notFound;
  EXPECT_EQ(os::SystemMessage(0xDEADBEEF), "winapi error #3735928559");
}

TEST(SystemPathForm, LongPathsGetTheLongForm) {
  const std::string tail(300, 'x');
  const std::string drive = "C:\\dir\\" + tail;
  const std::string unc = "\\\\host\\share\\" + tail;
  // Directory creation is the strictest call: plain paths stop at 247 characters.
  const std::string justShort = "C:\\" + std::string(244, 'y');  // 247 characters
  const std::string atLimit = "C:\\" + std::string(245, 'y');    // 248 characters
  std::string cwd;
  ASSERT_TRUE(os::Sys().FullPath(".", &cwd).ok());
  const struct {
    std::string path;
    std::string form;
  } cases[] = {
      {"C:\\dir\\a.txt", "C:\\dir\\a.txt"},
      {justShort, justShort},
      {atLimit, "\\\\?\\" + atLimit},
      {drive, "\\\\?\\" + drive},
      {unc, "\\\\?\\UNC\\host\\share\\" + tail},
      // The long form turns the system's normalisation off, so it is done first.
      {"C:/dir/sub/../" + tail, "\\\\?\\" + drive},
      // Already in device form: left alone.
      {"\\\\?\\" + drive, "\\\\?\\" + drive},
      {"\\\\.\\C:", "\\\\.\\C:"},
      // A relative name is long once the current folder stands in front of it.
      {"dir\\" + tail, "\\\\?\\" + cwd + "\\dir\\" + tail},
      {"a.txt", "a.txt"},
      // Non-ASCII text is widened, not copied byte by byte.
      {"C:\\\xE6\x97\xA5.txt", "C:\\\xE6\x97\xA5.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    std::wstring form;
    ASSERT_TRUE(os::SystemPathForm(c.path, &form).ok());
    EXPECT_EQ(text::Narrow(form), c.form);
  }
  std::wstring form;
  Error e = os::SystemPathForm(std::string("C:\\a\0b", 6), &form);
  EXPECT_EQ(e.code(), os::kErrInvalidParameter);
}

TEST(NormalizeTargetOnDisk, RealFilesFoldersAndMissingPaths) {
  TempDir tmp;
  tmp.Write("a.txt", "hello");
  tmp.MakeDir("sub");
  std::string abs;
  FileStatus st;

  ASSERT_TRUE(NormalizeTarget(tmp.Join("a.txt"), &abs, &st).ok());
  EXPECT_EQ(abs, tmp.Join("a.txt"));
  EXPECT_EQ(st.Size, 5);
  EXPECT_EQ(ModeString(st.Mode), "-rw-rw-rw-");

  Error e = NormalizeTarget(tmp.Join("sub"), &abs, &st);
  EXPECT_EQ(e.message(), "target is not a regular file: drwxrwxrwx");

  e = NormalizeTarget(tmp.Join("missing.txt"), &abs, &st);
  EXPECT_TRUE(StartsWith(e.message(), "CreateFile " + tmp.Join("missing.txt") + ": "))
      << e.message();
  EXPECT_EQ(e.code(), os::kErrFileNotFound);
  EXPECT_EQ(abs, "");

  e = NormalizeTarget(tmp.Join("nodir\\a.txt"), &abs, &st);
  EXPECT_TRUE(StartsWith(e.message(), "CreateFile " + tmp.Join("nodir\\a.txt") + ": "))
      << e.message();
  EXPECT_EQ(e.code(), os::kErrPathNotFound);

  ASSERT_TRUE(SetFileAttributesW(W(tmp.Join("a.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(NormalizeTarget(tmp.Join("a.txt"), &abs, &st).ok());
  EXPECT_EQ(ModeString(st.Mode), "-r--r--r--");
}

TEST(NormalizeTargetOnDisk, RelativeSlashedAndDottedPathsResolve) {
  TempDir tmp;
  tmp.Write("a.txt", "abc");
  tmp.MakeDir("sub");
  const std::string expected = tmp.Join("a.txt");
  CurrentDirectory cd(tmp.path());

  std::string slashed = tmp.path();
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  for (const std::string& path : {std::string("a.txt"), std::string(".\\sub\\..\\a.txt"),
                                  std::string("a.txt\\"), slashed + "//sub/../a.txt"}) {
    SCOPED_TRACE(path);
    std::string abs;
    FileStatus st;
    ASSERT_TRUE(NormalizeTarget(path, &abs, &st).ok());
    EXPECT_EQ(abs, expected);
    EXPECT_EQ(st.Size, 3);
  }
}

TEST(NormalizeTargetOnDisk, FileHeldWithoutSharingCanStillBeExamined) {
  TempDir tmp;
  tmp.Write("held.txt", "0123");
  HANDLE held = CreateFileW(W(tmp.Join("held.txt")).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  std::string abs;
  FileStatus st;
  EXPECT_TRUE(NormalizeTarget(tmp.Join("held.txt"), &abs, &st).ok());
  EXPECT_EQ(st.Size, 4);

  // Opening it for data is another matter.
  os::Handle h = 0;
  Error e = os::Sys().OpenRead(tmp.Join("held.txt"), 0, &h);
  EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
}

TEST(Win32Files, CreateWriteReadRenameRemove) {
  TempDir tmp;
  const os::Ops& sys = os::Sys();
  const std::string a = tmp.Join("a.bin");
  const std::string b = tmp.Join("b.bin");

  os::Handle h = 0;
  ASSERT_TRUE(sys.CreateNew(a, &h).ok());
  std::uint32_t n = 0;
  ASSERT_TRUE(sys.Write(h, "0123456789", 10, &n).ok());
  EXPECT_EQ(n, 10u);
  EXPECT_TRUE(sys.Flush(h).ok());
  sys.Close(h);

  os::Handle again = 0;
  Error e = sys.CreateNew(a, &again);
  EXPECT_EQ(e.code(), os::kErrFileExists);

  ASSERT_TRUE(sys.OpenRead(a, os::kOpenNoFollow, &h).ok());
  std::int64_t size = 0;
  ASSERT_TRUE(sys.FileSize(h, &size).ok());
  EXPECT_EQ(size, 10);
  ASSERT_TRUE(sys.Seek(h, 7).ok());
  char buf[16] = {};
  ASSERT_TRUE(sys.Read(h, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), "789");
  ASSERT_TRUE(sys.Read(h, buf, sizeof buf, &n).ok());  // end of file: no error, no bytes
  EXPECT_EQ(n, 0u);
  sys.Close(h);

  // Positioned I/O on an ordinary handle, as the volume layer does it.
  ASSERT_TRUE(sys.OpenReadWrite(a, os::kOpenNoFollow, &h).ok());
  ASSERT_TRUE(sys.WriteAt(h, 5, "xyz", 3, &n).ok());
  ASSERT_TRUE(sys.ReadAt(h, 3, buf, 4, &n).ok());
  EXPECT_EQ(std::string(buf, n), "34xy");
  e = sys.ReadAt(h, 100, buf, 4, &n);
  EXPECT_TRUE(e.code() == os::kErrHandleEof || (e.ok() && n == 0)) << e.message();
  sys.Close(h);
  EXPECT_EQ(tmp.Read("a.bin"), "01234xyz89");

  ASSERT_TRUE(sys.Remove(a).ok());
  EXPECT_EQ(sys.Remove(a).code(), os::kErrFileNotFound);
  ASSERT_TRUE(sys.MakeDir(tmp.Join("d")).ok());
  EXPECT_EQ(sys.MakeDir(tmp.Join("d")).code(), os::kErrAlreadyExists);

  // A path holding a NUL never reaches the system.
  EXPECT_EQ(sys.OpenRead(std::string("a\0b", 3), 0, &h).code(), os::kErrInvalidParameter);
  os::EntryStatus st;
  e = sys.StatNoFollow(std::string("a\0b", 3), &st);
  EXPECT_EQ(e.code(), os::kErrInvalidParameter);
  // The message names the path with its NUL escaped, never the raw byte.
  EXPECT_EQ(e.message(), "CreateFile \"a\\x00b\": invalid argument");
}

// The read-back's handle: unbuffered, whole sectors at every offset. Under
// Wine the flag changes nothing (measured: reads fill Linux's page cache), so
// the open is refused as not supported and the read-back says "cached".
TEST(Win32Files, UnbufferedReadBackHandle) {
  TempDir tmp;
  const os::Ops& sys = os::Sys();
  tmp.Write("d.bin", std::string(65536, 'd'));
  os::Handle h = 0;
  Error e = sys.OpenReadDirect(tmp.Join("d.bin"), os::kOpenNoFollow, &h);
  if (testing::UnderWine()) {
    EXPECT_EQ(e.code(), os::kErrNotSupported) << e.message();
    return;
  }
  ASSERT_TRUE(e.ok()) << e.message();
  os::UniqueHandle f(h);
  std::uint32_t align = 0;
  ASSERT_TRUE(sys.DirectAlignment(f.get(), &align).ok());
  EXPECT_GE(align, 512u);
  EXPECT_EQ(align & (align - 1), 0u);
  void* mem = VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(mem, nullptr);
  auto* buf = static_cast<unsigned char*>(mem);
  std::uint32_t got = 0;
  ASSERT_TRUE(sys.ReadAt(f.get(), 4096, buf, 8192, &got).ok());
  EXPECT_EQ(got, 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8192), std::string(8192, 'd'));
  EXPECT_EQ(sys.ReadAt(f.get(), 1, buf, 4096, &got).code(), os::kErrInvalidParameter);
  VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(Win32Files, FilesBelowAFolderBeyondTheClassicLimit) {
  TempDir tmp;
  std::string dir = tmp.path();
  for (int i = 0; i < 3; ++i) dir += "\\" + std::string(100, static_cast<char>('a' + i));
  ASSERT_GT(dir.size(), 260u);
  ASSERT_TRUE(os::MakeDirs(dir).ok());

  const os::Ops& sys = os::Sys();
  const std::string file = dir + "\\long.txt";
  os::Handle h = 0;
  ASSERT_TRUE(sys.CreateNew(file, &h).ok());
  std::uint32_t n = 0;
  ASSERT_TRUE(sys.Write(h, "long", 4, &n).ok());
  sys.Close(h);

  ASSERT_TRUE(sys.OpenRead(file, 0, &h).ok());
  char buf[8] = {};
  ASSERT_TRUE(sys.Read(h, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), "long");
  sys.Close(h);

  std::string abs;
  FileStatus st;
  ASSERT_TRUE(NormalizeTarget(file, &abs, &st).ok());
  EXPECT_EQ(abs, file);  // shown plain, without the long-form prefix
  EXPECT_EQ(st.Size, 4);

  ASSERT_TRUE(sys.Remove(file).ok());
  os::EntryStatus es;
  Error e = sys.StatNoFollow(file, &es);
  EXPECT_TRUE(StartsWith(e.message(), "CreateFile " + file + ": ")) << e.message();
}

// Which file a handle reaches, whatever name reached it.
TEST(Win32Identity, SameFileThroughEveryNameAndAnotherFileApart) {
  TempDir tmp;
  tmp.Write("a.txt", "a");
  tmp.Write("b.txt", "b");
  ASSERT_TRUE(CreateHardLinkW(W(tmp.Join("link.txt")).c_str(), W(tmp.Join("a.txt")).c_str(), nullptr));
  auto identify = [](const std::string& path, bool follow) {
    os::FileIdentity id;
    os::Handle h = 0;
    Error e = os::Sys().OpenEntry(path, follow, &h);
    EXPECT_TRUE(e.ok()) << path << ": " << e.message();
    if (e.ok()) {
      e = os::Sys().Identify(h, &id);
      EXPECT_TRUE(e.ok()) << path << ": " << e.message();
      os::Sys().Close(h);
    }
    return id;
  };
  const os::FileIdentity a = identify(tmp.Join("a.txt"), false);
  EXPECT_NE(a.From, os::FileIdentity::kNone);
  EXPECT_EQ(a.Links, 2u);
  EXPECT_TRUE(os::SameFile(a, identify(tmp.Join("link.txt"), false)));
  EXPECT_TRUE(os::SameFile(a, identify(tmp.Join("sub\\..\\a.txt"), true)));
  EXPECT_FALSE(os::SameFile(a, identify(tmp.Join("b.txt"), false)));
  const os::FileIdentity folder = identify(tmp.path(), true);
  EXPECT_TRUE(folder.Attributes & os::kAttrDirectory);
  EXPECT_TRUE(os::SameVolume(a, folder));
}

TEST(Win32Identity, FinalPathAndTheSystemsFolders) {
  TempDir tmp;
  tmp.Write("f.txt", "f");
  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().OpenEntry(tmp.Join("sub\\..\\f.txt"), false, &h).ok());
  std::string final;
  ASSERT_TRUE(os::Sys().FinalPath(h, &final).ok());
  os::Sys().Close(h);
  EXPECT_EQ(text::ToLowerSimple(DriveForm(final)), text::ToLowerSimple(tmp.Join("f.txt")));

  std::string windows;
  std::vector<std::string> others;
  ASSERT_TRUE(os::Sys().SystemFolders(&windows, &others).ok());
  wchar_t dir[MAX_PATH + 1];
  const UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH + 1);
  EXPECT_EQ(windows, text::Narrow(std::wstring(dir, n)));
  // Program Files, Program Files (x86), ProgramData and Public at least.
  EXPECT_GE(others.size(), 4u);
  for (const std::string& f : others) EXPECT_EQ(f.substr(1, 2), ":\\") << f;
}

// Renames on one handle take full paths and never replace; the deletion falls
// back when POSIX semantics are not supported (Wine, FAT).
TEST(Win32Files, RenameAndDeleteOnOneHandle) {
  TempDir tmp;
  tmp.Write("a.bin", "data");
  tmp.Write("taken.bin", "keep");
  const os::Ops& sys = os::Sys();
  os::Handle h = 0;
  ASSERT_TRUE(sys.OpenForDelete(tmp.Join("a.bin"), os::kOpenNoFollow, &h).ok());
  EXPECT_FALSE(sys.RenameOpen(h, tmp.Join("a.bin"), tmp.Join("taken.bin")).ok());
  EXPECT_EQ(tmp.Read("taken.bin"), "keep");
  ASSERT_TRUE(sys.RenameOpen(h, tmp.Join("a.bin"), tmp.Join("n1.bin")).ok());
  ASSERT_TRUE(sys.RenameOpen(h, tmp.Join("n1.bin"), tmp.Join("n2.bin")).ok());
  EXPECT_EQ(tmp.List(), (std::vector<std::string>{"n2.bin", "taken.bin"}));
  Error e = sys.DeleteOpen(h, tmp.Join("n2.bin"), /*posix=*/true);
  if (!e.ok()) {
    EXPECT_TRUE(e.code() == os::kErrInvalidParameter || e.code() == os::kErrNotSupported)
        << e.message();
    ASSERT_TRUE(sys.DeleteOpen(h, tmp.Join("n2.bin"), /*posix=*/false).ok());
  }
  sys.Close(h);
  EXPECT_EQ(tmp.List(), std::vector<std::string>{"taken.bin"});
}

// The folder operations of a walk, through NtCreateFile relative to an open
// folder: one element only, renames that never replace, a folder that goes
// only when empty, and a drive root known as one.
TEST(Win32Folders, WalkedFromHandleToHandle) {
  TempDir tmp;
  tmp.MakeDir("top\\sub");
  tmp.Write("top\\f.txt", "F");
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenAt(0, tmp.Join("top"), true, &raw).ok());
  os::UniqueHandle top(raw);
  std::vector<std::string> names;
  ASSERT_TRUE(os::Sys().ListFolder(top.get(), &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "sub"}));
  for (const char* bad : {"..", ".", "sub\\..\\f.txt", "sub/f", "f.txt:s", ""}) {
    EXPECT_EQ(os::Sys().OpenAt(top.get(), bad, false, &raw).code(), os::kErrInvalidParameter) << bad;
  }
  ASSERT_TRUE(os::Sys().OpenAt(top.get(), "f.txt", false, &raw).ok());
  {
    os::UniqueHandle f(raw);
    os::FileIdentity a, b;
    ASSERT_TRUE(os::Sys().Identify(f.get(), &a).ok());
    os::Handle byName = 0;
    ASSERT_TRUE(os::Sys().OpenEntry(tmp.Join("top\\f.txt"), false, &byName).ok());
    os::UniqueHandle g(byName);
    ASSERT_TRUE(os::Sys().Identify(g.get(), &b).ok());
    EXPECT_TRUE(os::SameFile(a, b));
  }
  EXPECT_FALSE(os::Sys().OpenAt(top.get(), "f.txt", true, &raw).ok());

  tmp.MakeDir("top\\empty");
  EXPECT_FALSE(os::Sys().RenameAt(top.get(), "empty", "sub").ok());
  Error renamed = os::Sys().RenameAt(top.get(), "empty", ".gone");
  ASSERT_TRUE(renamed.ok()) << renamed.message();
  ASSERT_TRUE(os::Sys().RemoveFolderAt(top.get(), ".gone").ok());
  tmp.Write("top\\sub\\x", "X");
  EXPECT_FALSE(os::Sys().RemoveFolderAt(top.get(), "sub").ok());
  EXPECT_EQ(tmp.List("top"), (std::vector<std::string>{"f.txt", "sub"}));

  // Empty as the system judges it, and nothing changed by asking: the
  // removal it asks for is taken back.
  tmp.MakeDir("top\\e");
  bool empty = false;
  ASSERT_TRUE(os::Sys().IsEmptyFolderAt(top.get(), "e", &empty).ok());
  EXPECT_TRUE(empty);
  ASSERT_TRUE(os::Sys().IsEmptyFolderAt(top.get(), "sub", &empty).ok());
  EXPECT_FALSE(empty);
  EXPECT_FALSE(os::Sys().IsEmptyFolderAt(top.get(), "f.txt", &empty).ok());
  EXPECT_EQ(tmp.List("top"), (std::vector<std::string>{"e", "f.txt", "sub"}));
  EXPECT_EQ(tmp.List("top\\sub"), std::vector<std::string>{"x"});

  bool root = true;
  ASSERT_TRUE(os::Sys().IsMountRoot(top.get(), &root).ok());
  EXPECT_FALSE(root);
  const std::string drive = tmp.path().substr(0, 3);  // "X:\"
  ASSERT_TRUE(os::Sys().OpenAt(0, drive, true, &raw).ok());
  os::UniqueHandle d(raw);
  ASSERT_TRUE(os::Sys().IsMountRoot(d.get(), &root).ok());
  EXPECT_TRUE(root);
}

TEST(Win32Volume, ClusterGeometryOfTheTemporaryFoldersDrive) {
  TempDir tmp;
  const std::string root = VolumeName(tmp.path()) + "\\";
  for (int i = 0; i < 2; ++i) {  // the second query reuses the binding
    std::uint32_t spc = 0, bps = 0;
    ASSERT_TRUE(os::Sys().DiskFreeSpace(root, &spc, &bps).ok());
    EXPECT_GE(spc, 1u);
    EXPECT_GE(bps, 512u);
    EXPECT_EQ(bps & (bps - 1), 0u) << bps;
  }
}

TEST(Win32Environment, Sha256RandomAndClock) {
  std::uint8_t digest[32];
  ASSERT_TRUE(os::Sys().Sha256("abc", 3, digest).ok());
  EXPECT_EQ(text::Hex(digest, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(os::Sys().Sha256("", 0, digest).ok());
  EXPECT_EQ(text::Hex(digest, 32),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  unsigned char a[64] = {}, b[64] = {};
  ASSERT_TRUE(os::Sys().Random(a, sizeof a).ok());
  ASSERT_TRUE(os::Sys().Random(b, sizeof b).ok());
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64), std::string(64, '\0'));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64), std::string(reinterpret_cast<char*>(b), 64));
  EXPECT_TRUE(os::Sys().Random(a, 0).ok());

  const os::Instant now = os::Sys().Now();
  const std::int64_t crt = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LT(std::llabs(now.UnixNanos / 1000000000 - crt), 300);
  EXPECT_LE(std::abs(now.OffsetSeconds), 14 * 3600);
  EXPECT_EQ(now.OffsetSeconds % 60, 0);
}

// The value the system gives the next handle of this process: the slot a
// handle closed last is the one handed out next, so a handle left open in
// between shows as a different value.
HANDLE NextHandle(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  CloseHandle(h);
  return h;
}

// A status query opens the entry for its attributes and then describes it;
// when the description fails (a volume answers no GetFileType under Wine),
// the query fails with the call's name and the handle is closed all the same.
// (Wine's GetProcessHandleCount always says 0, so the count is read from the
// slot the next handle takes.)
TEST(Win32Status, AnEntryThatCannotBeDescribedLeavesNoHandleOpen) {
  TempDir tmp;
  tmp.Write("probe.txt", "x");
  const std::string probe = tmp.Join("probe.txt");
  const std::string volume = "\\\\.\\C:";
  os::EntryStatus st;
  // A first query may let the system set up what it keeps for good.
  (void)os::Sys().StatNoFollow(volume, &st);
  const HANDLE before = NextHandle(probe);
  bool failed = false;
  for (int i = 0; i < 8; ++i) {
    Error e = os::Sys().StatNoFollow(volume, &st);
    if (!e.ok()) {
      failed = true;
      EXPECT_TRUE(StartsWith(e.message(), "GetFile")) << e.message();
    }
    e = os::Sys().StatFollow(volume, &st);
  }
  EXPECT_EQ(NextHandle(probe), before);
  if (!failed) GTEST_SKIP() << "this system describes the volume; the failing path was not reached";
}

}  // namespace
}  // namespace ww

#else

TEST(OsWin, OnlyOnWindows) { GTEST_SKIP() << "the Win32 form exists only in the Windows build"; }

#endif
