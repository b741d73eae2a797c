#include "cli/verify_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/verify_exchange.h"
#include "verify_fakes.h"

namespace velta::VerifyHarness {
namespace verify_check_test {
namespace {

using E = ChatEvent;
using testing::answerReply;
using testing::ClockSleeper;
using testing::FakeDeadlineTimer;
using testing::ManualClock;
using testing::ScriptedClient;
using testing::ScriptedReply;
using testing::toolCallReply;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

AIModel testModel() {
  AIModel model;
  model.id = "test-model";
  model.provider = ProviderID::openai;
  model.capabilities.tools = true;
  return model;
}

struct CheckRig {
  ManualClock clock;
  ClockSleeper sleeper{clock};
  FakeDeadlineTimer timer;
  std::unique_ptr<ScriptedClient> client;

  ModelReport run(ScriptedClient::Responder respond, const std::string& key = "sk-test") {
    client = std::make_unique<ScriptedClient>(ProviderID::openai, std::move(respond), &clock);
    return check(testModel(), *client, key, {clock, sleeper, timer, {}});
  }
  ModelReport run(std::vector<ScriptedReply> replies, const std::string& key = "sk-test") {
    client = std::make_unique<ScriptedClient>(ProviderID::openai, std::move(replies), &clock);
    return check(testModel(), *client, key, {clock, sleeper, timer, {}});
  }
};

ScriptedReply calls(std::vector<ToolCall> list, std::optional<E> finished = E::finished("tool_use", StopReason::toolUse())) {
  ScriptedReply reply;
  for (size_t i = 0; i < list.size(); ++i) {
    reply.events.push_back(E::toolCallStarted(int64_t(i), list[i].id, list[i].name));
    reply.events.push_back(E::toolCallArgumentsDelta(int64_t(i), list[i].argumentsJSON));
  }
  reply.events.push_back(E::toolCalls(list));
  if (finished) reply.events.push_back(*finished);
  return reply;
}

ScriptedReply events(std::vector<E> list) { return {std::move(list)}; }

const std::string kHundred = "I would need to look.\n" + std::string(78, 'z');

TEST(VerifyCheck, JudgesScriptedReplies) {
  struct Row {
    const char* name;
    std::vector<ScriptedReply> replies;
    bool toolCall, threading, streaming;
    std::vector<std::string> notes;
  };
  const Row rows[] = {
      {"a clean exchange", {toolCallReply(), answerReply()}, true, true, true, {}},
      {"an empty object as arguments", {toolCallReply("{}"), answerReply()}, true, true, true, {}},
      {"arguments as an array", {toolCallReply("[]")}, false, false, false,
       {"step 1: arguments not valid JSON object: []"}},
      {"arguments as null", {toolCallReply("null")}, false, false, false,
       {"step 1: arguments not valid JSON object: null"}},
      {"arguments as a number", {toolCallReply("3")}, false, false, false,
       {"step 1: arguments not valid JSON object: 3"}},
      {"empty arguments", {toolCallReply("")}, false, false, false, {"step 1: arguments not valid JSON object: "}},
      {"arguments cut short", {toolCallReply(R"({"path":)")}, false, false, false,
       {R"(step 1: arguments not valid JSON object: {"path":)"}},
      {"no finished event", {calls({{"c1", "list_files", "{}"}}, std::nullopt)}, false, false, false,
       {"step 1: stop reason not toolUse (raw=nil)"}},
      {"two calls, the first one right",
       {calls({{"c1", "list_files", "{}"}, {"c2", "read_file", "{}"}}), answerReply()}, true, true, true,
       {"emitted 2 parallel calls"}},
      {"two calls with other names", {calls({{"c1", "read_file", "{}"}, {"c2", "glob", "{}"}})}, false, false,
       false, {"step 1: wrong tool name “read_file,glob”", "emitted 2 parallel calls"}},
      {"every problem of step 1 in order",
       {calls({{"c1", "ls", "[1]"}}, E::finished("stop", StopReason::endTurn()))}, false, false, false,
       {"step 1: wrong tool name “ls”", "step 1: arguments not valid JSON object: [1]",
        "step 1: stop reason not toolUse (raw=stop)"}},
      {"no call, out of tokens, no text", {events({E::finished("max_tokens", StopReason::maxTokens())})}, false,
       false, false, {"step 1: no tool call emitted (stop=max_tokens)", "token-starved at 300 max_tokens"}},
      {"no call with a long text",
       {events({E::textDelta(kHundred), E::finished("end_turn", StopReason::endTurn())})}, false, false, false,
       {"step 1: no tool call emitted (stop=end_turn); text: “I would need to look. " + std::string(58, 'z') + "…”"}},
      {"no call and no finished event", {events({})}, false, false, false,
       {"step 1: no tool call emitted (stop=nil)"}},
      {"the tool called again", {toolCallReply(), toolCallReply()}, true, false, false,
       {"step 2: called the tool again after receiving the result", "step 2: empty final answer (stop=tool_use)",
        "step 2: stop reason not endTurn (raw=tool_use)",
        "streaming: only 1 delta event(s) — arrived as a single blob"}},
      {"an answer of white space only", {toolCallReply(), answerReply(" \n\t ")}, true, false, true,
       {"step 2: empty final answer (stop=end_turn)"}},
      {"a file named in lower case", {toolCallReply(), answerReply("Found memory.md only.")}, true, true, true, {}},
      {"an answer naming no file", {toolCallReply(), answerReply("The folder\nis empty.")}, true, false, true,
       {"step 2: final answer names none of the files: “The folder is empty.”"}},
      {"an answer cut by the token limit",
       {toolCallReply(), events({E::textDelta("MEMORY.md and"), E::textDelta(" notes"),
                                 E::finished("length", StopReason::maxTokens())})},
       true, false, true, {"step 2: stop reason not endTurn (raw=length)"}},
      {"one argument delta and a one-delta answer",
       {toolCallReply(), events({E::textDelta("MEMORY.md"), E::finished("end_turn", StopReason::endTurn())})}, true,
       true, true, {}},
      {"no argument delta and a one-delta answer",
       {events({E::toolCalls({{"c1", "list_files", "{}"}}), E::finished("tool_use", StopReason::toolUse())}),
        events({E::textDelta("MEMORY.md"), E::finished("end_turn", StopReason::endTurn())})},
       true, true, false, {"streaming: only 1 delta event(s) — arrived as a single blob"}},
      {"reasoning and tool starts do not count as deltas",
       {events({E::reasoningDelta("a"), E::reasoningDelta("b"), E::toolCallStarted(0, "c1", "list_files"),
                 E::toolCalls({{"c1", "list_files", "{}"}}), E::finished("tool_use", StopReason::toolUse())}),
        events({E::textDelta("MEMORY.md"), E::finished("end_turn", StopReason::endTurn())})},
       true, true, false, {"streaming: only 1 delta event(s) — arrived as a single blob"}},
      {"a model the vendor does not know",
       {{{}, ProviderError::badRequest(ProviderID::openai, "The model `test-model` does not exist")}}, false, false,
       false,
       {"step 1: model id rejected by API — OpenAI rejected the request: The model `test-model` does not exist."}},
      {"a stream that breaks after some events",
       {{{E::textDelta("Let me")}, ProviderError::networkError("connection reset")}}, false, false, false,
       {"step 1: Network error: connection reset"}},
      {"a failed step 2 keeps the notes of step 1",
       {calls({{"c1", "list_files", "{}"}, {"c2", "list_files", "{}"}}),
        {{}, ProviderError::serverError(ProviderID::openai, 500, std::nullopt)}},
       true, false, false, {"emitted 2 parallel calls", "step 2: OpenAI server error (500)."}},
  };
  for (const auto& row : rows) {
    CheckRig rig;
    ModelReport report = rig.run(row.replies);
    EXPECT_EQ(report.toolCall, row.toolCall) << row.name;
    EXPECT_EQ(report.threading, row.threading) << row.name;
    EXPECT_EQ(report.streaming, row.streaming) << row.name;
    EXPECT_EQ(report.notes, row.notes) << row.name;
    EXPECT_FALSE(report.latency) << row.name;
  }
}

TEST(VerifyCheck, SendsTheFixedExchangeAndThreadsOneResultPerCall) {
  CheckRig rig;
  rig.run({calls({{"c1", "list_files", "{}"}, {"c2", "read_file", R"({"p":1})"}}), answerReply()});
  auto requests = rig.client->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.systemPrompt, systemPrompt());
    EXPECT_TRUE(request.stream);
    EXPECT_EQ(request.toolChoice, ToolChoice::automatic());
    ASSERT_EQ(request.tools.size(), 1u);
    EXPECT_EQ(request.tools[0].name, "list_files");
    EXPECT_EQ(request.parameters, (ChatParameters{.maxTokens = 300}));
  }
  EXPECT_EQ(systemPrompt().find("Mac"), std::string::npos);
  EXPECT_NE(systemPrompt().find("on the user's computer."), std::string::npos);

  ASSERT_EQ(requests[0].messages.size(), 1u);
  EXPECT_EQ(requests[0].messages[0].role, Message::Role::user);
  EXPECT_EQ(requests[0].messages[0].text, "List the files in the workspace using the tool.");

  const auto& thread = requests[1].messages;
  ASSERT_EQ(thread.size(), 3u);
  EXPECT_EQ(thread[0].text, "List the files in the workspace using the tool.");
  EXPECT_NE(thread[0].id, requests[0].messages[0].id);
  EXPECT_EQ(thread[1].role, Message::Role::assistant);
  ASSERT_TRUE(thread[1].toolCalls);
  EXPECT_EQ(thread[1].toolCalls->size(), 2u);
  ASSERT_TRUE(thread[2].toolResults);
  EXPECT_THAT(*thread[2].toolResults, ElementsAre(ToolResult{"c1", "MEMORY.md\nnotes.txt\nresult.csv", false},
                                                  ToolResult{"c2", "MEMORY.md\nnotes.txt\nresult.csv", false}));
}

TEST(VerifyCheck, AsksForLowEffortAndNoThinkingWhereTheModelTakesThem) {
  AIModel model = testModel();
  model.parameterSupport = {.temperature = true, .topP = true, .reasoningEffort = true, .thinkingToggle = true};
  EXPECT_EQ(exchangeParameters(model),
            (ChatParameters{.maxTokens = 300, .reasoningEffort = "low", .thinkingEnabled = false}));
}

TEST(VerifyCheck, RetriesRateLimitsWithGrowingWaits) {
  auto limited = [](std::optional<double> after) {
    return ScriptedReply{{}, ProviderError::rateLimited(ProviderID::openai, after)};
  };
  struct Row {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> notes;
  };
  const Row rows[] = {
      {"three limits end the step", {limited({}), limited({}), limited({})}, {20s, 40s},
       {"step 1: OpenAI rate limited — please retry shortly."}},
      {"a longer delay from the vendor wins", {limited(30), limited(5), limited(7)}, {30s, 40s},
       {"step 1: OpenAI rate limited — retry in 7s."}},
      {"one limit, then an answer", {limited({}), toolCallReply(), answerReply()}, {20s}, {}},
      {"limits in step 2 start from 20 s again", {toolCallReply(), limited({}), limited({}), answerReply()},
       {20s, 40s}, {}},
  };
  for (const auto& row : rows) {
    CheckRig rig;
    ModelReport report = rig.run(row.replies);
    EXPECT_EQ(rig.sleeper.waits(), row.waits) << row.name;
    EXPECT_EQ(report.notes, row.notes) << row.name;
  }
}

TEST(VerifyCheck, AnInterruptedBackOffEndsTheStep) {
  CheckRig rig;
  rig.sleeper.interruptFrom = 1;
  ModelReport report =
      rig.run({{{}, ProviderError::rateLimited(ProviderID::openai)}, toolCallReply(), answerReply()});
  EXPECT_EQ(report.notes, std::vector<std::string>{"step 1: Generation stopped."});
  EXPECT_EQ(rig.client->requests().size(), 1u);
}

TEST(VerifyCheck, AHangingReplyIsCancelledAtItsDeadline) {
  CheckRig rig;
  rig.timer.mode = FakeDeadlineTimer::Mode::fire;
  ScriptedReply hanging{{E::textDelta("thinking")}, std::nullopt, true};
  ModelReport report = rig.run({hanging});
  EXPECT_EQ(report.notes, std::vector<std::string>{"step 1: timed out after 90s"});
  EXPECT_EQ(rig.timer.deadlines(), std::vector<std::chrono::milliseconds>{90s});
  EXPECT_EQ(rig.client->cancelledStreams(), 1);  // stopped and joined before the check returned
}

TEST(VerifyCheck, StepTwoGetsWhatIsLeftOfNinetySecondsButAtLeastFifteen) {
  struct Row {
    const char* name;
    std::chrono::milliseconds stepOneTakes;
    std::chrono::milliseconds stepTwoDeadline;
  };
  const Row rows[] = {
      {"a quick first step", 0s, 90s},
      {"thirty seconds gone", 30s, 60s},
      {"eighty seconds gone", 80s, 15s},
      {"past the whole budget", 200s, 15s},
  };
  for (const auto& row : rows) {
    CheckRig rig;
    ModelReport report = rig.run([&](const ChatRequest&, int n) {
      if (n == 0) {
        auto reply = toolCallReply();
        reply.takes = row.stepOneTakes;
        return reply;
      }
      rig.timer.mode = FakeDeadlineTimer::Mode::fire;
      return ScriptedReply{{}, std::nullopt, true};
    });
    EXPECT_EQ(rig.timer.deadlines(), (std::vector<std::chrono::milliseconds>{90s, row.stepTwoDeadline})) << row.name;
    EXPECT_TRUE(report.toolCall) << row.name;
    EXPECT_EQ(report.notes, std::vector<std::string>{"step 2: timed out after 90s"}) << row.name;
  }
}

TEST(VerifyCheck, NoNoteCarriesTheKey) {
  const std::string key = "sk-ant-api03-SECRETSECRET";
  CheckRig rig;
  ModelReport report = rig.run({
      calls({{"c1", "list_files", "{\"k\":\"" + key + "\"}"}, {"c2", key, "[\"" + key + "\"]"}}),
  }, key);
  ASSERT_FALSE(report.notes.empty());
  for (const auto& note : report.notes) EXPECT_EQ(note.find(key), std::string::npos) << note;

  CheckRig failing;
  report = failing.run({{{}, ProviderError::serverError(ProviderID::anthropic, 500, "bad key " + key)}}, key);
  EXPECT_EQ(report.notes, std::vector<std::string>{"step 1: Anthropic server error (500): bad key [redacted]."});
}

}  // namespace
}  // namespace verify_check_test
}  // namespace velta::VerifyHarness
