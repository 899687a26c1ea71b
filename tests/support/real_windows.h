// SPDX-License-Identifier: Apache-2.0
// What a test needs to know about the Windows it runs on: whether it is Wine,
// where the real Windows folder is, and where a path really leads. Tests that
// can only be real on Windows (extent maps, links, junctions, read-only files
// refused to a writer) start with WW_NEEDS_REAL_WINDOWS, so under Wine they
// are reported as skipped, with the reason, instead of passing on a stub.
// Windows builds only.
#pragma once

#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>

namespace ww::testing {

// True under Wine: its ntdll exports wine_get_version, Windows' does not.
bool UnderWine();

// The Windows folder as the system names it (GetSystemWindowsDirectoryW),
// e.g. C:\Windows on Windows and C:\windows under Wine.
std::string WindowsFolder();

// The drive form of where `path` finally leads (GetFinalPathNameByHandleW,
// links and junctions followed, without the \\?\ prefix); empty when the
// path cannot be opened.
std::string FinalPath(const std::string& path);

// The folder of the running test executable, where the program under test and
// the tests' own folders lie when the temporary folder cannot serve.
std::wstring ModuleDir();

}  // namespace ww::testing

#define WW_NEEDS_REAL_WINDOWS(why)                                                 \
  do {                                                                             \
    if (::ww::testing::UnderWine()) GTEST_SKIP() << "needs real Windows: " << why; \
  } while (0)

#endif  // _WIN32
