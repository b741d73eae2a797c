// Real locations kept from launch to launch: the same answers as realpath(3), and never a stale
// one after a folder on the way changed between two launches.
#include "exec/kernel/resolved_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <random>
#include <thread>

#include "support/test_support.h"

namespace velta::kernel {
namespace resolved_places_test {
namespace {

namespace fs = std::filesystem;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;

std::optional<std::string> libcRealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// A tree of folders, files and links of every shape: relative and absolute, chained, to files, to
// folders, dangling, in a loop, and climbing with "..".
fs::path makeTree() {
  const fs::path root = makeTempFolder("ws");
  fs::create_directories(root / "a" / "b" / "c");
  fs::create_directories(root / "x" / "y");
  writeFile(root / "a" / "b" / "c" / "file", "f");
  writeFile(root / "x" / "y" / "other", "o");
  fs::create_symlink("../x", root / "a" / "up");
  fs::create_symlink(root / "a" / "b", root / "x" / "absolute");
  fs::create_symlink("absolute/c", root / "x" / "chained");
  fs::create_symlink("c/file", root / "a" / "b" / "to-file");
  fs::create_symlink("nowhere", root / "a" / "dangling");
  fs::create_symlink("loop2", root / "a" / "loop1");
  fs::create_symlink("loop1", root / "a" / "loop2");
  fs::create_symlink("c/", root / "a" / "b" / "slash");
  return root;
}

TEST(ResolvedPlaces, AnswersAsRealpathDoes) {
  const fs::path root = makeTree();
  const std::vector<std::string> names{"a", "b", "c", "file", "up", "x", "y", "other", "absolute", "chained",
                                       "to-file", "dangling", "loop1", "slash", "..", ".", "missing", ""};
  std::mt19937 random(7);
  ResolveScope scope;
  for (int i = 0; i < 600; ++i) {
    std::string path = root.native();
    const int length = 1 + int(random() % 5);
    for (int part = 0; part < length; ++part) path += "/" + names[random() % names.size()];
    if (random() % 6 == 0) path += "/";
    ASSERT_EQ(keptRealPath(path), libcRealPath(path)) << path;
    ASSERT_EQ(keptRealPath(path), libcRealPath(path)) << path << " (kept)";
  }
}

TEST(ResolvedPlaces, AFolderOnTheWayChangedBetweenLaunchesIsJudgedAnew) {
  const fs::path root = makeTree();
  const std::string place = (root / "a" / "b" / "c" / "file").native();
  const std::string missing = (root / "a" / "b" / "c" / "later").native();
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(place), place);
    ASSERT_EQ(keptRealPath(missing), std::nullopt);
  }
  // Only folders whose times are past the file system's clock tick are trusted at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(place), place);
    ASSERT_EQ(keptRealPath(missing), std::nullopt);
  }
  // Between two launches: the folder "b" on the way becomes a link to another with the same names.
  fs::create_directories(root / "elsewhere" / "c");
  writeFile(root / "elsewhere" / "c" / "file", "e");
  writeFile(root / "elsewhere" / "c" / "later", "l");
  fs::rename(root / "a" / "b", root / "old-b");
  fs::create_directory_symlink(root / "elsewhere", root / "a" / "b");
  {
    ResolveScope launch;
    EXPECT_EQ(keptRealPath(place), (root / "elsewhere" / "c" / "file").native());
    EXPECT_EQ(keptRealPath(missing), (root / "elsewhere" / "c" / "later").native());
  }
  // And a name made where the lookup stopped, in a folder that had long been still.
  fs::remove(root / "a" / "b");
  fs::rename(root / "old-b", root / "a" / "b");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(missing), std::nullopt);
  }
  writeFile(root / "a" / "b" / "c" / "later", "now");
  {
    ResolveScope launch;
    EXPECT_EQ(keptRealPath(missing), missing);
  }
  // A change of modes on the way is a change too.
  ::chmod((root / "a").c_str(), 0700);
  {
    ResolveScope launch;
    EXPECT_EQ(keptRealPath(place), libcRealPath(place));
  }
}

TEST(ResolvedPlaces, NamesMadeWithinALaunchAreSeenOnceSaid) {
  const fs::path root = makeTree();
  const std::string made = (root / "x" / "made").native();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(made), std::nullopt);
  }
  ResolveScope launch;
  ASSERT_EQ(keptRealPath(made), std::nullopt);
  writeFile(made, "m");
  placesWritten();
  EXPECT_EQ(keptRealPath(made), made);
}

}  // namespace
}  // namespace resolved_places_test
}  // namespace velta::kernel
