// Shared by the command-line tests of the Linux program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/safe/safe.h"
#include "support/run_exe.h"

namespace ww::testing {

// The tests that reach files need the core's Linux rules (lstat semantics,
// POSIX paths, the Linux guard, inspection and wipe), which arrive with
// issue 15's part B. Until they are in this build, the core cleans paths the
// Windows way ("lstat \ww-probe-missing\x: ..."), and those tests skip with
// this reason, showing what the program answered. Any other answer, right
// or wrong, lets every test run.
inline const std::string& PendingLinuxCore() {
  static const std::string reason = [] {
    const std::string probe = "/ww-probe-missing/x";
    ExeResult r = RunWipewright({"inspect", probe});
    if (r.Status != 1 || r.Err.rfind("inspect failed: lstat \\ww-probe-missing\\x:", 0) != 0) {
      return std::string();
    }
    return "needs the core's Linux logic (issue 15, part B), not in this build yet: 'inspect " +
           probe + "' answered " + ::testing::PrintToString(r.Err);
  }();
  return reason;
}

#define WW_NEEDS_LINUX_CORE()                                                      \
  do {                                                                             \
    if (!::ww::testing::PendingLinuxCore().empty()) {                              \
      GTEST_SKIP() << ::ww::testing::PendingLinuxCore();                           \
    }                                                                              \
  } while (0)

// The tests' folders must lie where the guard lets a user's files be (not
// under /dev/shm, say, or /var/lib): TMPDIR chooses them.
#define WW_ASSERT_UNGUARDED(dir)                                                     \
  ASSERT_TRUE(::ww::GuardLinuxPath((dir) + "/x", false).ok())                        \
      << "the tests' folder " << (dir) << " lies in a protected place; set TMPDIR elsewhere"

inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(s.substr(start));  // an unterminated last line shows up as such
      out.push_back("<no newline>");
      break;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace ww::testing
