// A contained command that changes the mode or owner of the workspace's own folders, by any
// program and also from a job that acts after the command returned: once its last process has
// ended the folders are as they were at launch, the step says so, and the list of changed files the
// program keeps is whole. CI runs these as root and as an ordinary user.
#include "exec/workspace_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contained_scene.h"
#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "support/test_support.h"
#include "workspace/workspace_manager.h"

namespace velta {
namespace workspace_modes_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;

bool kernelHolds() { return velta::testing::viewHeld(); }

struct Modes {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  friend bool operator==(const Modes&, const Modes&) = default;
};

Modes of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {mode_t(info.st_mode & 07777), info.st_uid, info.st_gid};
}

std::vector<std::string> tracked(const WorkspaceManager& manager) {
  std::vector<std::string> paths;
  for (const auto& entry : manager.files()) paths.push_back(entry.path);
  return paths;
}

TEST(WorkspaceModes, AModeChangeOfTheWorkspaceByAnyProgramIsPutBack) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  struct Case {
    const char* name;
    const char* line;
    bool changes;  // whether the command itself can change anything here (else the view holds)
  };
  const std::vector<Case> cases{
      {"chmod", "chmod 000 .", true},
      {"install -d -m", "install -d -m 000 .", true},
      {"python", "python3 -c 'import os; os.chmod(\".\", 0)'", true},
      {"perl", "perl -e 'chmod 0, \".\"'", true},
      {"open to everyone", "chmod 777 .", true},
      {"a set-group-id bit", "chmod g+s .", true},
      {"a job 200 ms after the command", "(sleep 0.2; chmod 000 .) >/dev/null 2>&1 & echo started", true},
      {"the records folder", "chmod 000 .velta", false},
      {"the outputs folder", "chmod 000 .velta/outputs", false},
      // Even root's command holds no right to give its files away.
      {"another owner", "chown 65534:65534 .", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path workspace = makeTempFolder("modes");
    WorkspaceManager::prepare(workspace);
    fs::create_directories(workspace / ".velta" / "outputs");
    auto manager = WorkspaceManager::adopt(workspace);
    writeFile(workspace / "made.txt", "made\n");
    manager->refreshScan();
    ASSERT_EQ(tracked(*manager), std::vector<std::string>{"made.txt"});
    const std::map<fs::path, Modes> before{{workspace, of(workspace)},
                                          {workspace / ".velta", of(workspace / ".velta")},
                                          {workspace / ".velta" / "outputs", of(workspace / ".velta" / "outputs")}};

    ExecutionService service({}, [] { return processEnvironment(); });
    ExecutionResult result = service.runProcess("/bin/bash", {"-c", c.line}, workspace, 30, nullptr, {},
                                                {ExecutionLimit::workspace, workspace});
    service.awaitLastProcesses();
    for (const auto& [path, modes] : before) EXPECT_EQ(of(path), modes) << path << "\n" << result.combinedOutput;
    EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
    if (c.changes) {
      // Said in the step, where the job's change was seen within the step's wait, or else in the
      // next command's output.
      std::string said = result.combinedOutput;
      if (said.find("put back") == std::string::npos) {
        said += service.runProcess("/bin/bash", {"-c", "true"}, workspace, 30, nullptr, {},
                                   {ExecutionLimit::workspace, workspace}).combinedOutput;
      }
      EXPECT_THAT(said, HasSubstr("put back")) << said;
    } else {
      EXPECT_THAT(result.combinedOutput, Not(HasSubstr("put back")));
    }
    EXPECT_EQ(manager->refreshScan(), std::nullopt);
    EXPECT_EQ(tracked(*manager), std::vector<std::string>{"made.txt"});
  }
}

// What no contained command can do here (give the folder away) is put back too, and said: the
// owner first, then the mode a chown leaves.
TEST(WorkspaceModes, AnOwnerAndModeChangedTogetherArePutBack) {
  const fs::path workspace = makeTempFolder("owner");
  WorkspaceManager::prepare(workspace);
  const Modes before = of(workspace);
  auto modes = WorkspaceModes::take(workspace.native());
  ASSERT_TRUE(modes);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(workspace.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(workspace.c_str(), 02000), 0);
  const WorkspaceModes::Outcome outcome = modes->check();
  EXPECT_TRUE(outcome.restored);
  EXPECT_EQ(of(workspace), before);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_THAT(outcome.lines.front(), HasSubstr("to 2000: put back"));
  if (root) {
    EXPECT_THAT(outcome.lines.front(), HasSubstr("owner from 0:0 to 65534:65534"));
  }
  // Nothing changed: nothing said.
  EXPECT_TRUE(modes->check().lines.empty());
}

// Without the check (a change the program did not catch, or made outside it), a scan that cannot
// look where a file changed (the workspace itself or a folder of it closed) keeps what it recorded
// there and says so; once it can, the file seen gone leaves the list.
TEST(WorkspaceModes, AScanThatCannotReadKeepsTheRecordedFiles) {
  const bool root = ::geteuid() == 0;
  const std::vector<std::string> all{"a.txt", "other/c.txt", "sub/b.txt"};
  for (const auto& [closed, gone] : {std::pair<std::string, std::string>{"", "other/c.txt"}, {"sub", "sub/b.txt"}}) {
    SCOPED_TRACE("closed: " + (closed.empty() ? std::string("the workspace") : closed));
    const fs::path workspace = makeTempFolder("scan-closed");
    auto manager = WorkspaceManager::adopt(workspace);
    fs::create_directories(workspace / "sub");
    fs::create_directories(workspace / "other");
    writeFile(workspace / "a.txt", "a\n");
    writeFile(workspace / "sub" / "b.txt", "b\n");
    writeFile(workspace / "other" / "c.txt", "c\n");
    manager->refreshScan();
    ASSERT_EQ(tracked(*manager), all);
    fs::remove(workspace / gone);
    const fs::path folder = workspace / closed;
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    const std::optional<std::string> failure = manager->refreshScan();
    ::chmod(folder.c_str(), 0755);
    std::vector<std::string> left = all;
    std::erase(left, gone);
    if (!root) {
      ASSERT_TRUE(failure.has_value());
      EXPECT_THAT(*failure, HasSubstr("kept as they were"));
      EXPECT_EQ(tracked(*manager), all);
    } else {
      EXPECT_EQ(tracked(*manager), left);
    }
    // Readable again: what is gone leaves.
    EXPECT_EQ(manager->refreshScan(), std::nullopt);
    EXPECT_EQ(tracked(*manager), left);
  }
}

}  // namespace
}  // namespace workspace_modes_test
}  // namespace velta
