// The built velta-agent says on standard error what the checks after commands found where no
// step's output carries it: what could not be undone in the workspace, at every start there and
// before the next command, and a check that ran at the program's end.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/agent_process.h"
#include "exec/kernel/containment.h"
#include "model/json_coding.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta {
namespace said_checks_binary_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

struct Workspace {
  std::filesystem::path folder = makeTempFolder("said-checks");
  std::filesystem::path ws = folder / "ws";
  Workspace() { std::filesystem::create_directories(ws); }
  std::string real() const { return std::filesystem::canonical(ws).native(); }

  Finished run(const AgentSandbox& sandbox, const std::string& command) const {
    std::vector<std::string> environment = sandbox.environment;
    environment.push_back("VELTA_MOCK_BASH=" + command);
    AgentProcess agent = startAgent(folder, {"--run-mock", "--workspace", "ws"}, environment);
    EXPECT_TRUE(agent.started()) << agent.problem;
    Finished finished;
    finished.exitCode = waitForExit(agent.pid, 60s);
    finished.out = agent.out();
    finished.err = agent.err();
    return finished;
  }
};

TEST(SaidChecksBinary, WhatCouldNotBeUndoneIsSaidAtEveryStartAndBeforeTheNextCommand) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  AgentSandbox sandbox;
  Workspace place;
  const std::string line = "The command changed " + place.real() +
                           "/.git/config in ways git would act on later (core.pager) and it could not be undone.";
  std::filesystem::create_directories(sandbox.dataFolder());
  writeFile(sandbox.dataFolder() / "checks.json",
            Json{{place.real(), Json{{"unrestored", Json::array({line})}}}}.dump());
  const std::string said = "Still not undone, from an earlier command: " + line;
  // Refused under --yes: nothing runs, so nothing is checked, and the next start says it again.
  Finished refused = place.run(sandbox, "sudo true");
  EXPECT_NE(refused.err.find(said), std::string::npos) << refused.err;
  Finished next = place.run(sandbox, "touch made && echo hi");
  EXPECT_NE(next.err.find(said), std::string::npos) << next.err;
  // Before the command's own words, in its step.
  EXPECT_NE(next.out.find("  · " + said), std::string::npos) << next.out;
  // That command's check had nothing left it could not undo.
  EXPECT_EQ(readFile(sandbox.dataFolder() / "checks.json").find(line), std::string::npos);
}

TEST(SaidChecksBinary, ACheckRunAtTheProgramsEndIsSaidOnStandardError) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  AgentSandbox sandbox;
  Workspace place;
  ASSERT_EQ(std::system(("git init -q '" + place.ws.native() + "'").c_str()), 0);
  // Its job outlives the step: the check waits for it, and the program's end ends it.
  Finished finished =
      place.run(sandbox, "(git config commit.gpgsign true; sleep 60) >/dev/null 2>&1 & echo started");
  EXPECT_NE(finished.err.find("After a command in " + place.real() + ": The command changed " + place.real() +
                              "/.git/config in ways git would act on later (commit.gpgsign): not applied"),
            std::string::npos)
      << finished.out << finished.err;
  EXPECT_EQ(readFile(place.ws / ".git/config").find("gpgsign"), std::string::npos);
}

}  // namespace
}  // namespace said_checks_binary_test
}  // namespace velta
