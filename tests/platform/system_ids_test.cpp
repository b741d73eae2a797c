// Machine identity and distribution name, read from injected files.
#include <gtest/gtest.h>

#include "platform/machine_id.h"
#include "platform/os_release.h"
#include "support/test_support.h"

namespace velta {
namespace system_ids_test {
namespace {

using velta::testing::makeTempFolder;
using velta::testing::writeFile;

TEST(MachineID, FirstReadableNonBlankFileWins) {
  auto folder = makeTempFolder("machine-id");
  writeFile(folder / "blank", "\n  \n");
  writeFile(folder / "id", "0123456789abcdef0123456789abcdef\n");
  writeFile(folder / "other", "ffff\n");
  std::filesystem::create_directories(folder / "a-folder");

  EXPECT_EQ(readMachineID({folder / "id", folder / "other"}), "0123456789abcdef0123456789abcdef");
  // Missing, unreadable (a folder) and blank files pass to the next one.
  EXPECT_EQ(readMachineID({folder / "missing", folder / "a-folder", folder / "blank", folder / "other"}), "ffff");
  EXPECT_EQ(readMachineID({folder / "missing", folder / "blank"}), std::nullopt);
  EXPECT_EQ(readMachineID({}), std::nullopt);
}

TEST(OSRelease, PrettyNameThenNameThenLinux) {
  auto folder = makeTempFolder("os-release");
  writeFile(folder / "pretty", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  writeFile(folder / "nameOnly", "NAME='Arch \\\"Linux\\\"'\nID=arch\n");
  writeFile(folder / "empty", "ID=x\n");

  EXPECT_EQ(operatingSystemName({folder / "pretty"}), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(operatingSystemName({folder / "missing", folder / "nameOnly"}), "Arch \"Linux\"");
  EXPECT_EQ(operatingSystemName({folder / "empty"}), "Linux");
  EXPECT_EQ(operatingSystemName({}), "Linux");
}

}  // namespace
}  // namespace system_ids_test
}  // namespace velta
