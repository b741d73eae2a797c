// Run events carry copies of the records they announce.
#include <gtest/gtest.h>

#include "runtime/agent_event.h"

namespace velta {
namespace agent_event_test {
namespace {

TEST(AgentEvent, PayloadKindsAndCopies) {
  AgentStep step;
  step.index = 3;
  AgentEvent started{AgentEvent::StepStarted{step}};
  // Changing the original after the event is built shows that the event holds its own step; a
  // reference would show the new text.
  step.text = "changed later";
  ASSERT_NE(started.as<AgentEvent::StepStarted>(), nullptr);
  EXPECT_EQ(started.as<AgentEvent::StepStarted>()->step.text, "");
  // as returns null when the event holds another kind, so callers must test the pointer before
  // using it.
  EXPECT_EQ(started.as<AgentEvent::StepCompleted>(), nullptr);

  AgentEvent output{AgentEvent::ToolOutput{step.id, "call-1", ToolOutputChunk::ofStderr("warning: x")}};
  // The trailing underscore avoids the standard stderr macro.
  EXPECT_EQ(output.as<AgentEvent::ToolOutput>()->chunk.kind, ToolOutputChunk::Kind::stderr_);

  AgentEvent finished{AgentEvent::RunFinished{AgentRunOutcome::stoppedByUser("Reached the step limit (50 steps).")}};
  EXPECT_EQ(finished.as<AgentEvent::RunFinished>()->outcome.kind, AgentRunOutcome::Kind::stoppedByUser);
}

}  // namespace
}  // namespace agent_event_test
}  // namespace velta
