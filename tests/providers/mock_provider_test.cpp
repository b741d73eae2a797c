/*
 * Drives a scripted provider through a plan, a follow-up and a final answer, and compares the
 * events it emits with exact lists. The request picks the turn: a helper builds histories with
 * chosen numbers of tool results, and the count of messages holding at least one result decides
 * which part of the script plays. The environment is handed in as a map, so a test can replace the
 * shell command. Streaming is then held to the same events as the scripted turn, which lets the
 * detailed checks stand for both paths.
 */
#include <gtest/gtest.h>

#include "providers/mock_provider_client.h"
#include "model/json_value.h"

namespace velta {
namespace mock_provider_test {
namespace {

using E = ChatEvent;

// Compared as text with the finished tool call, so key order and spacing count. Its 123 characters
// must also equal the streamed pieces joined: six of 18 and one of 15.
const std::string kFirstPlan =
    R"({"items":[{"title":"Run the demo command","status":"active"},{"title":"Verify the demo folder exists","status":"pending"}]})";
// Here 154 characters make eight pieces of 18 and a last one of 10.
const std::string kSecondPlan =
    R"({"items":[{"title":"Run the demo command","status":"done"},{"title":"Verify the demo folder exists","status":"done","note":"demo/ present in ls output"}]})";

// Each entry adds one user message after the task: a number gives that many results, zero an empty
// list, nullopt no list at all. So {2} is one message with two results, while {1, 1} is two
// messages with one each.
ChatRequest withToolResults(std::vector<std::optional<size_t>> resultCounts) {
  ChatRequest request;
  request.model = MockProviderClient::model();
  request.messages.emplace_back(Message::Role::user, "task");
  for (auto count : resultCounts) {
    Message message(Message::Role::user, "");
    if (count) message.toolResults = std::vector<ToolResult>(*count, ToolResult{"id", "ok", false});
    request.messages.push_back(message);
  }
  return request;
}

// The transparent comparator std::less<> lets the map be searched with a string view without
// building a string first.
MockProviderClient clientWith(std::map<std::string, std::string, std::less<>> environment) {
  return MockProviderClient(fixedEnvironment(std::move(environment)));
}

// The argument deltas of call `index`, joined.
std::string joinedArguments(const std::vector<ChatEvent>& events, int64_t index, int* pieces = nullptr) {
  std::string joined;
  int count = 0;
  for (const auto& event : events) {
    // The first turn makes two calls, so filtering by index keeps their arguments apart; matching
    // pieces are joined in the order they arrived.
    if (auto delta = event.as<E::ToolCallArgumentsDelta>(); delta && delta->index == index) {
      joined += delta->delta;
      ++count;
    }
  }
  if (pieces) *pieces = count;
  return joined;
}

TEST(MockProvider, ModelIsAnAgentCapableCustomModel) {
  const AIModel& model = MockProviderClient::model();
  EXPECT_EQ(model.id, "mock-agent-model");
  EXPECT_EQ(model.provider, ProviderID::custom);
  EXPECT_EQ(model.displayName, "Mock Agent Model");
  EXPECT_EQ(model.contextWindow, 128000);
  EXPECT_EQ(model.maxOutputTokens, 8192);
  EXPECT_EQ(model.capabilities, (ModelCapabilities{.tools = true, .streaming = true}));
  EXPECT_EQ(model.parameterSupport, (ParameterSupport{.temperature = true, .topP = true}));
  EXPECT_TRUE(model.agentCapable());
}

TEST(MockProvider, FirstTurnPlansAndRunsTheCommand) {
  auto events = clientWith({}).scriptedTurn(withToolResults({}));
  std::vector<ChatEvent> expectedStart{
      E::textDelta("I'll draft a plan, "),
      E::textDelta("then run the command "),
      E::textDelta("and verify the result."),
      E::toolCallStarted(0, "mock_call_plan_1", "update_plan"),
      E::toolCallArgumentsDelta(0, R"({"items":[{"title")"),
      E::toolCallArgumentsDelta(0, R"(:"Run the demo com)"),
      E::toolCallArgumentsDelta(0, R"(mand","status":"ac)"),
      E::toolCallArgumentsDelta(0, R"(tive"},{"title":"V)"),
      E::toolCallArgumentsDelta(0, R"(erify the demo fol)"),
      E::toolCallArgumentsDelta(0, R"(der exists","statu)"),
      E::toolCallArgumentsDelta(0, R"(s":"pending"}]})"),
      E::toolCallStarted(1, "mock_call_bash_1", "bash"),
  };
  // 12 opening events, 7 pieces of shell arguments and 3 closing events make 22. Stopping here on
  // a mismatch also protects the iterator arithmetic below, which needs at least 12 events.
  ASSERT_EQ(events.size(), expectedStart.size() + 7 + 3);
  EXPECT_EQ(std::vector<ChatEvent>(events.begin(), events.begin() + expectedStart.size()), expectedStart);

  int pieces = 0;
  std::string shellArguments = joinedArguments(events, 1, &pieces);
  EXPECT_EQ(pieces, 7);
  // With pieces of 18 characters, as in the plan above, 126 fills exactly seven, so no short or
  // empty piece may follow.
  EXPECT_EQ(shellArguments.size(), 126u);
  // Comparing parsed values leaves key order open. The closing tool call below then has to repeat
  // the streamed text character for character.
  EXPECT_EQ(JSONValue::parse(shellArguments),
            JSONValue(JSONValue::Object{
                {"command", "echo hello && mkdir demo && ls"},
                {"explanation", "Print a greeting, create the demo folder, and list the workspace."}}));
  std::vector<ChatEvent> expectedEnd{
      E::toolCalls({ToolCall{"mock_call_plan_1", "update_plan", kFirstPlan, std::nullopt},
                    ToolCall{"mock_call_bash_1", "bash", shellArguments, std::nullopt}}),
      E::usage(TokenUsage{850, 120, std::nullopt}),
      E::finished("tool_use", StopReason::toolUse()),
  };
  EXPECT_EQ(std::vector<ChatEvent>(events.end() - 3, events.end()), expectedEnd);
}

TEST(MockProvider, SecondTurnMarksThePlanDone) {
  // One message carrying two results counts once, so this is still the second turn, not the final
  // one.
  auto events = clientWith({}).scriptedTurn(withToolResults({2}));
  std::vector<ChatEvent> expected{
      E::textDelta("The command succeeded and `demo` appears in the listing — marking the plan done."),
      E::toolCallStarted(0, "mock_call_plan_2", "update_plan"),
      E::toolCallArgumentsDelta(0, R"({"items":[{"title")"),
      E::toolCallArgumentsDelta(0, R"(:"Run the demo com)"),
      E::toolCallArgumentsDelta(0, R"(mand","status":"do)"),
      E::toolCallArgumentsDelta(0, R"(ne"},{"title":"Ver)"),
      E::toolCallArgumentsDelta(0, R"(ify the demo folde)"),
      E::toolCallArgumentsDelta(0, R"(r exists","status")"),
      E::toolCallArgumentsDelta(0, R"(:"done","note":"de)"),
      E::toolCallArgumentsDelta(0, R"(mo/ present in ls )"),
      E::toolCallArgumentsDelta(0, R"(output"}]})"),
      E::toolCalls({ToolCall{"mock_call_plan_2", "update_plan", kSecondPlan, std::nullopt}}),
      E::usage(TokenUsage{1100, 90, std::nullopt}),
      E::finished("tool_use", StopReason::toolUse()),
  };
  EXPECT_EQ(events, expected);
}

// The command travels in a delta of its own, so an empty command gives an empty delta and the
// number of events stays at seven.
std::vector<ChatEvent> finalTurnFor(const std::string& command) {
  return {
      E::textDelta("Done. I ran `"),
      E::textDelta(command),
      E::textDelta("` in the workspace: "),
      E::textDelta("it printed `hello`, created the `demo/` folder, "),
      E::textDelta("and the listing confirms `demo` exists alongside MEMORY.md."),
      E::usage(TokenUsage{1300, 60, std::nullopt}),
      E::finished("end_turn", StopReason::endTurn()),
  };
}

TEST(MockProvider, FinalTurnAnswers) {
  EXPECT_EQ(clientWith({}).scriptedTurn(withToolResults({1, 1})), finalTurnFor("echo hello && mkdir demo && ls"));
}

struct TurnCase {
  const char* name;
  std::vector<std::optional<size_t>> resultCounts;  // nullopt: a message without a result list
  std::string firstText;
};

// GoogleTest finds this through argument-dependent lookup and prints the row's name in place of
// its raw bytes.
void PrintTo(const TurnCase& row, std::ostream* os) { *os << row.name; }

class MockTurnChoice : public ::testing::TestWithParam<TurnCase> {};

// The opening text differs between the three turns, so it alone shows which was chosen. The
// assertions come first because front() on an empty vector is undefined.
TEST_P(MockTurnChoice, CountsMessagesWithToolResults) {
  auto events = clientWith({}).scriptedTurn(withToolResults(GetParam().resultCounts));
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.front().as<E::TextDelta>());
  EXPECT_EQ(events.front().as<E::TextDelta>()->text, GetParam().firstText);
}

// {0, nullopt} counts as 0 and starts the script; {0, 1, nullopt} counts as 1 and marks the plan
// done. Five messages, like the two in FinalTurnAnswers, give the final answer, so the script does
// not run out. Row names become part of the test names, hence underscores instead of spaces.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, MockTurnChoice,
    ::testing::Values(TurnCase{"no_messages", {}, "I'll draft a plan, "},
                      TurnCase{"empty_result_list_does_not_count", {0, std::nullopt}, "I'll draft a plan, "},
                      TurnCase{"one_result_message", {0, 1, std::nullopt}, "The command succeeded and `demo` appears in the listing — marking the plan done."},
                      TurnCase{"five_result_messages", {1, 1, 1, 1, 1}, "Done. I ran `"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MockProvider, MockBashReplacesTheCommandEvenWhenEmpty) {
  // Set but empty differs from unset: without the variable the default command is used, while ""
  // must reach both the call's arguments and the final text.
  for (std::string command : {"sleep 30", ""}) {
    auto client = clientWith({{"VELTA_MOCK_BASH", command}});
    auto first = client.scriptedTurn(withToolResults({}));
    auto arguments = JSONValue::parse(joinedArguments(first, 1));
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments->member("command"), JSONValue(command));
    EXPECT_EQ(client.scriptedTurn(withToolResults({1, 1})), finalTurnFor(command));
  }
}

TEST(MockProvider, StreamsTheTurnAndEndsWithoutError) {
  MockProviderClient client = clientWith({});
  auto request = withToolResults({1});
  ChatStream stream = client.streamChat(request, "");
  std::vector<ChatEvent> streamed;
  while (auto event = stream.next()) streamed.push_back(*event);
  // The same client is asked again for the same request, so the turn has to follow from the
  // request and not from how many calls came before.
  EXPECT_EQ(streamed, client.scriptedTurn(request));
}

TEST(MockProvider, CompletionAndModelList) {
  MockProviderClient client = clientWith({});
  Message reply = client.complete(withToolResults({}), "", {});
  EXPECT_EQ(reply.role, Message::Role::assistant);
  EXPECT_EQ(reply.text,
            "Sub-tasks completed:\n- (mock summary)\nKey facts, paths & decisions:\n- (mock)\nOpen issues:\n- none");
  EXPECT_EQ(reply.modelID, "mock-agent-model");
  EXPECT_EQ(reply.provider, ProviderID::custom);
  EXPECT_FALSE(reply.isStreaming);
  EXPECT_FALSE(reply.toolCalls);
  // The reply text is fixed, but each of these two replies needs its own id.
  EXPECT_NE(reply.id, client.complete({}, "", {}).id);
  EXPECT_EQ(client.listModelIDs("", {}), std::vector<std::string>{"mock-agent-model"});
  EXPECT_EQ(client.providerID(), ProviderID::custom);
}

}  // namespace
}  // namespace mock_provider_test
}  // namespace velta
