#include "providers/anthropic/anthropic_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "provider_fakes.h"
#include "support/loopback_server.h"

namespace velta {
namespace anthropic_client_test {
namespace {

using namespace std::chrono_literals;
using E = ChatEvent;
using testing::LoopbackServer;
using testing::readFixture;
using testing::RecordingSleeper;
using testing::ScriptedResponse;

constexpr const char* kKey = "sk-ant-test-key";

using Outcome = testing::StreamOutcome;
using testing::drain;
using testing::captureError;

ChatRequest toolRequest() {
  ChatRequest request;
  request.model.id = "claude-test";
  request.model.provider = ProviderID::anthropic;
  request.model.capabilities.tools = true;
  request.model.pricing = ModelPricing{3.0, 15.0};
  request.messages = {Message(Message::Role::user, "List src")};
  request.tools = {{"list_dir", "Lists a folder.", R"({"type":"object"})"}};
  request.stream = false;  // streamChat sends a streamed request whatever the flag says
  return request;
}

struct Harness {
  LoopbackServer server;
  RecordingSleeper sleeper;
  StreamingService service{sharedHttpTransport(), sleeper};
  AnthropicClient client{ProviderID::anthropic, server.baseURL() + "/v1", service};
};

TEST(AnthropicClient, StreamsAToolUseTurn) {
  Harness h;
  h.server.enqueue(ScriptedResponse::eventStream(readFixture("anthropic/stream_tool_use.sse"), 37, 1ms));
  auto outcome = drain(h.client.streamChat(toolRequest(), kKey));

  ASSERT_FALSE(outcome.error) << outcome.error->what();
  const std::vector<ChatEvent> expected = {
      E::reasoningDelta("The user wants the file listed."),
      E::textDelta("Let me look at the "),
      E::textDelta("folder \xE2\x80\x94 caf\xC3\xA9 \xE2\x98\x95."),
      E::toolCallStarted(2, "toolu_01A", "list_dir"),
      E::toolCallArgumentsDelta(2, "{\"path\": \"sr"),
      E::toolCallArgumentsDelta(2, "c\"}"),
      E::toolCalls({{"toolu_01A", "list_dir", "{\"path\": \"src\"}", std::nullopt}}),
      E::usage({412, 57, std::nullopt}),
      E::finished("tool_use", StopReason::toolUse()),
  };
  EXPECT_EQ(outcome.events, expected);

  auto requests = h.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), kKey);
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("user-agent"), "VeltaAgent/1.0 (Linux)");
  EXPECT_THAT(sent.body, ::testing::StartsWith(R"({"model":"claude-test","messages":[)"));
  EXPECT_THAT(sent.body, ::testing::HasSubstr(R"("stream":true,"tools":[)"));
}

TEST(AnthropicClient, ListsModelIdsWithAGet) {
  Harness h;
  h.server.enqueue(ScriptedResponse::whole(200, readFixture("anthropic/models.json")));
  EXPECT_EQ(h.client.listModelIDs("", {}),
            (std::vector<std::string>{"claude-opus-test", "claude-haiku-test", "claude-opus-test"}));
  const auto sent = h.server.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/models?limit=100");
  EXPECT_EQ(sent.header("x-api-key"), "");  // sent as given, even empty
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("content-type"), std::nullopt);
}

TEST(AnthropicClient, RejectedKeyIsAnInvalidKeyError) {
  Harness h;
  h.server.enqueue(ScriptedResponse::whole(401, readFixture("anthropic/error_authentication.json")));
  auto outcome = drain(h.client.streamChat(toolRequest(), kKey));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, ProviderError::invalidAPIKey(ProviderID::anthropic));
  EXPECT_STREQ(outcome.error->what(), "Invalid API key for Anthropic.");
  EXPECT_TRUE(outcome.events.empty());

  h.server.enqueue(ScriptedResponse::whole(401, readFixture("anthropic/error_authentication.json")));
  auto error = captureError([&] { h.client.listModelIDs(kKey, {}); });
  EXPECT_EQ(error.kind(), ProviderError::Kind::invalidAPIKey);
  EXPECT_EQ(h.sleeper.waits().size(), 0u);
}

TEST(AnthropicClient, CompleteWaitsForRetryAfterThenReadsTheReply) {
  Harness h;
  h.server.enqueue(ScriptedResponse::whole(429, readFixture("anthropic/error_overloaded.json"), {{"Retry-After", "2"}}));
  h.server.enqueue(ScriptedResponse::whole(200, readFixture("anthropic/messages_response.json")));
  ChatRequest request = toolRequest();
  request.stream = true;
  Message reply = h.client.complete(request, kKey, {});

  EXPECT_EQ(h.sleeper.waits(), (std::vector<std::chrono::milliseconds>{2000ms}));
  auto requests = h.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/v1/messages");
  EXPECT_THAT(requests[1].body, ::testing::Not(::testing::HasSubstr("\"stream\"")));

  EXPECT_EQ(reply.role, Message::Role::assistant);
  EXPECT_EQ(reply.text, "Fixed the title.");
  EXPECT_EQ(reply.reasoning, "Short answer.");
  ASSERT_TRUE(reply.toolCalls);
  ASSERT_EQ(reply.toolCalls->size(), 1u);
  EXPECT_THAT(reply.toolCalls->at(0).id, ::testing::MatchesRegex("toolu_3_[0-9A-F]{8}"));
  EXPECT_EQ(reply.toolCalls->at(0).name, "read_file");
  EXPECT_EQ(reply.toolCalls->at(0).argumentsJSON, R"({"path":"README.md"})");
  EXPECT_EQ(reply.usage, (TokenUsage{2000, 500, std::nullopt}));
  ASSERT_TRUE(reply.estimatedCost);
  EXPECT_DOUBLE_EQ(*reply.estimatedCost, (15.0 * 500 + 3.0 * 2000) / 1e6);
  EXPECT_EQ(reply.modelID, "claude-test");
  EXPECT_EQ(reply.provider, ProviderID::anthropic);
}

TEST(AnthropicClient, CompleteReadsSparseReplies) {
  struct Row {
    const char* name;
    std::string body;
    std::string text;
    bool hasUsage;
  };
  const Row rows[] = {
      {"no content and no usage", "{}", "", false},
      {"only a tool call", R"({"content":[{"type":"tool_use","id":"t","name":"x"}],"usage":{}})", "", true},
      {"unknown block types", R"({"content":[{"type":"server_tool_use"},{"type":"text","text":"a"}]})", "a", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.server.enqueue(ScriptedResponse::whole(200, row.body));
    ChatRequest request = toolRequest();
    request.model.pricing.reset();
    Message reply = h.client.complete(request, kKey, {});
    EXPECT_EQ(reply.text, row.text);
    EXPECT_EQ(reply.reasoning, std::nullopt);
    EXPECT_EQ(reply.usage.has_value(), row.hasUsage);
    EXPECT_EQ(reply.estimatedCost, std::nullopt);
  }
}

TEST(AnthropicClient, UndecodableBodiesAreInvalidResponses) {
  struct Row {
    const char* name;
    bool models;
    std::string body;
    std::string detail;
  };
  const Row rows[] = {
      {"reply that is not JSON", false, "<html>busy</html>", "undecodable messages response"},
      {"reply with a wrongly typed key", false, R"({"content":"text"})", "undecodable messages response"},
      {"model list without data", true, R"({"models":[]})", "unrecognized /models response shape"},
      {"model entry without id", true, R"({"data":[{"name":"x"}]})", "unrecognized /models response shape"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.server.enqueue(ScriptedResponse::whole(200, row.body));
    auto error = captureError([&] {
      if (row.models) {
        h.client.listModelIDs(kKey, {});
      } else {
        h.client.complete(toolRequest(), kKey, {});
      }
    });
    EXPECT_EQ(error, ProviderError::invalidResponse(ProviderID::anthropic, row.detail));
  }
}

TEST(AnthropicClient, CutStreamFailsWithoutClosingEvents) {
  Harness h;
  std::string fixture = readFixture("anthropic/stream_tool_use.sse");
  auto response = ScriptedResponse::eventStream(fixture.substr(0, fixture.find("event: content_block_stop")), 50);
  response.ending = ScriptedResponse::Ending::cut;
  h.server.enqueue(response);
  auto outcome = drain(h.client.streamChat(toolRequest(), kKey));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind(), ProviderError::Kind::networkError);
  EXPECT_EQ(outcome.events, (std::vector<ChatEvent>{E::reasoningDelta("The user wants the file listed.")}));
}

TEST(AnthropicClient, DroppingTheStreamEndsItPromptlyAndClosesTheConnection) {
  Harness h;
  std::string fixture = readFixture("anthropic/stream_tool_use.sse");
  auto response = ScriptedResponse::eventStream(fixture.substr(0, fixture.find("event: content_block_stop")), 4096);
  response.ending = ScriptedResponse::Ending::holdOpen;
  h.server.enqueue(response);
  {
    ChatStream stream = h.client.streamChat(toolRequest(), kKey);
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, E::reasoningDelta("The user wants the file listed."));
  }  // destroying the stream stops and joins its producer
  EXPECT_TRUE(h.server.waitForClientToLeave(10s));
}

TEST(AnthropicClient, ProviderWithoutBaseURLSendsNothing) {
  LoopbackServer server;
  AnthropicClient client(ProviderID::custom);
  const auto expected = ProviderError::invalidResponse(ProviderID::custom, "no base URL");
  auto outcome = drain(client.streamChat(toolRequest(), kKey));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, expected);
  EXPECT_EQ(captureError([&] { client.complete(toolRequest(), kKey, {}); }), expected);
  EXPECT_EQ(captureError([&] { client.listModelIDs(kKey, {}); }), expected);
}

TEST(AnthropicClient, DefaultClientHasABaseURLAndSendsNothingWhenStoppedFirst) {
  // Nothing is sent: the stop is requested before the request starts.
  std::stop_source stop;
  stop.request_stop();
  auto error = captureError([&] { AnthropicClient().listModelIDs(kKey, stop.get_token()); });
  EXPECT_EQ(error.kind(), ProviderError::Kind::cancelled);
  EXPECT_EQ(AnthropicClient().providerID(), ProviderID::anthropic);
}

}  // namespace
}  // namespace anthropic_client_test
}  // namespace velta
