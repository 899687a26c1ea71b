// Shared by the command-line tests of the Linux program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/safe/guard.h"
#include "support/cli_output.h"
#include "support/run_exe.h"

namespace ww::testing {

// The tests' folders must lie where the guard lets a user's files be (not
// under /dev/shm, say, or /var/lib): TMPDIR chooses them.
#define WW_ASSERT_UNGUARDED(dir)                                                     \
  ASSERT_TRUE(::ww::GuardLinuxPath((dir) + "/x", false).ok())                        \
      << "the tests' folder " << (dir) << " lies in a protected place; set TMPDIR elsewhere"

}  // namespace ww::testing
