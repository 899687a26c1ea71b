// SPDX-License-Identifier: Apache-2.0
// The tests' main: GoogleTest's own, except that a run in which every test was
// skipped (tests that need real Windows, run under Wine; Windows-only tests in
// the native build) ends with the status that CTest reports as skipped rather
// than passed. The reasons are in the test output.
#include <gtest/gtest.h>

namespace {
constexpr int kAllSkipped = 77;  // SKIP_RETURN_CODE in tests/CMakeLists.txt
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (status == 0 && run.test_to_run_count() > 0 &&
      run.skipped_test_count() == run.test_to_run_count()) {
    return kAllSkipped;
  }
  return status;
}
