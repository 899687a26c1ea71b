// SPDX-License-Identifier: Apache-2.0
// The tests' own folders on Windows. The cases of the real program that both
// forms answer alike are in tests/cli_shared/app_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/base/text.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

TEST(TempDirSupport, HoldsFilesAndGoesAway) {
  std::string where;
  {
    TempDir dir;
    where = dir.path();
    dir.Write("a.bin", std::string("x\0y\r\n", 5));
    dir.MakeDir("sub\\deeper");
    dir.Write("sub\\deeper\\caf\xc3\xa9.txt", "1");
    EXPECT_EQ(dir.Read("a.bin"), std::string("x\0y\r\n", 5));
    EXPECT_TRUE(dir.Exists("sub\\deeper\\caf\xc3\xa9.txt"));
    EXPECT_FALSE(dir.Exists("nope"));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bin", "sub"}));
    EXPECT_EQ(dir.List("sub\\deeper"), (std::vector<std::string>{"caf\xc3\xa9.txt"}));
    EXPECT_NE(where.find(":\\"), std::string::npos);
  }
  TempDir other;
  EXPECT_NE(other.path(), where);
  EXPECT_EQ(GetFileAttributesW(text::Widen(where).c_str()), INVALID_FILE_ATTRIBUTES) << where;
}

}  // namespace
}  // namespace ww::testing
