// SPDX-License-Identifier: Apache-2.0
// The real wipewright.exe against a file of the test's own planted in a
// protected folder, reached by spellings whose text gives nothing away: every
// one must be refused by where the file really is, and the file must be left
// exactly as it was. Some spellings are made with Wine's own means (a drive
// letter in the prefix's dosdevices, a Linux symbolic link); on Windows they
// are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "support/real_windows.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

std::wstring W(const std::string& s) { return text::Widen(s); }

std::string ReadAll(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// The system's error code, 0 when the file now holds exactly `bytes`.
DWORD WriteAll(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD wrote = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  const DWORD err = ok ? (wrote == bytes.size() ? 0 : ERROR_WRITE_FAULT) : GetLastError();
  CloseHandle(h);
  return err;
}

// Where the system says the file is, in drive form: what a refusal must show.
std::string FinalDrivePath(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open " + path + ">";
  wchar_t buf[2048];
  DWORD n = GetFinalPathNameByHandleW(h, buf, 2048, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  std::string out = text::Narrow(std::wstring(buf, n));
  return out.rfind("\\\\?\\", 0) == 0 ? out.substr(4) : out;
}

// Runs a Linux program from inside Wine (Wine starts ELF binaries itself).
// Wine gives no exit status for it and may not wait for it: the caller waits
// for its effect with Eventually.
void RunUnix(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd = W(program);
  for (const std::string& a : args) cmd += L" " + W(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(W("Z:" + program).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &si, &pi))
      << program;
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    Sleep(25);
  }
  return false;
}

bool Exists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string UnixPathOfDriveC() {
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix ? std::string(prefix) + "/drive_c" : std::string();
}

// A folder of the test's own inside a protected folder, with one file in it.
// Writing there takes an administrator on Windows: without one, error() says
// why and the test skips.
class Planted {
 public:
  Planted(const std::string& protectedDir, const std::string& folderName) {
    dir_ = protectedDir + "\\" + folderName;
    file_ = dir_ + "\\victim.txt";
    if (!CreateDirectoryW(W(dir_).c_str(), nullptr)) {
      error_ = "cannot create " + dir_ + ", error " + std::to_string(GetLastError());
    } else if (const DWORD err = WriteAll(file_, kContents); err != 0) {
      error_ = "cannot write " + file_ + ", error " + std::to_string(err);
    }
  }
  ~Planted() {
    DeleteFileW(W(file_).c_str());
    RemoveDirectoryW(W(dir_).c_str());
  }
  const std::string& dir() const { return dir_; }
  const std::string& file() const { return file_; }
  const std::string& error() const { return error_; }
  static constexpr const char* kContents = "system data that must survive";

 private:
  std::string dir_, file_, error_;
};

std::string Unique(const std::string& stem) {
  return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
}

const std::string kSystemRefusal = "refuse system/sensitive path without --allow-system: ";

// Both commands refuse the spelling with the message naming the real path
// (one of `messages`), write nothing, save no report, and leave the file as it was.
void ExpectRefused(const TempDir& tmp, const Planted& victim, const std::string& spelling,
                   const std::vector<std::string>& messages) {
  SCOPED_TRACE(spelling);
  auto oneOf = [&messages](const std::string& prefix, const std::string& err) {
    for (const std::string& m : messages)
      if (err == prefix + m + "\n") return true;
    return false;
  };
  const std::string reports = tmp.Join("reports");
  ExeResult w = RunWipewright({"wipe", "--yes", "--passes", "3", "--report-dir", reports, spelling});
  EXPECT_EQ(w.Status, 1);
  EXPECT_EQ(w.Out, "");
  EXPECT_TRUE(oneOf("wipe failed: ", w.Err)) << w.Err;
  ExeResult i = RunWipewright({"inspect", "--json", spelling});
  EXPECT_EQ(i.Status, 1);
  EXPECT_EQ(i.Out, "");
  EXPECT_TRUE(oneOf("inspect failed: ", i.Err)) << i.Err;
  EXPECT_EQ(ReadAll(victim.file()), Planted::kContents);
  EXPECT_FALSE(tmp.Exists("reports"));
}

TEST(CliBoundTarget, SpellingsOfAFileInTheWindowsFolder) {
  TempDir tmp;
  Planted victim(WindowsFolder(), Unique("wipewright-test"));
  if (!victim.error().empty()) GTEST_SKIP() << victim.error();
  const std::string real = FinalDrivePath(victim.file());
  const std::string folder = victim.dir().substr(victim.dir().find_last_of('\\') + 1);
  const std::string rest = folder + "\\victim.txt";
  const std::string win = WindowsFolder();

  ExpectRefused(tmp, victim, "\\\\?\\" + victim.file(), {kSystemRefusal + real});
  ExpectRefused(tmp, victim, "\\\\.\\" + victim.file(), {kSystemRefusal + real});

  if (!UnderWine()) GTEST_SKIP() << "drive mappings and Linux links are made with Wine's means";
  const std::string driveC = UnixPathOfDriveC();
  ASSERT_FALSE(driveC.empty()) << "WINEPREFIX is not set";
  const std::string unixWindows = driveC + "/" + win.substr(3);  // C:\windows -> drive_c/windows

  // A parent folder that is a Linux symbolic link into the Windows folder.
  const std::string linkDir = Unique("/tmp/wipewright-link");
  std::string zDir = "Z:" + linkDir;
  for (char& c : zDir)
    if (c == '/') c = '\\';
  ASSERT_TRUE(CreateDirectoryW(W(zDir).c_str(), nullptr));
  RunUnix("/bin/ln", {"-s", unixWindows + "/" + folder, linkDir + "/parent"});
  const std::string zLink = zDir + "\\parent\\victim.txt";
  ASSERT_TRUE(Eventually([&] { return ReadAll(zLink) == Planted::kContents; })) << "no link made";
  ExpectRefused(tmp, victim, zLink, {kSystemRefusal + real});
  RunUnix("/bin/rm", {linkDir + "/parent"});
  EXPECT_TRUE(Eventually([&] { return !Exists(zDir + "\\parent"); }));
  RemoveDirectoryW(W(zDir).c_str());

  // Another drive letter mapped onto the Windows folder in the prefix. Wine
  // then names the file after that letter, and the Windows folder too.
  std::string letter;
  for (char l = 'r'; l <= 'y' && letter.empty(); ++l) {
    if (GetDriveTypeW(W(std::string(1, l) + ":\\").c_str()) == DRIVE_NO_ROOT_DIR) letter = std::string(1, l);
  }
  ASSERT_FALSE(letter.empty());
  const std::string device = std::string(std::getenv("WINEPREFIX")) + "/dosdevices/" + letter + ":";
  RunUnix("/bin/ln", {"-s", unixWindows, device});
  const std::string mapped = letter + ":\\" + rest;
  ASSERT_TRUE(Eventually([&] { return ReadAll(mapped) == Planted::kContents; })) << "no drive mapped";
  // Wine names the file after the letter mapped onto its folder; this test
  // process may still see the mapping it started with.
  ExpectRefused(tmp, victim, mapped,
                {kSystemRefusal + real, kSystemRefusal + std::string(1, static_cast<char>(letter[0] - 'a' + 'A')) + ":\\" + rest});
  RunUnix("/bin/rm", {device});
  EXPECT_TRUE(Eventually([&] { return !Exists(letter + ":\\"); }));
}

// 8.3 names are read at test time: Wine's are hashed.
TEST(CliBoundTarget, ShortNameOfAProgramFolder) {
  TempDir tmp;
  wchar_t buf[MAX_PATH + 1];
  ASSERT_GT(ExpandEnvironmentStringsW(L"%ProgramFiles%", buf, MAX_PATH + 1), 0u);
  Planted victim(text::Narrow(buf), Unique("wipewright-test-folder"));
  if (!victim.error().empty()) GTEST_SKIP() << victim.error();
  wchar_t shortName[MAX_PATH + 1];
  const DWORD n = GetShortPathNameW(W(victim.file()).c_str(), shortName, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  const std::string spelling = text::Narrow(std::wstring(shortName, n));
  if (spelling == victim.file()) GTEST_SKIP() << "this volume keeps no 8.3 names";
  ExpectRefused(tmp, victim, spelling, {kSystemRefusal + FinalDrivePath(victim.file())});
}

// A second name for a file in the Windows folder, in a user folder: the other
// name keeps the overwritten file, so the wipe is refused; inspection warns.
TEST(CliBoundTarget, HardLinkToASystemFile) {
  TempDir tmp;
  Planted victim(WindowsFolder(), Unique("wipewright-test"));
  if (!victim.error().empty()) GTEST_SKIP() << victim.error();
  const std::string link = tmp.Join("innocent.txt");
  if (!CreateHardLinkW(W(link).c_str(), W(victim.file()).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // On Windows the tests' folder is in the build tree, which may lie on
    // another volume than the Windows folder; a hard link cannot cross.
    if (err == ERROR_NOT_SAME_DEVICE) {
      GTEST_SKIP() << "the tests' folder " << tmp.path() << " is not on the Windows folder's volume";
    }
    FAIL() << "CreateHardLinkW failed, error " << err;
  }
  ExeResult w = RunWipewright({"wipe", "--yes", "--report-dir", tmp.Join("reports"), link});
  EXPECT_EQ(w.Status, 1);
  EXPECT_EQ(w.Out, "");
  EXPECT_EQ(w.Err, "wipe failed: refuse file with 2 hard links without --allow-system: " + link + "\n");
  EXPECT_EQ(ReadAll(victim.file()), Planted::kContents);
  EXPECT_EQ(ReadAll(link), Planted::kContents);
  EXPECT_FALSE(tmp.Exists("reports"));

  ExeResult i = RunWipewright({"inspect", link});
  EXPECT_EQ(i.Status, 0);
  EXPECT_NE(i.Out.find("\nWarning: The file has 2 hard links: a wipe removes only this name, and "
                       "the other names remain.\n"),
            std::string::npos)
      << i.Out;
  DeleteFileW(W(link).c_str());
}

// With --allow-system the wipe runs: the data is overwritten under every name,
// this name goes, and the report says that the other one remains.
TEST(CliBoundTarget, HardLinkWipedWhenAllowed) {
  TempDir tmp;
  tmp.Write("a.txt", "secret");
  const std::string other = tmp.Join("b.txt");
  ASSERT_TRUE(CreateHardLinkW(W(other).c_str(), W(tmp.Join("a.txt")).c_str(), nullptr));
  ExeResult w = RunWipewright(
      {"wipe", "--yes", "--allow-system", "--mode", "zero", "--report-dir", tmp.Join("r"), tmp.Join("a.txt")});
  EXPECT_EQ(w.Status, 0) << w.Err;
  EXPECT_FALSE(tmp.Exists("a.txt"));
  EXPECT_EQ(ReadAll(other), std::string(6, '\0'));
  const std::vector<std::string> reports = tmp.List("r");
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = tmp.Read("r\\" + reports[0]);
  // The file's last warning, before the read-back's where the cache
  // answered it (under Wine).
  const bool cached = report.find("\"source\": \"cached\"") != std::string::npos;
  EXPECT_NE(report.find("    \"The file has 2 hard links: a wipe removes only this name, and the "
                        "other names remain.\"" +
                        std::string(cached ? ",\n    \"The read-back was served by the system's "
                                             "cache; it does not show that the device kept the "
                                             "overwrite.\""
                                           : "") +
                        "\n  ]"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace ww::testing
