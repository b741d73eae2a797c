// The search for .git entries kept between commands, against a fresh walk of the same tree after
// random changes of every kind a command can make: folders made, removed, renamed, swapped and
// moved in from outside, links put in their place, .git folders and files made and removed,
// folders closed to their owner. What the fresh walk finds, the kept search finds too, or names
// a folder above it as not searched; never fewer, whatever the depth or the number of names. CI
// runs these as root and as an ordinary user.
#include "exec/workspace_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/unique_fd.h"
#include "support/test_support.h"

namespace velta {
namespace workspace_walk_test {
namespace {

namespace fs = std::filesystem;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;

// Whether git takes `folder` for a git folder by what is in it.
bool gitFolderByItsEntries(const fs::path& folder) {
  struct stat head {};
  const bool hasHead =
      ::lstat((folder / "HEAD").c_str(), &head) == 0 && (S_ISREG(head.st_mode) || S_ISLNK(head.st_mode));
  auto isFolder = [&](const char* name) {
    struct stat info {};
    return ::lstat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
  struct stat common {};
  const bool hasCommon = ::lstat((folder / "commondir").c_str(), &common) == 0 && S_ISREG(common.st_mode);
  return hasHead && ((isFolder("objects") && isFolder("refs")) || hasCommon);
}

// The oracle: every .git entry below `root` and every folder git takes for a git folder, read
// afresh, entering no link, no .git and no git folder (whose own .git is found).
struct Truth {
  std::map<std::string, DotGitEntry> dotGits, repositories;
};
Truth freshSearch(const fs::path& root) {
  Truth found;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) != 0) continue;
      const std::string relative = fs::relative(entry.path(), root).native();
      if (entry.path().filename() == ".git") {
        found.dotGits[relative] = {unsigned(info.st_mode & S_IFMT), info.st_ino};
      } else if (S_ISDIR(info.st_mode) && gitFolderByItsEntries(entry.path())) {
        found.repositories[relative] = {S_IFDIR, info.st_ino};
        // Not entered, but a .git in it is git's to find as well.
        struct stat dotGit {};
        if (::lstat((entry.path() / ".git").c_str(), &dotGit) == 0) {
          found.dotGits[relative + "/.git"] = {unsigned(dotGit.st_mode & S_IFMT), dotGit.st_ino};
        }
      } else if (S_ISDIR(info.st_mode)) {
        folders.push_back(entry.path());
      }
    }
  }
  return found;
}
std::map<std::string, DotGitEntry> freshWalk(const fs::path& root) { return freshSearch(root).dotGits; }

// One descriptor of the workspace for every search, as a command's watch holds it from launch to
// check.
WorkspaceSearch search(const fs::path& root) {
  static std::map<std::string, UniqueFd> held;
  UniqueFd& fd = held[root.native()];
  if (!fd.valid()) fd.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return searchWorkspace(fd.get(), root.native());
}

// Every folder below `root` but the .git ones, `root` itself first.
std::vector<fs::path> foldersOf(const fs::path& root) {
  std::vector<fs::path> out{root};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink()) out.push_back(it->path());
  }
  return out;
}

TEST(WorkspaceWalk, FindsWhatAFreshWalkFindsAfterAnyChange) {
  const fs::path root = makeTempFolder("walk-workspace");
  const fs::path outside = makeTempFolder("walk-outside");
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) fs::create_directories(root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)));
  }
  fs::create_directories(root / "a1/b1/.git/hooks");
  writeFile(root / "a2/.git", "gitdir: ../a1/b1/.git\n");
  EXPECT_EQ(search(root).dotGits, freshWalk(root));
  // Old enough that their change times are trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(search(root).dotGits, freshWalk(root));

  std::mt19937 random(20261215);
  auto pick = [&](const std::vector<fs::path>& from) { return from[random() % from.size()]; };
  int made = 0;
  for (int round = 0; round < 60; ++round) {
    std::string done;
    for (int step = 0; step < 4; ++step) {
      const std::vector<fs::path> folders = foldersOf(root);
      const fs::path folder = pick(folders);
      const fs::path other = pick(folders);
      const std::string name = "n" + std::to_string(++made);
      std::error_code ignored;
      const bool nested = other.native().starts_with(folder.native());
      switch (random() % 10) {
        case 0:
          fs::create_directories(folder / name / "deeper", ignored);
          done += "mkdir " + (folder / name).native();
          break;
        case 1:
          fs::create_directories(folder / ".git", ignored);
          done += "git folder in " + folder.native();
          break;
        case 2:
          if (!fs::exists(folder / ".git")) writeFile(folder / ".git", "gitdir: x\n");
          done += "git file in " + folder.native();
          break;
        case 3:
          fs::remove_all(folder / ".git", ignored);
          done += "no git in " + folder.native();
          break;
        case 4:
          if (folder != root && !nested) fs::rename(folder, other / name, ignored);
          done += "rename " + folder.native() + " to " + (other / name).native();
          break;
        case 5:
          if (folder != root && other != root && !nested && !folder.native().starts_with(other.native())) {
            ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
          }
          done += "swap " + folder.native() + " and " + other.native();
          break;
        case 6: {
          // Made outside, a repository deep inside, then moved in.
          fs::create_directories(outside / name / "x/y/.git", ignored);
          fs::rename(outside / name, folder / name, ignored);
          done += "moved in below " + folder.native();
          break;
        }
        case 7:
          // A link to a repository: git does not search through it as a work tree of the workspace.
          fs::create_directories(outside / name / ".git", ignored);
          fs::create_directory_symlink(outside / name, folder / name, ignored);
          done += "link in " + folder.native();
          break;
        case 8:
          if (folder != root) fs::remove_all(folder, ignored);
          done += "rm -r " + folder.native();
          break;
        case 9:
          // A folder turned into a git folder by what is put in it (a bare repository's shape).
          fs::create_directories(folder / "objects", ignored);
          fs::create_directories(folder / "refs", ignored);
          if (folder != root && !fs::exists(folder / "HEAD")) writeFile(folder / "HEAD", "ref: refs/heads/main\n");
          done += "git folder by its entries: " + folder.native();
          break;
      }
      done += "; ";
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + done);
    const WorkspaceSearch found = search(root);
    const Truth truth = freshSearch(root);
    EXPECT_TRUE(found.unsearched.empty());
    EXPECT_EQ(found.dotGits, truth.dotGits);
    EXPECT_EQ(found.repositories, truth.repositories);
  }
}

// Where the kernel's notifications cannot vouch for every change, each folder is looked at as
// before: a queue that overflowed and a mount over a folder hide no repository made in a folder
// read long ago. The cases change folders the notifications last saw settled, so only a look at
// each one finds them.
TEST(WorkspaceWalk, WhatNotificationsMissIsStillFound) {
  const struct {
    const char* name;
    bool needsRoot;
  } cases[] = {{"queue overflowed", false}, {"mount over a folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    const fs::path root = makeTempFolder("walk-unnoted");
    const fs::path outside = makeTempFolder("walk-unnoted-outside");
    fs::create_directories(root / "old/inner");
    fs::create_directories(root / "busy");
    fs::create_directories(outside / "mounted/.git/hooks");
    search(root);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_TRUE(search(root).dotGits.empty());
    if (std::string(c.name) == "queue overflowed") {
      // More events than the kernel queues (16,384 by default), then the one that matters.
      int queued = 16384;
      if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(limit, "%d", &queued) != 1) queued = 16384;
        std::fclose(limit);
      }
      for (int i = 0; i <= queued; ++i) {
        UniqueFd(::open((root / "busy" / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      }
      fs::create_directories(root / "old/inner/.git");
      EXPECT_EQ(search(root).dotGits, freshWalk(root));
    } else {
      const std::string mounted = (outside / "mounted").native(), over = (root / "old/inner").native();
      // Where root may not mount (a container), there is nothing to check.
      if (::system(("mount --bind '" + mounted + "' '" + over + "' 2>/dev/null").c_str()) != 0) continue;
      const WorkspaceSearch found = search(root);
      EXPECT_EQ(::system(("umount '" + over + "'").c_str()), 0);
      EXPECT_EQ(found.dotGits.count("old/inner/.git"), 1u);
    }
  }
}

// No bound on depth or breadth leaves a repository out.
TEST(WorkspaceWalk, NoDepthOrNumberOfNamesHidesARepository) {
  const fs::path root = makeTempFolder("walk-bounds");
  search(root);
  fs::path deep = root;
  for (int level = 0; level < 400; ++level) deep /= "d";
  fs::create_directories(deep / ".git");
  const fs::path wide = root / "wide";
  fs::create_directories(wide);
  for (int i = 0; i < 120000; ++i) {
    UniqueFd file(::open((wide / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  fs::create_directories(wide / "zz/.git");
  const WorkspaceSearch found = search(root);
  EXPECT_TRUE(found.unsearched.empty());
  EXPECT_EQ(found.dotGits, freshWalk(root));
  EXPECT_EQ(found.dotGits.size(), 2u);
}

// A folder closed to its owner after a repository was made in it: found (root reads it all) or
// named as not searched, and found once it is open again; a folder closed before the first search
// is the user's as it was.
TEST(WorkspaceWalk, AFolderThatCannotBeReadIsNamedNeverPassedOver) {
  const fs::path root = makeTempFolder("walk-closed");
  fs::create_directories(root / "theirs/inside");
  ::chmod((root / "theirs").c_str(), 0);
  // Closed long enough before that its change time is trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_TRUE(search(root).unsearched.empty());
  EXPECT_TRUE(search(root).unsearched.empty());
  ::chmod((root / "theirs").c_str(), 0755);

  for (mode_t mode : {0000, 0100, 0300, 0400}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    fs::remove_all(root / "closed");
    fs::create_directories(root / "closed/made");
    search(root);
    fs::create_directories(root / "closed/made/.git/hooks");
    ::chmod((root / "closed").c_str(), mode);
    WorkspaceSearch found = search(root);
    ::chmod((root / "closed").c_str(), 0755);
    const auto truth = freshWalk(root);
    for (const auto& [path, entry] : truth) {
      const bool named = std::any_of(found.unsearched.begin(), found.unsearched.end(), [&](const auto& u) {
        return path.starts_with(u.first + "/");
      });
      EXPECT_TRUE(found.dotGits.count(path) != 0 || named) << path;
    }
    // Named until it has been read again.
    found = search(root);
    EXPECT_TRUE(found.unsearched.empty());
    EXPECT_EQ(found.dotGits, truth);
  }
}

// An unknown folder is still named after many other workspaces were searched: the trees kept
// for them push out only those with nothing unknown.
TEST(WorkspaceWalk, AnUnknownFolderOutlastsTheOtherWorkspacesSearched) {
  const fs::path root = makeTempFolder("walk-outlast");
  fs::create_directories(root / "closed");
  search(root);
  fs::create_directories(root / "closed/made/.git");
  ::chmod((root / "closed").c_str(), 0);
  const WorkspaceSearch first = search(root);
  for (int other = 0; other < 40; ++other) search(makeTempFolder("walk-other"));
  const WorkspaceSearch later = search(root);
  ::chmod((root / "closed").c_str(), 0755);
  EXPECT_EQ(later.unsearched, first.unsearched);
  EXPECT_EQ(later.dotGits, first.dotGits);
  // Root reads a closed folder; an ordinary user cannot, and names it.
  EXPECT_TRUE(first.dotGits.count("closed/made/.git") != 0 || !first.unsearched.empty());
}

}  // namespace
}  // namespace workspace_walk_test
}  // namespace velta
