// A program the tests could not start is said as such, and its pid is never waited on or
// signalled: -1 would reach every process on the machine.
#include <gtest/gtest.h>

#include "cli/agent_process.h"
#include "support/test_support.h"

namespace velta {
namespace agent_process_test {
namespace {

using namespace velta::testing;

TEST(AgentProcess, AProgramThatDidNotStartFailsWithTheReason) {
  const std::filesystem::path folder = makeTempFolder("not-started");
  const std::filesystem::path missing = folder / "no-such-program";
  const std::string reason = "cannot start " + missing.string() + ": No such file or directory";

  AgentProcess process = startAgent(folder, {}, AgentSandbox().environment, -1, missing);
  EXPECT_FALSE(process.started());
  EXPECT_EQ(process.pid, -1);
  EXPECT_EQ(process.problem, reason);
  EXPECT_EQ(waitForExit(process.pid, std::chrono::seconds(1)), -1);
  EXPECT_FALSE(groupEnds(process.pid, std::chrono::seconds(1))) << "no group of ours to have ended";

  Finished finished = runAgent({}, AgentSandbox().environment, missing);
  EXPECT_EQ(finished.exitCode, -1);
  EXPECT_EQ(finished.err, reason);
}

}  // namespace
}  // namespace agent_process_test
}  // namespace velta
