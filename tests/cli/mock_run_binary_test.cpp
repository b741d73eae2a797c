// The built velta-agent running the offline mock run end to end, as a user would start it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "model/json_coding.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

struct Started {
  pid_t pid = -1;
  std::filesystem::path outFile, errFile;
};

// Starts the program in `folder` with `arguments` and a sandboxed environment plus `extra`.
Started start(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
              std::vector<std::string> extra = {}) {
  Started started{-1, folder / "stdout", folder / "stderr"};
  auto home = makeTempFolder("home");
  extra.push_back("HOME=" + home.string());
  extra.push_back("XDG_DATA_HOME=" + (home / "data").string());
  extra.push_back("TMPDIR=" + home.string());
  extra.push_back("PATH=/usr/bin:/bin");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  std::vector<std::string> argv{VELTA_AGENT_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers, envPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  for (auto& e : extra) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);
  if (posix_spawn(&started.pid, VELTA_AGENT_BINARY, &actions, nullptr, argvPointers.data(), envPointers.data()) != 0) {
    started.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// The exit code, or -1 when the program did not end within `limit` (it is then killed).
int waitForExit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, limit)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether no process of the group is left within `limit` (a member killed along with the
// shell may wait a moment to be reaped by whichever process adopted it).
bool groupEnds(pid_t group, std::chrono::seconds limit) {
  return waitUntil([group] { return ::kill(-group, 0) == -1 && errno == ESRCH; }, limit);
}

// The folder the header names after "  workspace: ".
std::filesystem::path headerWorkspace(const std::string& out) {
  const std::string label = "\n  workspace: ";
  size_t at = out.find(label);
  if (at == std::string::npos) return {};
  size_t end = out.find('\n', at + label.size());
  return out.substr(at + label.size(), end - at - label.size());
}

TEST(MockRunBinary, RunsTheScriptedTaskToCompletion) {
  auto folder = makeTempFolder("mock");
  Started run = start(folder, {"--run-mock"});
  ASSERT_GT(run.pid, 0);
  int code = waitForExit(run.pid, 60s);
  std::string out = readFile(run.outFile);
  EXPECT_EQ(code, 0) << out << readFile(run.errFile);

  auto workspace = headerWorkspace(out);
  ASSERT_FALSE(workspace.empty()) << out;
  EXPECT_TRUE(workspace.filename().string().starts_with("VeltaAgent-mockrun-")) << workspace;
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "demo"));
  auto transcript = decodeJSONText(readFile(workspace / ".velta" / "transcript.json"));
  EXPECT_TRUE(transcript.contains("steps")) << transcript.dump();
  std::string audit = readFile(workspace / ".velta" / "audit.jsonl");
  EXPECT_NE(audit.find("echo hello && mkdir demo && ls"), std::string::npos) << audit;

  EXPECT_TRUE(out.starts_with("Velta Agent — headless run\n")) << out;
  EXPECT_NE(out.find("\n  mode:      Guarded  [--yes]\n"), std::string::npos);
  EXPECT_NE(out.find("  ✓ auto-approved (--yes)\n"), std::string::npos);
  EXPECT_NE(out.find("  │ hello\n"), std::string::npos);
  EXPECT_NE(out.find("\n✔ Task complete\n  Done. I ran `echo hello && mkdir demo && ls`"), std::string::npos);
  EXPECT_NE(out.find("\n  steps: 3   tokens: 3250 in / 270 out   duration: "), std::string::npos);
  EXPECT_NE(out.find("\n  transcript: " + workspace.string() + "/.velta/transcript.json\n"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);  // not a terminal: no colour
  EXPECT_EQ(readFile(run.errFile), "");
}

TEST(MockRunBinary, RelativeWorkspaceIsCreatedInTheCurrentFolder) {
  auto folder = makeTempFolder("relative");
  Started run = start(folder, {"--run-mock", "--workspace", "out/ws"});
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(waitForExit(run.pid, 60s), 0) << readFile(run.outFile) << readFile(run.errFile);
  EXPECT_EQ(headerWorkspace(readFile(run.outFile)), folder / "out" / "ws");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "out" / "ws" / "demo"));
}

TEST(MockRunBinary, GuardTripUnderYesStopsTheRun) {
  auto folder = makeTempFolder("trip");
  Started run = start(folder, {"--run-mock", "--max-steps", "1", "--workspace", "ws"});
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(waitForExit(run.pid, 60s), 1);
  std::string out = readFile(run.outFile);
  EXPECT_NE(out.find("  ⏸ LOOP GUARD [maxSteps] at step 2: "), std::string::npos) << out;
  EXPECT_NE(out.find("  Guard trip auto-answered with STOP (--yes runs never raise their own budgets).\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n■ Task stopped — "), std::string::npos);
  EXPECT_NE(out.find("\n  steps: 1   tokens: "), std::string::npos);
}

TEST(MockRunBinary, InterruptCancelsASlowCommandAndEndsItsProcessGroup) {
  auto folder = makeTempFolder("interrupt");
  // The command's shell leads the command's process group; it leaves its id behind first.
  Started run = start(folder, {"--run-mock", "--workspace", "ws"},
                      {"VELTA_MOCK_BASH=echo $$ > group.pid && sleep 30"});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(waitForFile(folder / "ws" / "group.pid", 30s)) << readFile(run.outFile) << readFile(run.errFile);
  pid_t group = std::stoi(readFile(folder / "ws" / "group.pid"));
  ASSERT_GT(group, 1);

  ::kill(run.pid, SIGINT);
  int code = waitForExit(run.pid, 20s);
  std::string out = readFile(run.outFile);
  EXPECT_EQ(code, 1) << out << readFile(run.errFile);
  EXPECT_NE(out.find("\n■ Task cancelled\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  steps: "), std::string::npos);
  EXPECT_NE(out.find("\n  transcript: "), std::string::npos);
  EXPECT_TRUE(groupEnds(group, 10s)) << "process group " << group << " still has members";
}

TEST(MockRunBinary, UsageErrorsCreateNothing) {
  auto folder = makeTempFolder("refused");
  Started run = start(folder, {"--run", "t", "--model", "nosuch", "--workspace", "ws"});
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(waitForExit(run.pid, 30s), 64);
  EXPECT_EQ(readFile(run.errFile),
            "No model matches “nosuch”. Use --model <id> or <provider>/<id> from the shared catalog.\n");
  EXPECT_EQ(readFile(run.outFile), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
}

}  // namespace
}  // namespace velta
