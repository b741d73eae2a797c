#include <gtest/gtest.h>

#include "platform/os_name.h"

namespace velta {
namespace {

TEST(OsName, ReadsPrettyNameOfOsRelease) {
  EXPECT_EQ(prettyNameOfOsRelease("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(prettyNameOfOsRelease("PRETTY_NAME=Arch"), "Arch");
  EXPECT_EQ(prettyNameOfOsRelease("NAME=x\n"), "");
  EXPECT_FALSE(operatingSystemName().empty());
}

}  // namespace
}  // namespace velta
