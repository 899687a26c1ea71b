// SPDX-License-Identifier: Apache-2.0
#include "support/real_windows.h"

#ifdef _WIN32

#include <windows.h>

#include "core/base/text.h"

namespace ww::testing {

bool UnderWine() {
  // Worked out once, on the first call. GetModuleHandleW adds no reference to the module, so there
  // is nothing to release.
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

std::string WindowsFolder() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH + 1);
  // Zero means failure; a value above MAX_PATH is the size the call would have needed, not a
  // length written to buf.
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring w(buf, n);
  while (!w.empty() && w.back() == L'\\') w.pop_back();
  return text::Narrow(w);
}

std::string FinalPath(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  // FILE_FLAG_OPEN_REPARSE_POINT is left out, so the handle is for the target of a link.
  HANDLE h = CreateFileW(text::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small the result is the size needed, so the second call gets a buffer
  // of that size.
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  // The UNC prefix must be tested first, as the shorter one matches it too. Its 8 characters
  // become two backslashes: \\?\UNC\srv\share turns into \\srv\share.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  return text::Narrow(buf);
}

std::wstring ModuleDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A name that does not fit is cut and the buffer size returned, so only a smaller result is a
    // whole name; otherwise the buffer doubles and the call is repeated.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::size_t cut = buf.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : buf.substr(0, cut);
}

}  // namespace ww::testing

#endif  // _WIN32
