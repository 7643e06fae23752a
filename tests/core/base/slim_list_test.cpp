// SlimList: the values in the order they were added, through every growth of its block, moved
// whole, and the errors of reading past the end.
#include "core/base/slim_list.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

TEST(SlimList, KeepsTheValuesInOrderThroughEveryGrowth) {
  SlimList<int*> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_THROW(list.at(0), std::out_of_range);

  std::vector<int> values(1000);
  std::iota(values.begin(), values.end(), 0);
  for (int& value : values) list.push_back(&value);
  ASSERT_EQ(list.size(), values.size());
  size_t i = 0;
  for (int* value : list) EXPECT_EQ(value, &values[i++]);
  EXPECT_EQ(list.at(999), &values[999]);
  EXPECT_THROW(list.at(1000), std::out_of_range);

  SlimList<int*> moved = std::move(list);
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  ASSERT_EQ(moved.size(), 1000u);
  EXPECT_EQ(moved[500], &values[500]);
  list = std::move(moved);
  EXPECT_EQ(list.size(), 1000u);
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_back(&values[7]);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(*list[0], 7);
}

}  // namespace
