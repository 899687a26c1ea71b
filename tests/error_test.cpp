// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "core/base/error.h"

namespace ww {
namespace {

// Pins that wrapping puts a prefix before the inner message, carries the inner code outward and
// keeps the inner error reachable as the cause, while a default Error means success.
TEST(Error, WrapKeepsCauseAndCode) {
  Error inner = Error::Sys("Access is denied.", 5);
  Error outer = Error::Wrap("open C:\\a.txt: ", inner);
  EXPECT_FALSE(outer.ok());
  EXPECT_EQ(outer.message(), "open C:\\a.txt: Access is denied.");
  EXPECT_EQ(outer.code(), 5u);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "Access is denied.");
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_EQ(none.code(), 0u);
}

}  // namespace
}  // namespace ww
