// The main of every test program. ctest runs a program once for a suite (or a part of a big
// one) with --gtest_filter, so one process runs many cases. A run in which every selected case
// was skipped exits 77, which ctest reports as "Skipped" (the tests' SKIP_RETURN_CODE); a run
// with a failed case fails as it does under gtest's own main, and names the case.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (result == 0 && unit.test_to_run_count() > 0 &&
      unit.skipped_test_count() == unit.test_to_run_count())
    return 77;
  return result;
}
