// Rescans that look only at what the kernel says changed, checked against a whole scan: random
// rounds of every kind of change a command makes, each followed by a rescan whose list must be
// the one the rule gives for a scan of every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "support/test_support.h"
#include "workspace/workspace_manager.h"
#include "workspace/workspace_scan.h"

namespace velta {
namespace workspace_incremental_test {
namespace {

namespace fs = std::filesystem;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;

using Status = WorkspaceFileStatus;
using Listing = std::map<std::string, std::pair<Status, Date>>;

// The rule, written again from its statement, over a scan of every file.
struct WholeScanOracle {
  std::map<std::string, Date> baseline;
  Listing tracked;

  void rescan(const fs::path& root) {
    const auto scan = scanMTimes(root);
    for (const auto& [path, modified] : scan) {
      auto base = baseline.find(path);
      auto entry = tracked.find(path);
      if (base == baseline.end()) {
        if (entry == tracked.end()) tracked.emplace(path, std::make_pair(Status::created, modified));
      } else if (modified > base->second) {
        if (entry == tracked.end()) {
          tracked.emplace(path, std::make_pair(Status::modified, modified));
        } else if (modified > entry->second.second) {
          entry->second.second = modified;
        }
      }
    }
    std::erase_if(tracked, [&](const auto& item) { return !scan.contains(item.first); });
  }
};

Listing listed(const WorkspaceManager& manager) {
  Listing out;
  for (const auto& entry : manager.files()) out.emplace(entry.path, std::make_pair(entry.status, entry.lastTouched));
  return out;
}

void setModified(const fs::path& path, time_t seconds, long nanos = 0) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Generates changes of every kind in a workspace and beside it (the "outside" it moves from and to).
class Changer {
 public:
  Changer(fs::path root, fs::path outside, unsigned seed) : root_(std::move(root)), outside_(std::move(outside)), random_(seed) {}

  void populate() {
    for (int i = 0; i < 12; ++i) fs::create_directories(root_ / folderName(i));
    fs::create_directories(root_ / ".git" / "objects");
    writeFile(root_ / ".git" / "HEAD", "ref\n");
    for (int i = 0; i < 60; ++i) {
      const fs::path file = root_ / folderName(i % 12) / ("f" + std::to_string(i));
      writeFile(file, "content " + std::to_string(i));
      setModified(file, 1'000'000'000 + i);
    }
  }

  std::string describe() const { return last_; }

  void change() {
    std::vector<fs::path> files, folders;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename();
      if (name == ".git" || name == ".velta") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink()) continue;
      if (it->is_directory()) folders.push_back(it->path());
      if (it->is_regular_file()) files.push_back(it->path());
    }
    folders.push_back(root_);
    auto pick = [&](const std::vector<fs::path>& from) { return from[random_() % from.size()]; };
    const std::string fresh = "n" + std::to_string(counter_++);
    const int kind = int(random_() % 15);
    std::error_code ignored;
    switch (files.empty() ? 0 : kind) {
      case 0:
        last_ = "create";
        writeFile(pick(folders) / fresh, "new");
        break;
      case 1: {
        last_ = "modify, same size, same second";
        const fs::path file = pick(files);
        struct stat info {};
        ::lstat(file.c_str(), &info);
        std::string text = testing::readFile(file);
        if (!text.empty()) text[0] = char(text[0] ^ 1);
        writeFile(file, text);
        setModified(file, info.st_mtim.tv_sec, 999'000'000);
        break;
      }
      case 2:
        last_ = "modify";
        writeFile(pick(files), "changed " + fresh);
        break;
      case 3:
        last_ = "remove";
        fs::remove(pick(files));
        break;
      case 4:
        last_ = "rename within";
        fs::rename(pick(files), pick(folders) / fresh);
        break;
      case 5: {
        last_ = "rename in";
        fs::create_directories(outside_ / fresh / "deep");
        writeFile(outside_ / fresh / "deep" / "x", "x");
        writeFile(outside_ / (fresh + "-file"), "y");
        fs::rename(outside_ / fresh, pick(folders) / fresh);
        fs::rename(outside_ / (fresh + "-file"), pick(folders) / (fresh + "-file"));
        break;
      }
      case 6: {
        last_ = "rename out";
        const fs::path folder = pick(folders);
        if (folder != root_) fs::rename(folder, outside_ / fresh);
        else fs::rename(pick(files), outside_ / fresh);
        break;
      }
      case 7:
        last_ = "chmod";
        ::chmod(pick(files).c_str(), 0600);
        break;
      case 8: {
        last_ = "new folders with files";
        const fs::path folder = pick(folders) / fresh / "a" / "b";
        fs::create_directories(folder);
        for (int i = 0; i < 3; ++i) writeFile(folder / ("g" + std::to_string(i)), "g");
        writeFile(folder.parent_path() / "h", "h");
        break;
      }
      case 9: {
        last_ = "links: a link to a file, a folder made a link to one outside with files";
        fs::create_symlink(pick(files), pick(folders) / fresh, ignored);
        const fs::path folder = pick(folders);
        if (folder == root_) break;
        fs::create_directories(outside_ / fresh);
        writeFile(outside_ / fresh / "seen-through", "z");
        fs::remove_all(folder);
        fs::create_directory_symlink(outside_ / fresh, folder);
        break;
      }
      case 10: {
        last_ = "hard link, then a write through the other name";
        const fs::path file = pick(files);
        fs::create_hard_link(file, pick(folders) / fresh, ignored);
        step();
        writeFile(file, "through one name " + fresh);
        setModified(file, 2'000'000'000 + counter_);
        break;
      }
      case 11: {
        last_ = "hard link to a file outside, written outside";
        writeFile(outside_ / fresh, "outer");
        fs::create_hard_link(outside_ / fresh, pick(folders) / fresh);
        step();
        writeFile(outside_ / fresh, "outer again " + fresh);
        setModified(outside_ / fresh, 2'000'000'000 + counter_);
        break;
      }
      case 12:
        last_ = "remove a folder tree";
        if (const fs::path folder = pick(folders); folder != root_) fs::remove_all(folder, ignored);
        break;
      case 13: {
        last_ = "a background job writes after the step";
        const fs::path file = pick(files);
        step();
        const pid_t child = ::fork();
        if (child == 0) {
          const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
          (void)!::write(fd, "late", 4);
          ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        break;
      }
      default: {
        last_ = "a file replaced by a folder, a folder by a file";
        const fs::path file = pick(files);
        fs::remove(file);
        fs::create_directories(file);
        writeFile(file / "inside", "i");
        const fs::path folder = pick(folders);
        if (folder == root_ || folder == file) break;
        fs::remove_all(folder);
        writeFile(folder, "now a file");
        break;
      }
    }
  }

  // A rescan in the middle of a change, as a step would take it.
  std::function<void()> step = [] {};

 private:
  static std::string folderName(int i) { return i < 4 ? "d" + std::to_string(i) : "d" + std::to_string(i % 4) + "/e" + std::to_string(i); }

  fs::path root_, outside_;
  std::mt19937 random_;
  int counter_ = 0;
  std::string last_;
};

TEST(WorkspaceIncremental, EveryKindOfChangeListsWhatAWholeScanLists) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fs::path base = makeTempFolder("ws");
    const fs::path root = base / "ws";
    fs::create_directories(base / "outside");
    Changer changer(root, base / "outside", seed);
    changer.populate();
    auto manager = WorkspaceManager::adopt(root);
    WholeScanOracle oracle{scanMTimes(root), {}};
    manager->refreshScan();
    oracle.rescan(root);
    ASSERT_TRUE(manager->lastRescan().whole);
    // A new file with a name the rescan does not know may take a whole scan; nothing else does.
    auto compare = [&] {
      manager->refreshScan();
      oracle.rescan(root);
      ASSERT_EQ(listed(*manager), oracle.tracked) << changer.describe();
    };
    changer.step = compare;
    for (int round = 0; round < 40 && !::testing::Test::HasFatalFailure(); ++round) {
      changer.change();
      manager->refreshScan();
      oracle.rescan(root);
      ASSERT_EQ(listed(*manager), oracle.tracked) << "round " << round << ": " << changer.describe();
      ASSERT_FALSE(manager->lastRescan().whole) << changer.describe() << ": " << manager->lastRescan().why;
    }
  }
}

TEST(WorkspaceIncremental, AnOverflowingQueueIsMadeUpByAWholeScanThatSaysSo) {
  const fs::path root = makeTempFolder("ws");
  writeFile(root / "a", "a");
  setModified(root / "a", 1'000'000'000);
  auto manager = WorkspaceManager::adopt(root);
  manager->refreshScan();
  // Alternating names are never merged into one notification; the default queue holds 16,384.
  const int fds[2] = {::open((root / "a").c_str(), O_WRONLY), ::open((root / "b").c_str(), O_WRONLY | O_CREAT, 0644)};
  for (int i = 0; i < 20'000; ++i) ASSERT_EQ(::write(fds[i % 2], "x", 1), 1);
  ::close(fds[0]);
  ::close(fds[1]);
  manager->refreshScan();
  EXPECT_TRUE(manager->lastRescan().whole);
  EXPECT_NE(manager->lastRescan().why.find("overflowed"), std::string::npos);
  std::vector<std::string> paths;
  for (const auto& entry : manager->files()) paths.push_back(entry.path);
  EXPECT_EQ(paths, std::vector<std::string>({"a", "b"}));
  // The whole scan watched anew: the next change is found by itself again.
  writeFile(root / "c", "c");
  manager->refreshScan();
  EXPECT_FALSE(manager->lastRescan().whole);
  EXPECT_EQ(manager->files().size(), 3u);
}

TEST(WorkspaceIncremental, TheNextRunOfAFolderGoesOnFromTheLastOnesNotifications) {
  const fs::path root = makeTempFolder("ws");
  writeFile(root / "kept", "k");
  {
    auto first = WorkspaceManager::adopt(root);
    first->refreshScan();
    writeFile(root / "made", "m");
    first->refreshScan();
  }
  // Between the runs: a change the next one must still see.
  writeFile(root / "between", "b");
  auto next = WorkspaceManager::adopt(root);
  next->refreshScan();
  EXPECT_FALSE(next->lastRescan().whole);
  std::vector<std::string> paths;
  for (const auto& entry : next->files()) paths.push_back(entry.path);
  EXPECT_EQ(paths, std::vector<std::string>({"between", "made"}));

  // A state file someone else wrote since is read, and the folder scanned whole.
  next.reset();
  writeFile(root / ".velta" / "state.json", testing::readFile(root / ".velta" / "state.json"));
  auto after = WorkspaceManager::adopt(root);
  after->refreshScan();
  EXPECT_TRUE(after->lastRescan().whole);
  EXPECT_EQ(after->files().size(), 2u);
}

TEST(WorkspaceIncremental, ARunsManagerMadeWhileTheLastOneLivesTakesItsNotifications) {
  const fs::path root = makeTempFolder("ws");
  auto first = WorkspaceManager::adopt(root);
  first->refreshScan();
  writeFile(root / "made", "m");
  auto next = WorkspaceManager::adopt(root);
  next->refreshScan();
  EXPECT_FALSE(next->lastRescan().whole);
  EXPECT_EQ(next->files().size(), 1u);
  // The one left behind finds its changes by a whole scan from now on, and loses none.
  writeFile(root / "later", "l");
  first->refreshScan();
  EXPECT_TRUE(first->lastRescan().whole);
  EXPECT_EQ(first->files().size(), 2u);
}

// A watch that could not be made for a passing reason (a file where the folder was, for now) is
// tried again at the next rescan: once the folder is back, one whole scan, then incremental ones.
TEST(WorkspaceIncremental, AWatchThatCouldNotBeMadeForNowIsTriedAgain) {
  const fs::path root = makeTempFolder("ws");
  auto manager = WorkspaceManager::adopt(root);
  fs::remove_all(root);
  writeFile(root, "not a folder");
  for (int scan = 0; scan < 2; ++scan) {
    manager->refreshScan();
    EXPECT_TRUE(manager->lastRescan().whole);
  }
  EXPECT_NE(manager->lastRescan().why.find(std::strerror(ENOTDIR)), std::string::npos) << manager->lastRescan().why;
  fs::remove(root);
  fs::create_directories(root);
  writeFile(root / "a", "a");
  manager->refreshScan();
  EXPECT_TRUE(manager->lastRescan().whole);
  writeFile(root / "b", "b");
  manager->refreshScan();
  EXPECT_FALSE(manager->lastRescan().whole) << manager->lastRescan().why;
  std::vector<std::string> paths;
  for (const auto& entry : manager->files()) paths.push_back(entry.path);
  EXPECT_EQ(paths, std::vector<std::string>({"a", "b"}));
}

// Where the notifications cannot see a change, the rescan looks: a mount over a folder after the
// first scan (and its going) makes the next rescan read the whole workspace and say so, and a folder
// on a file system that changes below it (an overlay's lower layer, written outside the
// workspace) is read whole at every rescan. A mount elsewhere changes nothing. Root only: an
// ordinary user mounts nothing here.
TEST(WorkspaceIncremental, WhatTheNotificationsCannotSeeTheRescanLooksAt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  const fs::path base = makeTempFolder("ws-mounts");
  const fs::path root = base / "ws", outside = base / "outside";
  for (const char* folder : {"ws/over", "ws/layered", "outside/mounted", "outside/lower", "outside/upper",
                             "outside/work", "outside/elsewhere"}) {
    fs::create_directories(base / folder);
  }
  writeFile(outside / "mounted/brought", "b");
  writeFile(outside / "lower/kept", "k");
  setModified(outside / "lower/kept", 1'000'000'000);
  auto mount = [](const std::string& line) { return ::system((line + " 2>/dev/null").c_str()) == 0; };
  // Where root may not mount (a container), there is nothing to check.
  if (!mount("mount -t overlay overlay -o lowerdir=" + (outside / "lower").native() + ",upperdir=" +
             (outside / "upper").native() + ",workdir=" + (outside / "work").native() + " " +
             (root / "layered").native())) {
    GTEST_SKIP() << "no mounts here";
  }
  // Undone however the test ends: a mount left in the temporary folder would outlive it.
  struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
      for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounted{{(root / "layered").native()}};
  auto names = [](const WorkspaceManager& manager) {
    std::vector<std::string> out;
    for (const auto& entry : manager.files()) out.push_back(entry.path + (entry.status == Status::created ? " +" : " ~"));
    return out;
  };
  {
    // A workspace on the overlay itself gets no watch: every rescan reads it whole, and says why.
    auto layered = WorkspaceManager::adopt(root / "layered");
    layered->refreshScan();
    layered->refreshScan();
    EXPECT_TRUE(layered->lastRescan().whole);
    EXPECT_NE(layered->lastRescan().why.find("no notification"), std::string::npos) << layered->lastRescan().why;
  }
  {
    auto manager = WorkspaceManager::adopt(root);
    manager->refreshScan();
    writeFile(root / "made", "m");
    manager->refreshScan();
    EXPECT_FALSE(manager->lastRescan().whole) << manager->lastRescan().why;

    // Below the overlay, in its lower layer: no notification, yet the rescan finds it.
    setModified(outside / "lower/kept", 1'500'000'000);
    manager->refreshScan();
    EXPECT_FALSE(manager->lastRescan().whole) << manager->lastRescan().why;
    EXPECT_EQ(names(*manager), std::vector<std::string>({"layered/kept ~", "made +"}));

    ASSERT_TRUE(mount("mount -t tmpfs tmpfs " + (outside / "elsewhere").native()));
    mounted.points.push_back((outside / "elsewhere").native());
    manager->refreshScan();
    EXPECT_FALSE(manager->lastRescan().whole) << manager->lastRescan().why;

    ASSERT_TRUE(mount("mount --bind " + (outside / "mounted").native() + " " + (root / "over").native()));
    mounted.points.push_back((root / "over").native());
    manager->refreshScan();
    EXPECT_TRUE(manager->lastRescan().whole);
    EXPECT_NE(manager->lastRescan().why.find("mounted"), std::string::npos) << manager->lastRescan().why;
    EXPECT_EQ(names(*manager), std::vector<std::string>({"layered/kept ~", "made +", "over/brought +"}));

    EXPECT_TRUE(mount("umount " + mounted.points.back()));
    mounted.points.pop_back();
    manager->refreshScan();
    EXPECT_TRUE(manager->lastRescan().whole);
    EXPECT_EQ(names(*manager), std::vector<std::string>({"layered/kept ~", "made +"}));
  }
}

}  // namespace
}  // namespace workspace_incremental_test
}  // namespace velta
