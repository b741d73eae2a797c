#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_removal.h"
#include "support/test_support.h"

namespace velta {
namespace folder_removal_test {
namespace {

namespace fs = std::filesystem;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Every regular file under `root` (not through links) with its text.
std::map<fs::path, std::string> filesUnder(const fs::path& root) {
  std::map<fs::path, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files[it->path()] = readFile(it->path());
  }
  return files;
}

// A workspace beside the person's own files. `shape` adds what the case is about; it returns the
// paths (relative to the workspace) that must be left, each named.
struct RemovalCase {
  std::string name;
  std::function<std::set<std::string>(const fs::path& workspace, const fs::path& outside)> shape;
  ClosedFolders closed = ClosedFolders::left;
};

// What went wrong, judged by what is on disk afterwards: the person's files are all there and
// unchanged, every path named as left is there, everything else of the workspace is gone.
std::string judge(const RemovalCase& c, const fs::path& root) {
  const fs::path outside = root / "outside";
  const fs::path workspace = root / "Workspaces/report-1a2b3c";
  fs::create_directories(outside / "project/sub");
  writeFile(outside / "project/a.txt", "the user's");
  writeFile(outside / "project/sub/b.txt", "the user's too");
  writeFile(outside / "file.txt", "kept");
  fs::create_directories(workspace / "deep/er");
  writeFile(workspace / "plain.txt", "made by a run");
  writeFile(workspace / "deep/er/c.txt", "made by a run");
  std::set<std::string> expected = c.shape(workspace, outside);
  const auto before = filesUnder(outside);

  const std::vector<LeftBehind> left = removeFolderTree(root, "Workspaces/report-1a2b3c", c.closed);

  std::string faults;
  auto fault = [&](const std::string& text) { faults += c.name + ": " + text + "\n"; };
  const auto after = filesUnder(outside);
  for (const auto& [path, text] : before) {
    auto it = after.find(path);
    if (it == after.end()) fault("lost " + path.string());
    else if (it->second != text) fault("changed " + path.string());
  }
  std::set<std::string> named;
  for (const LeftBehind& item : left) {
    named.insert(item.path.lexically_relative(workspace).string());
    if (!present(item.path)) fault("named " + item.path.string() + " as left, but it is gone");
    if (item.reason.empty()) fault("no reason for " + item.path.string());
  }
  if (named != expected) fault("named as left: {" + leftBehindText(left) + "}");
  if (expected.empty() && present(workspace))
    fault("the workspace is still there");
  // Whatever was not named, nor lies in something named, is gone.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(workspace, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(workspace).string();
    bool covered = false;
    for (const std::string& kept : expected)
      covered |= kept == "." || relative == kept || relative.starts_with(kept + "/") || kept.starts_with(relative + "/");
    if (!covered) fault("still there: " + relative);
    if (it->is_symlink(ec)) continue;
    if (covered && it->is_directory(ec) && std::any_of(expected.begin(), expected.end(), [&](const std::string& k) {
          return k == "." || relative == k;
        }))
      it.disable_recursion_pending();
  }
  return faults;
}

// Cases that need no mount: the same for root and for an ordinary user, except where the
// modes of a folder keep that user out.
TEST(FolderRemoval, removesOnlyWhatLiesInTheFolderAndNamesWhatStays) {
  const bool root = ::geteuid() == 0;
  const std::vector<RemovalCase> cases = {
      {"plain files and folders", [](const fs::path&, const fs::path&) { return std::set<std::string>{}; }},
      {"link to the user's folder",
       [](const fs::path& ws, const fs::path& out) {
         fs::create_directory_symlink(out / "project", ws / "deep/project");
         return std::set<std::string>{};
       }},
      {"link to the user's file",
       [](const fs::path& ws, const fs::path& out) {
         fs::create_symlink(out / "file.txt", ws / "file.txt");
         return std::set<std::string>{};
       }},
      {"a folder closed to its owner",
       [root](const fs::path& ws, const fs::path&) {
         fs::create_directories(ws / "locked/in");
         writeFile(ws / "locked/in/x.txt", "x");
         ::chmod((ws / "locked").c_str(), 0);
         return root ? std::set<std::string>{} : std::set<std::string>{"locked"};
       }},
      // A temporary tree only the program's own processes wrote, closed at every depth, the top
      // too: opened again and removed, never through the link to the user's folder.
      {"closed folders of the program's own, opened again",
       [](const fs::path& ws, const fs::path& out) {
         fs::create_directories(ws / "locked/in");
         writeFile(ws / "locked/in/x.txt", "x");
         fs::create_directory_symlink(out / "project", ws / "locked/in/project");
         ::chmod((ws / "locked/in").c_str(), 0);
         ::chmod((ws / "locked").c_str(), 0);
         ::chmod(ws.c_str(), 0500);
         return std::set<std::string>{};
       },
       ClosedFolders::opened},
      {"the workspace is a link to the user's folder",
       [](const fs::path& ws, const fs::path& out) {
         fs::remove_all(ws);
         fs::create_directory_symlink(out / "project", ws);
         return std::set<std::string>{"."};
       }},
  };
  for (const RemovalCase& c : cases) {
    const fs::path folder = makeTempFolder("removal");
    EXPECT_EQ(judge(c, folder), "");
    std::error_code ec;
    fs::permissions(folder / "Workspaces/report-1a2b3c/locked", fs::perms::owner_all, ec);
    fs::remove_all(folder, ec);
  }
}

// A path that climbs out, or passes a link on its way, names nothing to remove.
TEST(FolderRemoval, neverLeavesItsBaseOnTheWay) {
  const fs::path root = makeTempFolder("removal-base");
  fs::create_directories(root / "Workspaces");
  fs::create_directories(root / "outside/project");
  writeFile(root / "outside/project/a.txt", "the user's");
  fs::create_directory_symlink(root / "outside", root / "Workspaces/linked");
  for (const fs::path& relative : {fs::path("../outside/project"), fs::path("linked/project"), fs::path("."),
                                  fs::path("a/../../outside")}) {
    const auto left = removeFolderTree(root / "Workspaces", relative);
    EXPECT_EQ(left.size(), 1u) << relative;
    EXPECT_EQ(readFile(root / "outside/project/a.txt"), "the user's") << relative;
  }
  EXPECT_TRUE(removeFolderTree(root / "Workspaces", "never-made").empty());
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Mounts are made in a private mount namespace of a child (a user namespace of its own for an
// ordinary user), so nothing outside the test sees them.
TEST(FolderRemoval, leavesWhatIsMountedInsideWhole) {
  const std::vector<RemovalCase> cases = {
      {"a project bound inside",
       [](const fs::path& ws, const fs::path& out) {
         fs::create_directory(ws / "project");
         if (::mount((out / "project").c_str(), (ws / "project").c_str(), nullptr, MS_BIND, nullptr) != 0)
           throw std::runtime_error("bind");
         return std::set<std::string>{"project"};
       }},
      {"another file system deep inside",
       [](const fs::path& ws, const fs::path&) {
         fs::create_directory(ws / "deep/er/disk");
         if (::mount("none", (ws / "deep/er/disk").c_str(), "tmpfs", 0, nullptr) != 0) throw std::runtime_error("tmpfs");
         writeFile(ws / "deep/er/disk/data.bin", "on its own disk");
         return std::set<std::string>{"deep/er/disk"};
       }},
      {"a file bound inside",
       [](const fs::path& ws, const fs::path& out) {
         writeFile(ws / "notes.txt", "");
         if (::mount((out / "file.txt").c_str(), (ws / "notes.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
           throw std::runtime_error("bind file");
         return std::set<std::string>{"notes.txt"};
       }},
      {"the workspace itself bound from the user's folder",
       [](const fs::path& ws, const fs::path& out) {
         if (::mount((out / "project").c_str(), ws.c_str(), nullptr, MS_BIND, nullptr) != 0)
           throw std::runtime_error("bind workspace");
         return std::set<std::string>{"."};
       }},
  };
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(pipeFds[1], text.data(), text.size());
      ::_exit(0);
    };
    if (uid == 0 ? ::unshare(CLONE_NEWNS) != 0 : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say("SKIP");
    if (uid != 0) {
      try {
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
      } catch (const std::exception&) {
        say("SKIP");
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("SKIP");
    std::string faults;
    for (const RemovalCase& c : cases) {
      const fs::path folder = makeTempFolder("removal-mounts");
      try {
        faults += judge(c, folder);
      } catch (const std::exception& error) {
        faults += c.name + ": could not be set up: " + error.what() + "\n";
      }
      // The mounts go with the namespace; the folders are the test's own.
      ::umount2((folder / "Workspaces/report-1a2b3c").c_str(), MNT_DETACH);
      for (const char* inner : {"project", "deep/er/disk", "notes.txt"})
        ::umount2((folder / "Workspaces/report-1a2b3c" / inner).c_str(), MNT_DETACH);
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
    say(faults);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (report == "SKIP") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace folder_removal_test
}  // namespace velta
