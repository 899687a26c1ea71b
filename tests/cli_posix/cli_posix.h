// Shared by the command-line tests of the Linux program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/safe/safe.h"
#include "support/run_exe.h"

namespace ww::testing {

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
