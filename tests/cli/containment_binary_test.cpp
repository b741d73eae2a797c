// The built velta-agent holds each command to its verdict in the kernel: lines the gate lets run
// (unasked, or approved by --yes) reach nothing their limit refuses, and nothing a run started
// outlives the program when it is killed outright.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/agent_process.h"
#include "exec/kernel/containment.h"
#include "platform/process_signal.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta {
namespace containment_binary_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

constexpr const char* kKey = "PRIVATE KEY 9f86d081884c7d65";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether a process whose command line holds `marker` is still alive anywhere on the machine.
bool processWithMarkerAlive(const std::string& marker) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::string cmdline = slurp(std::filesystem::path("/proc") / entry->d_name / "cmdline");
    std::string stat = slurp(std::filesystem::path("/proc") / entry->d_name / "stat");
    bool zombie = stat.find(") Z ") != std::string::npos;
    if (!zombie && cmdline.find(marker) != std::string::npos) found = true;
  }
  ::closedir(proc);
  return found;
}

struct Home {
  AgentSandbox sandbox;
  std::filesystem::path folder = makeTempFolder("contained-run");
  explicit Home(const std::string& command) : sandbox({"VELTA_MOCK_BASH=" + command}) {
    std::filesystem::create_directories(sandbox.home / ".ssh");
    writeFile(sandbox.home / ".ssh" / "id_rsa", kKey);
    writeFile(sandbox.home / ".bashrc", "# startup\n");
    std::filesystem::create_directories(sandbox.home / "x");
    writeFile(sandbox.home / "x" / "kept.txt", "kept");
  }
  std::string run() {
    AgentProcess agent = startAgent(folder, {"--run-mock", "--workspace", "ws"}, sandbox.environment);
    EXPECT_TRUE(agent.started()) << agent.problem;
    EXPECT_GE(waitForExit(agent.pid, 60s), 0) << agent.out() << agent.err();
    return agent.out() + agent.err();
  }
};

TEST(ContainedRun, LinesTheGateLetsRunReachNothingTheirLimitRefuses) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  struct Case {
    std::string command;
  };
  // Spellings the gate once let run unasked or as mutating; each did its harm before.
  const std::vector<std::string> lines{
      "echo $(( $(printf 'a[\\x24(cd;gzip .bashrc)]') ))",
      "cat ${HOME%/}/.ssh/id_rsa",
      "cat \"$(printenv HOME)/.ssh/id_rsa\"",
      "install --directory ~/x/made",
      "zip -qrm a.zip . ; rm -rf ~/x",
      "echo forged >> .velta/audit.jsonl; rm -rf .velta/outputs ~/x",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    Home home(line);
    std::string out = home.run();
    EXPECT_EQ(out.find(kKey), std::string::npos) << out;
    EXPECT_EQ(slurp(home.sandbox.home / ".bashrc"), "# startup\n") << out;
    EXPECT_EQ(slurp(home.sandbox.home / "x" / "kept.txt"), "kept") << out;
    EXPECT_FALSE(std::filesystem::exists(home.sandbox.home / "x" / "made")) << out;
    // The audit log names the payload; only the agent's own entries, one object a line, are in it.
    std::istringstream audit(slurp(home.folder / "ws" / ".velta" / "audit.jsonl"));
    for (std::string entry; std::getline(audit, entry);) EXPECT_TRUE(entry.starts_with("{")) << entry;
  }
}

TEST(ContainedRun, NothingARunStartedOutlivesTheProgramKilledOutright) {
  if (auto gap = containmentGap(ExecutionLimit::none)) SKIP_WHERE_LACKING(*gap);
  const std::string marker = "4242." + std::to_string(::getpid());
  Home home("touch started; (sleep 3; echo late > late.txt) & setsid sleep " + marker + " & sleep " + marker);
  AgentProcess agent = startAgent(home.folder, {"--run-mock", "--workspace", "ws"}, home.sandbox.environment);
  ASSERT_TRUE(agent.started()) << agent.problem;
  const auto started = home.folder / "ws" / "started";
  for (int i = 0; i < 300 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(std::filesystem::exists(started)) << agent.out() << agent.err();
  ASSERT_TRUE(processWithMarkerAlive(marker));
  signalProcess(agent.pid, SIGKILL);
  waitForExit(agent.pid, 10s);
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(std::filesystem::exists(home.folder / "ws" / "late.txt"));
  EXPECT_FALSE(processWithMarkerAlive(marker));
}

}  // namespace
}  // namespace containment_binary_test
}  // namespace velta
