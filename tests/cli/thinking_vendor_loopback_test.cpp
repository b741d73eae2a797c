// Agent runs with the real chat-completions client against a loopback vendor that checks the
// history the way DeepSeek's and Kimi's thinking models do: an assistant tool-call message sent
// back without its "reasoning_content" is refused with 400.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "exec/execution_service.h"
#include "model/json_coding.h"
#include "model/persistence.h"
#include "providers/openai/openai_compatible_client.h"
#include "providers/provider_fakes.h"
#include "runtime/agent_loop.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "tools/scripted_approvals.h"
#include "tools/tool_registry.h"
#include "workspace/workspace_manager.h"

namespace velta {
namespace thinking_vendor_loopback_test {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::readFixture;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

// Serves as the server's gate: a response returned here refuses the request, and nullopt lets it
// go on to the scripted responses.
std::optional<ScriptedResponse> refuseMissingReasoning(const RecordedRequest& request) {
  // Parsing with exceptions turned off gives a discarded value for malformed text. That value is
  // not an object, so the request is answered with 400 and nothing is thrown.
  Json body = Json::parse(request.body, nullptr, false);
  // On this non-const object, operator[] adds a null entry when "messages" is missing, so the
  // array check covers a missing list too.
  if (!body.is_object() || !body["messages"].is_array()) {
    return ScriptedResponse::whole(400, R"({"error":{"message":"malformed body"}})");
  }
  const Json& messages = body["messages"];
  for (size_t i = 0; i < messages.size(); ++i) {
    const Json& message = messages[i];
    bool toolCallTurn = message.value("role", "") == "assistant" && message.contains("tool_calls");
    // An empty string is accepted; a missing or null field is not. The row without reasoning in
    // the test below relies on this difference.
    if (toolCallTurn && !(message.contains("reasoning_content") && message["reasoning_content"].is_string())) {
      return ScriptedResponse::whole(
          400, R"({"error":{"message":"thinking is enabled but reasoning_content is missing in assistant tool call )"
               R"(message at index )" +
                   std::to_string(i) + R"(","type":"invalid_request_error"}})");
    }
  }
  return std::nullopt;
}

// The "reasoning_content" of the first assistant tool-call message of a request body, if any.
std::optional<Json> sentReasoning(const std::string& body) {
  // Throws on malformed text, and at() throws when "messages" is missing, so a broken request
  // fails the test instead of looking like absent reasoning.
  const Json parsed = Json::parse(body);
  for (const Json& message : parsed.at("messages")) {
    if (message.contains("tool_calls")) {
      if (!message.contains("reasoning_content")) return std::nullopt;
      // Returned as raw JSON, so a null or an empty string stays distinct from nullopt, which
      // means that the field is absent.
      return message["reasoning_content"];
    }
  }
  return std::nullopt;
}

// The service is given the sleeper, so the sleeper is declared before it: members are built in
// this order and destroyed in reverse.
struct ThinkingVendorRun {
  LoopbackServer server;
  testing::RecordingSleeper sleeper;  // any retry wait passes at once
  StreamingService service{sharedHttpTransport(), sleeper};
  std::filesystem::path root = testing::makeTempFolder("workspace");

  // Runs one task with a tool-capable model of `provider` against the server; the outcome of
  // its runFinished, or a failure when none came within 60 s.
  AgentRunOutcome run(ProviderID provider) {
    std::filesystem::create_directories(root / "src");
    testing::writeFile(root / "src" / "a.txt", "a");
    AIModel model;
    model.id = "thinking-test";
    model.provider = provider;
    model.capabilities.tools = true;
    // Well above the three million tokens that one fixture reports.
    model.contextWindow = 10'000'000;
    auto executor = std::make_shared<ExecutionService>(ExecutionConfiguration{20.0, 1.0, 200'000});
    auto policy = std::make_shared<PolicyEngine>(SafetyMode::autonomous, std::make_shared<testing::ScriptedApprovals>(),
                                                 PersistenceService(testing::makeTempFolder("data")));
    AgentConfiguration configuration = AgentConfiguration::Default();
    configuration.loopGuard.tokenBudget = 100'000'000;  // one fixture reports three million tokens
    AgentLoop::Services services;
    services.sleeper = &sleeper;
    AgentLoop loop(model, std::make_shared<OpenAICompatibleClient>(provider, server.baseURL(), service), "sk-test",
                   ToolRegistry::standard(executor), policy, std::make_shared<AuditLog>(AuditLog::fileIn(root)),
                   WorkspaceManager::adopt(root), configuration, services);

    AgentEventStream events = loop.run("What is in src?");
    std::stop_source timeout;
    // Ends a run that hangs: after 600 waits of 100 ms, 60 s in all, it asks the event reader to
    // stop. When run() returns earlier, the jthread's destructor requests a stop and joins, which
    // the loop notices within about one wait. It is declared after `timeout`, so it has ended
    // before the object it refers to goes away.
    std::jthread watchdog([&timeout](std::stop_token done) {
      for (int waited = 0; waited < 600 && !done.stop_requested(); ++waited) std::this_thread::sleep_for(100ms);
      if (!done.stop_requested()) timeout.request_stop();
    });
    while (auto event = events->next(timeout.get_token())) {
      if (const auto* finished = event->as<AgentEvent::RunFinished>()) return finished->outcome;
    }
    // Reached when the stream ends without a RunFinished event, be it by itself or through the
    // watchdog.
    return AgentRunOutcome::failed("the run did not finish");
  }
};

TEST(ThinkingVendorLoopback, ToolCallTurnGoesBackWithItsReasoning) {
  struct Row {
    const char* name;
    ProviderID provider;
    std::string firstTurn;
    Json reasoning;  // as the second request must carry it
  };
  // The third row's reply carries no reasoning, yet the request must hold an empty string and not
  // leave the field out, since the gate would refuse that.
  const Row rows[] = {
      {"deepseek", ProviderID::deepseek, "openai/deepseek_stream_tool_call.sse", "The user wants a listing."},
      {"kimi", ProviderID::kimi, "openai/kimi_stream_tool_call.sse", "List src before answering."},
      {"deepseek without reasoning", ProviderID::deepseek, "openai/stream_tool_call_no_reasoning.sse", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so its requests are counted from zero.
    ThinkingVendorRun vendor;
    vendor.server.setGate(refuseMissingReasoning);
    // The replies are queued in the order of the turns: first the tool call, then the answer once
    // the tool's result has been sent.
    vendor.server.enqueue(ScriptedResponse::eventStream(readFixture(row.firstTurn), 97));
    vendor.server.enqueue(ScriptedResponse::eventStream(readFixture("openai/stream_answer.sse"), 97));

    EXPECT_EQ(vendor.run(row.provider), AgentRunOutcome::completed("src holds a.txt."));
    auto requests = vendor.server.requests();
    // Has to stop the test on a wrong count, because requests[1] is read next.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(sentReasoning(requests[1].body), row.reasoning);
    // Searches the raw text, so it also relies on "content" being written directly after "role"
    // without blanks.
    EXPECT_THAT(requests[1].body, HasSubstr(R"("role":"tool","content":")"));
  }
}

TEST(ThinkingVendorLoopback, TheVendorRefusesAHistoryWithoutTheReasoning) {
  // The same strict vendor behind a provider that never sends the reasoning back.
  ThinkingVendorRun vendor;
  vendor.server.setGate(refuseMissingReasoning);
  vendor.server.enqueue(ScriptedResponse::eventStream(readFixture("openai/deepseek_stream_tool_call.sse"), 97));
  // Queued although it should not be reached: if the gate let the second request pass, the run
  // would complete and the check for a failed outcome would catch it.
  vendor.server.enqueue(ScriptedResponse::eventStream(readFixture("openai/stream_answer.sse"), 97));

  AgentRunOutcome outcome = vendor.run(ProviderID::custom);
  EXPECT_EQ(outcome.kind, AgentRunOutcome::Kind::failed);
  // The index counts from zero in the sent messages, so two messages come before the tool-call
  // turn.
  EXPECT_THAT(outcome.text, HasSubstr("reasoning_content is missing in assistant tool call message at index 2"));
  auto requests = vendor.server.requests();
  ASSERT_EQ(requests.size(), 2u);  // a refused request is not retried
  EXPECT_EQ(sentReasoning(requests[1].body), std::nullopt);
}

}  // namespace
}  // namespace thinking_vendor_loopback_test
}  // namespace velta
