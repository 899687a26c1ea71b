// SPDX-License-Identifier: Apache-2.0
#include "support/temp_dir.h"

#include "core/base/text.h"
#include "support/real_windows.h"
#include "core/safe/guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#endif

namespace ww::testing {
namespace {

// Shared by all TempDir objects in the process, so two of them never try the same number; the
// process id in the name keeps apart tests running at the same time.
std::atomic<unsigned> g_counter{0};

}  // namespace

#ifdef _WIN32

namespace {

// The program's own conversions: one rule for UTF-8 and UTF-16 everywhere.
std::wstring Wide(std::string_view s) { return text::Widen(s); }
using text::Narrow;

// Gives the temporary folder in its long form and without a trailing separator, so that callers
// can append "\\name". If the long form cannot be had, the path stays as GetTempPathW gave it.
std::wstring LongTempPath() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::wstring p(buf, n);
  // GetTempPathW may hand out an 8.3 short name; tests compare full paths.
  DWORD m = GetLongPathNameW(p.c_str(), nullptr, 0);
  // The first call returned the size with the terminating zero; the second returns the length
  // without it, which is what assign needs.
  if (m > 0) {
    std::wstring longer(m, L'\0');
    m = GetLongPathNameW(p.c_str(), longer.data(), m);
    if (m > 0) p.assign(longer.data(), m);
  }
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return p;
}

// Where the tests' folders go: the temporary folder, unless the program would
// refuse files there (Windows puts it under AppData); then a folder beside the
// test executable.
std::wstring BaseFolder() {
  std::wstring temp = LongTempPath();
  // The question is put for a file name inside the folder, not for the folder itself, because it
  // is files there that the program must accept.
  if (GuardPath(Narrow(temp + L"\\x"), false).ok()) return temp;
  std::wstring local = ModuleDir() + L"\\ww-tmp";
  CreateDirectoryW(local.c_str(), nullptr);  // kept between runs; only our folders go in it
  return local;
}

// The \\?\ form, so that trees deeper than the classic 260 characters (one
// test makes one) can be listed and removed by a test program, which has no
// long-path manifest.
std::wstring LongForm(const std::wstring& p) {
  // Three cases: \\?\C:\t stays as it is, \\srv\share\t becomes \\?\UNC\srv\share\t, and C:\t
  // becomes \\?\C:\t. Windows does not normalize paths in this form, so `p` must be absolute and
  // use backslashes.
  if (p.rfind(L"\\\\", 0) == 0) {
    return p.rfind(L"\\\\?\\", 0) == 0 ? p : L"\\\\?\\UNC\\" + p.substr(2);
  }
  return L"\\\\?\\" + p;
}

// A test may leave files read-only or nested: clear the attribute and go deep.
// `dir` is in the long form. Links and junctions are removed, never entered.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attribute goes first. The tests below use the
      // attributes saved in `fd`, which this call does not change.
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (isDir && !isLink) {
        RemoveTree(full);
      } else if (isDir) {
        // On a link or junction to a folder this removes the link itself and leaves its target and
        // contents alone.
        RemoveDirectoryW(full.c_str());
      } else {
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(h, &fd));
    // The search handle must be closed before the folder is removed, since an open handle would
    // keep it in place.
    FindClose(h);
  }
  SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(dir.c_str());
}

// A new folder with a name of its own inside `base`; empty and `why` set when
// none can be made.
std::string MakeUnique(const std::wstring& base, std::string* why) {
  // Only a name already taken is worth another attempt; any other error, such as a missing `base`
  // or no access, would come back each time, so the loop ends.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring p = base + L"\\ww-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(g_counter++) + L"-" + std::to_wstring(GetTickCount64());
    if (CreateDirectoryW(p.c_str(), nullptr)) return Narrow(p);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  DWORD err = GetLastError();
  *why = "cannot create a folder under " + Narrow(base) + ", error " + std::to_string(err);
  return {};
}

}  // namespace

// A failure here fails the test at once and leaves path_ empty, which marks an object that owns no
// folder.
TempDir::TempDir() {
  path_ = MakeUnique(BaseFolder(), &error_);
  if (path_.empty()) ADD_FAILURE() << error_;
}

// Unlike the default constructor, this one only records the reason in error_ and does not fail the
// test.
TempDir::TempDir(const std::string& parent) { path_ = MakeUnique(Wide(parent), &error_); }

TempDir::~TempDir() {
  // Without this check an object whose folder was never made would start removing from a bare
  // prefix. Removal errors are not reported, so a file still held open can leave its folder
  // behind.
  if (!path_.empty()) RemoveTree(LongForm(Wide(path_)));
}

std::string TempDir::Join(const std::string& name) const { return path_ + "\\" + name; }

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::wstring p = Wide(Join(name));
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The code is saved first because Join and the message could make calls that change the
    // thread's last error.
    DWORD err = GetLastError();
    ADD_FAILURE() << "cannot create " << Join(name) << ", error " << err;
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
    // takes writes of 1, 1 and 0.5 MiB. `done` advances by what was really written, and a write of
    // zero bytes ends the loop instead of repeating forever.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      DWORD err = GetLastError();
      ADD_FAILURE() << "cannot write " << Join(name) << ", error " << err;
      break;
    }
    done += wrote;
  }
  CloseHandle(h);
}

std::string TempDir::Read(const std::string& name) const {
  std::wstring p = Wide(Join(name));
  // Sharing for writing lets a test read a file that another handle still has open for writing,
  // provided that handle shares reading.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    ADD_FAILURE() << "cannot open " << Join(name) << ", error " << err;
    return {};
  }
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

bool TempDir::Exists(const std::string& name) const {
  // True for folders as well as files. A link counts by itself, even when its target is gone.
  return GetFileAttributesW(Wide(Join(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TempDir::MakeDir(const std::string& name) const {
  std::wstring full = Wide(Join(name));
  // Create each missing level in turn; the root of the temp folder exists.
  for (std::size_t i = Wide(path_).size() + 1; i <= full.size(); ++i) {
    // Each separator, and the end of the path, closes one level: for "a\\b" the loop makes path_\a
    // and then path_\a\b. A level that already exists is accepted, so calls with overlapping paths
    // work.
    if (i == full.size() || full[i] == L'\\' || full[i] == L'/') {
      std::wstring part = full.substr(0, i);
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD err = GetLastError();
        ADD_FAILURE() << "cannot create folder " << Narrow(part) << ", error " << err;
        return;
      }
    }
  }
}

// Lists one level, files and folders alike, without going deeper. A folder that is missing or
// cannot be opened gives an empty list, not a test failure.
std::vector<std::string> TempDir::List(const std::string& sub) const {
  std::vector<std::string> names;
  std::wstring dir = Wide(sub.empty() ? path_ : Join(sub));
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  // The order of a directory listing depends on the file system; sorting lets tests compare
  // against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

#else  // !_WIN32

namespace fs = std::filesystem;

namespace {

std::string MakeUnique(const fs::path& base, std::string* why) {
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("ww-test-" + std::to_string(getpid()) + "-" +
                         std::to_string(g_counter++));
    // create_directory returns false without an error when the folder exists, for example one left
    // by an earlier process with the same id. Either way the next round tries the next number.
    if (fs::create_directory(p, ec)) return p.string();
  }
  *why = "cannot create a folder under " + base.string();
  return {};
}

}  // namespace

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // temp_directory_path fails when the folder named by the environment does not exist or is not a
  // folder.
  if (ec) base = "/tmp";
  path_ = MakeUnique(base, &error_);
  if (path_.empty()) ADD_FAILURE() << error_;
}

TempDir::TempDir(const std::string& parent) { path_ = MakeUnique(parent, &error_); }

TempDir::~TempDir() {
  std::error_code ec;
  // remove_all deletes symbolic links without following them, and with `ec` a file system error
  // does not throw out of the destructor.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const { return path_ + "/" + name; }

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(Join(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too, because a write on a stream that did not open leaves it
  // failed.
  if (!f) ADD_FAILURE() << "cannot write " << Join(name);
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(Join(name), std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot open " << Join(name);
    return {};
  }
  // Stream buffer iterators take every byte as it is, whitespace included.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& name) const {
  std::error_code ec;
  // Follows symbolic links, so one whose target is gone counts as missing, as does a path that
  // cannot be checked.
  return fs::exists(Join(name), ec);
}

void TempDir::MakeDir(const std::string& name) const {
  std::error_code ec;
  // Makes the missing levels in between as well; a folder that already exists is not an error.
  fs::create_directories(Join(name), ec);
  if (ec) ADD_FAILURE() << "cannot create folder " << Join(name) << ": " << ec.message();
}

std::vector<std::string> TempDir::List(const std::string& sub) const {
  std::vector<std::string> names;
  std::error_code ec;
  // When the folder cannot be opened, `ec` makes this the end iterator, so the loop does not run
  // and the list is empty. The entries "." and ".." are left out by the iterator itself.
  for (const auto& e : fs::directory_iterator(sub.empty() ? path_ : Join(sub), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

#endif

}  // namespace ww::testing
