#include "platform/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velta {
namespace natural_order_test {
namespace {

TEST(NaturalOrder, SortsLikeAFileBrowser) {
  std::vector<std::string> names{"file10.txt", "B.txt", "file2.txt", "a.txt", "A.txt", "b2", "b10", "Zeta"};
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& x, const auto& y) { return localizedStandardCompare(x, y) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "A.txt", "B.txt", "b2", "b10", "file2.txt",
                                             "file10.txt", "Zeta"}));
  EXPECT_EQ(localizedStandardCompare("same", "same"), 0);
}

}  // namespace
}  // namespace natural_order_test
}  // namespace velta
