// SPDX-License-Identifier: Apache-2.0
#include "support/run_exe.h"


#include "core/base/text.h"
#include "support/real_windows.h"

#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <thread>

namespace ww::testing {
namespace {

// The program's own conversions: one rule for UTF-8 and UTF-16 everywhere.
std::wstring Wide(std::string_view s) { return text::Widen(s); }
using text::Narrow;

// One argument by the rules the C runtime and CommandLineToArgvW share:
// backslashes are literal except before a double quote, where each pair
// stands for one backslash and an odd one escapes the quote.
void AppendQuoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == arg.size()) {
      // Doubled, so the closing quote stays a quote.
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += arg[i];
    }
  }
  out += L'"';
}

bool FileExists(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The inherited environment with `env` applied, as a sorted, double-NUL
// terminated block (CreateProcessW wants it sorted, case-insensitively).
std::wstring EnvironmentBlock(const std::vector<EnvVar>& env) {
  std::vector<std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  auto nameOf = [](const std::wstring& v) {
    // Entries such as "=C:=C:\\x" keep their leading '='.
    std::size_t eq = v.find(L'=', 1);
    return v.substr(0, eq);
  };
  auto sameName = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  for (const auto& [name, value] : env) {
    std::wstring wname = Wide(name);
    std::erase_if(vars, [&](const std::wstring& v) { return sameName(nameOf(v), wname); });
    if (!value.empty()) vars.push_back(wname + L"=" + Wide(value));
  }
  std::sort(vars.begin(), vars.end(), [&](const std::wstring& a, const std::wstring& b) {
    std::wstring na = nameOf(a), nb = nameOf(b);
    return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& v : vars) {
    out += v;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

void Drain(HANDLE h, std::string* sink) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) sink->append(buf, got);
}

std::string LastErrorText(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

std::wstring BuildCommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += L' ';
    if (i == 0) {
      // The program name ends at the next quote, not a backslash rule: quote
      // it plainly (a name cannot hold a quote).
      line += L'"' + args[0] + L'"';
    } else {
      AppendQuoted(line, args[i]);
    }
  }
  return line;
}

std::string WipewrightPath() {
  std::wstring dir = ModuleDir();
  for (int up = 0; up < 2 && !dir.empty(); ++up) {
    std::wstring candidate = dir + L"\\wipewright.exe";
    if (FileExists(candidate)) return Narrow(candidate);
    std::size_t cut = dir.find_last_of(L"\\/");
    dir = cut == std::wstring::npos ? std::wstring() : dir.substr(0, cut);
  }
  return {};
}

ExeResult RunProgram(const std::string& exePath, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env, const std::string& cwd) {
  ExeResult result;
  std::wstring exe = Wide(exePath);
  std::vector<std::wstring> wargs{exe};
  for (const auto& a : args) wargs.push_back(Wide(a));
  std::wstring cmd = BuildCommandLine(wargs);

  // Only the child's ends are inheritable, so the parent's read ends see
  // end-of-file once the child exits.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
    std::string why = LastErrorText("CreatePipe");
    ADD_FAILURE() << why;
    return result;
  }
  if (!CreatePipe(&errRead, &errWrite, &sa, 0)) {
    std::string why = LastErrorText("CreatePipe");
    CloseHandle(outRead);
    CloseHandle(outWrite);
    ADD_FAILURE() << why;
    return result;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  std::wstring envBlock;
  void* envPtr = nullptr;
  if (!env.empty()) {
    envBlock = EnvironmentBlock(env);
    envPtr = envBlock.data();
  }
  std::wstring wcwd = Wide(cwd);
  BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envPtr,
                                wcwd.empty() ? nullptr : wcwd.c_str(), &si, &pi);
  std::string startError = started ? std::string() : LastErrorText("CreateProcessW");
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    ADD_FAILURE() << startError << " for " << exePath;
    return result;
  }

  // Both pipes at once: a child that fills one while we block on the other
  // would otherwise wait forever.
  std::thread errReader(Drain, errRead, &result.Err);
  Drain(outRead, &result.Out);
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.Status = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace ww::testing

#endif  // _WIN32
