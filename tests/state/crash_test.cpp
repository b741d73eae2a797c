// A run whose program is killed outright (kill -9) during a step: the next start of the app shows
// that step with the command it was running, interrupted. The run is the real command line's,
// which drives the same agent loop as the app, killed while its command sleeps.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>

#include "cli/agent_process.h"
#include "model/json_value.h"
#include "platform/process_signal.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "state_fixtures.h"
#include "support/process_watch.h"

namespace velta {
namespace crash_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string commandOf(const AgentToolInvocation& invocation) {
  const auto arguments = JSONValue::parse(invocation.call.argumentsJSON);
  const JSONValue* command = arguments ? arguments->member("command") : nullptr;
  return command && command->asString() ? *command->asString() : std::string();
}

TEST(Crash, TheStepThatWasRunningShowsAfterARestart) {
  PersistenceService root = testing::freshRoot("crash");
  const fs::path workspace = testing::makeTempFolder("crash-ws");
  const std::string prompt = "Count the files";
  // Its line on the terminal says the command runs; `exec` lets the sleep end with the killed
  // program (its parent-death signal), leaving nothing behind.
  const std::string command = "printf 'crash%s\\n' -marker; exec sleep 60";

  // The task as the app stores it when a run starts.
  AgentTask task = testing::makeTask("Count", now(), AgentTaskStatus::running);
  task.workspacePath = workspace.string();
  TaskMessage asked;
  asked.text = prompt;
  task.messages.push_back(asked);
  fs::create_directories(root.rootDirectory() / "Tasks");
  testing::writeFile(root.rootDirectory() / "Tasks" / taskFileName(task.id), encodeJSONFile(task.toJSON()));

  testing::AgentSandbox sandbox({"VELTA_MOCK_BASH=" + command});
  testing::AgentProcess run = testing::startAgent(testing::makeTempFolder("crash-run"),
                                                  {"--run-mock", prompt, "--workspace", workspace.string()},
                                                  sandbox.environment);
  ASSERT_TRUE(run.started()) << run.problem;
  const bool running = testing::waitUntil([&] { return run.out().find("crash-marker") != std::string::npos; }, 60s);
  ASSERT_TRUE(signalProcess(run.pid, SIGKILL));
  EXPECT_EQ(testing::waitForExit(run.pid, 30s), -1) << "ended by the signal";
  ASSERT_TRUE(running) << run.out() << run.err();

  TaskStore store(root);
  const auto loaded = store.task(task.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, AgentTaskStatus::idle);
  ASSERT_EQ(loaded->messages.size(), 2u);
  const TaskMessage& interrupted = loaded->messages.back();
  EXPECT_EQ(interrupted.outcome, AgentRunOutcome::failed(std::string(kInterruptedRunText)));
  ASSERT_TRUE(interrupted.steps);
  ASSERT_FALSE(interrupted.steps->empty());
  const AgentStep& step = interrupted.steps->back();
  EXPECT_EQ(step.status, AgentStepStatus::cancelled);
  const auto& calls = step.toolInvocations;
  auto shell = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.call.name == "bash"; });
  ASSERT_NE(shell, calls.end()) << "the running call is in the step";
  EXPECT_EQ(commandOf(*shell), command);
  ASSERT_TRUE(shell->result);
  EXPECT_TRUE(shell->result->isError);
  EXPECT_EQ(shell->result->content, kInterruptedCallText);
  // The calls before it ended, and keep their own results.
  for (auto before = calls.begin(); before != shell; ++before) {
    ASSERT_TRUE(before->result) << before->call.name;
    EXPECT_NE(before->result->content, kInterruptedCallText);
  }
}

}  // namespace
}  // namespace crash_test
}  // namespace velta
