// The built velta-agent keeps the API keys away from the commands it runs: not in their
// environment, and not in its own environment block, which /proc/$PPID/environ shows them.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/agent_process.h"
#include "support/test_support.h"

namespace velta {
namespace key_exposure_binary_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

constexpr const char* kSecret = "sk-test-never-shown";

// Everything the run left where a key could end up: the terminal, the transcript, the audit log.
std::string everythingWritten(const AgentProcess& run, const std::filesystem::path& workspace) {
  return run.out() + run.err() + readFile(workspace / ".velta" / "transcript.json") +
         readFile(workspace / ".velta" / "audit.jsonl");
}

AgentProcess startReadingParentEnvironment(const std::filesystem::path& folder, std::vector<std::string> options) {
  std::vector<std::string> arguments{"--run-mock", "--workspace", "ws"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  AgentSandbox sandbox({std::string("ANTHROPIC_API_KEY=") + kSecret, std::string("GOOGLE_API_KEY=") + kSecret,
                        "VELTA_MOCK_BASH=read -r _ _ _ p _ < /proc/self/stat; tr '\\0' '\\n' < /proc/$p/environ"});
  return startAgent(folder, arguments, sandbox.environment);
}

TEST(KeyExposureBinary, ReadingTheAgentsEnvironmentIsAskedAsDestructive) {
  auto folder = makeTempFolder("environ-asked");
  AgentProcess run = startReadingParentEnvironment(folder, {});
  ASSERT_TRUE(run.started()) << run.problem;
  ASSERT_GE(waitForExit(run.pid, 60s), 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("  ✗ auto-DENIED under --yes: Reads another process's environment, memory or command "
                           "line under /proc."),
            std::string::npos)
      << run.out();
  EXPECT_EQ(everythingWritten(run, folder / "ws").find(kSecret), std::string::npos);
}

TEST(KeyExposureBinary, TheAgentsEnvironmentShowsNoKey) {
  auto folder = makeTempFolder("environ-read");
  AgentProcess run = startReadingParentEnvironment(folder, {"--allow-destructive"});
  ASSERT_TRUE(run.started()) << run.problem;
  ASSERT_GE(waitForExit(run.pid, 60s), 0) << run.out() << run.err();
  // The command did read the block: the other variables are there.
  EXPECT_NE(run.out().find("  │ PATH=/usr/bin:/bin\n"), std::string::npos) << run.out();
  EXPECT_EQ(everythingWritten(run, folder / "ws").find(kSecret), std::string::npos) << run.out();
}

}  // namespace
}  // namespace key_exposure_binary_test
}  // namespace velta
