#include "cli/verify_collect.h"

#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "verify_fakes.h"

namespace velta::VerifyHarness {
namespace verify_collect_test {
namespace {

using testing::FakeDeadlineTimer;
using testing::ScriptedClient;
using testing::ScriptedReply;
using namespace std::chrono_literals;

TEST(VerifyCollect, AStopEndsAnOpenReplyAsCancelled) {
  ScriptedClient client(ProviderID::openai, std::vector<ScriptedReply>{{{}, std::nullopt, true}});
  FakeDeadlineTimer timer;
  std::stop_source stop;
  stop.request_stop();
  try {
    collect(client, ChatRequest{}, "k", 90s, timer, stop.get_token());
    FAIL() << "no error";
  } catch (const ProviderError& error) {
    EXPECT_EQ(error.kind(), ProviderError::Kind::cancelled);
  }
  EXPECT_EQ(client.cancelledStreams(), 1);
}

TEST(VerifyCollect, CountsEachKindOfEvent) {
  using E = ChatEvent;
  ScriptedReply reply{{E::reasoningDelta("r"), E::textDelta("a"), E::usage({1, 2}), E::textDelta("b"), E::citations({}),
                       E::toolCallStarted(0, "c", "list_files"), E::toolCallArgumentsDelta(0, "{"),
                       E::toolCallArgumentsDelta(0, "}"), E::toolCalls({{"x", "old", "{}"}}),
                       E::toolCalls({{"c", "list_files", "{}"}}), E::finished("tool_use", StopReason::toolUse())}};
  ScriptedClient client(ProviderID::openai, std::vector<ScriptedReply>{reply});
  FakeDeadlineTimer timer;
  StreamOutcome outcome = collect(client, ChatRequest{}, "k", 90s, timer);
  EXPECT_EQ(outcome.text, "ab");
  EXPECT_EQ(outcome.textDeltas, 2);
  EXPECT_EQ(outcome.reasoningDeltas, 1);
  EXPECT_EQ(outcome.toolCallStarts, 1);
  EXPECT_EQ(outcome.argDeltas, 2);
  EXPECT_EQ(outcome.toolCalls, (std::vector<ToolCall>{{"c", "list_files", "{}"}}));  // the last list only
  EXPECT_EQ(outcome.rawReason, "tool_use");
  EXPECT_EQ(outcome.stop, StopReason::toolUse());
  EXPECT_EQ(timer.deadlines(), std::vector<std::chrono::milliseconds>{90s});
}

}  // namespace
}  // namespace verify_collect_test
}  // namespace velta::VerifyHarness
