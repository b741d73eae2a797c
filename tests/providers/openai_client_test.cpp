/*
 * Drives the client over real HTTP against a loopback server that plays scripted replies and
 * records the requests, so the tests can check both the bytes sent and the results read back. Most
 * tests queue a reply first, then call streamChat, complete or listModelIDs, and then look at the
 * outcome and the recorded requests. Streamed turns are collected by drain into events plus an
 * optional error, while errors of the blocking calls are caught by captureError. Completions are
 * tested along two paths: a one-shot reply, and a stream gathered into a message when the model
 * requires streaming.
 */
#include "providers/openai/openai_compatible_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "provider_fakes.h"
#include "support/loopback_server.h"

namespace velta {
namespace openai_client_test {
namespace {

using namespace std::chrono_literals;
using E = ChatEvent;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::LoopbackServer;
using testing::readFixture;
using testing::RecordingSleeper;
using testing::ScriptedResponse;

// Checked in the authorization headers, and also searched for in the error text of a rejected
// request, where it must not appear.
constexpr const char* kKey = "sk-test-key";

using Outcome = testing::StreamOutcome;
using testing::drain;
using testing::captureError;

ChatRequest toolRequest(ProviderID provider, std::string modelID) {
  ChatRequest request;
  request.model.id = std::move(modelID);
  request.model.provider = provider;
  request.model.capabilities.tools = true;
  // Prices count per million tokens, input first. The fixtures report 1,000,000 input and
  // 2,000,000 output tokens, so the cost is 1 * 3.0 + 2 * 15.0 = 33.0, the value that the
  // completion tests expect. A change here must be carried over to them.
  request.model.pricing = ModelPricing{3.0, 15.0};
  request.messages = {Message(Message::Role::user, "Look around")};
  request.tools = {{"read_file", "Reads a file.", R"({"type":"object"})"}};
  request.stream = false;  // streamChat sends a streamed request whatever the flag says
  return request;
}

// The member order matters: members are built in the order of declaration, whatever the
// initializer list says. The client takes the server's address and the service, and the service
// takes the sleeper, so the client must stay last. Destruction runs in reverse, so the client goes
// before what it was built from.
struct Harness {
  explicit Harness(ProviderID provider, std::string basePath)
      : client(provider, server.baseURL() + basePath, service) {}
  LoopbackServer server;
  RecordingSleeper sleeper;
  StreamingService service{sharedHttpTransport(), sleeper};
  OpenAICompatibleClient client;
};

TEST(OpenAICompatibleClient, StreamsAToolCallTurnUnderTheBaseURL) {
  struct Row {
    const char* name;
    ProviderID provider;
    std::string basePath;
    std::string fixture;
    std::string target;
    std::vector<ChatEvent> expected;
  };
  // The two base paths show that the endpoint path is appended to whatever the base URL holds,
  // even nothing. In both turns the usage and the complete tool calls come after the deltas and
  // before the finished event, which closes the turn.
  const Row rows[] = {
      {"gemini under a path", ProviderID::gemini, "/v1beta/openai", "openai/gemini_stream_tool_call.sse",
       "/v1beta/openai/chat/completions",
       {E::textDelta("I'll read the file"), E::textDelta(" \xE2\x80\x94 caf\xC3\xA9."),
        E::toolCallStarted(0, "function-call-1", "read_file"), E::toolCallArgumentsDelta(0, R"({"path":"README.md"})"),
        E::usage({310, 21, std::nullopt}),
        E::toolCalls({{"function-call-1", "read_file", R"({"path":"README.md"})", "CiQBjz1rX3sig=="}}),
        E::finished("tool_calls", StopReason::toolUse())}},
      {"deepseek at the bare host", ProviderID::deepseek, "", "openai/deepseek_stream_tool_call.sse", "/chat/completions",
       {E::reasoningDelta("The user wants "), E::reasoningDelta("a listing."), E::textDelta("Listing it."),
        E::toolCallStarted(0, "call_00_ab12", "list_dir"), E::toolCallArgumentsDelta(0, "{\"pa"),
        E::toolCallArgumentsDelta(0, "th\": \"src\"}"), E::usage({1000000, 2000000, 6}),
        E::toolCalls({{"call_00_ab12", "list_dir", R"({"path": "src"})", std::nullopt}}),
        E::finished("tool_calls", StopReason::toolUse())}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A harness per row gives each one its own server, so the request count of 1 below is not
    // mixed with the requests of the other row.
    Harness h(row.provider, row.basePath);
    h.server.enqueue(ScriptedResponse::eventStream(readFixture(row.fixture), 61, 1ms));
    auto outcome = drain(h.client.streamChat(toolRequest(row.provider, "model-test"), kKey));

    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.events, row.expected);
    auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, row.target);
    EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("user-agent"), "VeltaAgent/1.0 (Linux)");
    // The body is compared as one string, so the order of the keys counts as well as their values.
    // It also shows that a stream asks for usage through stream_options, and that the tool's
    // schema is embedded as an object, not as quoted text.
    EXPECT_EQ(sent.body,
              R"({"model":"model-test","messages":[{"role":"user","content":"Look around"}],"stream":true,)"
              R"("tools":[{"type":"function","function":{"name":"read_file","description":"Reads a file.",)"
              R"("parameters":{"type":"object"}}}],"stream_options":{"include_usage":true}})");
  }
}

TEST(OpenAICompatibleClient, CustomBaseURLServesEveryCall) {
  // The base path ends in a slash, yet the targets below contain a single slash before
  // chat/completions and models, so the client has to join the two without doubling it.
  Harness h(ProviderID::custom, "/api/openai/");
  h.server.enqueue(ScriptedResponse::whole(200, readFixture("openai/completion.json")));
  h.server.enqueue(ScriptedResponse::whole(200, readFixture("openai/models.json")));
  ChatRequest request = toolRequest(ProviderID::custom, "local-model");
  // The reverse of the streaming test: the flag is set, but complete on a model that doesn't
  // require streaming must send a plain request. Looking for "stream without its closing quote
  // also rules out stream_options.
  request.stream = true;
  Message reply = h.client.complete(request, kKey, {});
  auto ids = h.client.listModelIDs(kKey, {});

  auto requests = h.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/openai/chat/completions");
  EXPECT_THAT(requests[0].body, StartsWith(R"({"model":"local-model","messages":)"));
  EXPECT_THAT(requests[0].body, Not(HasSubstr("\"stream")));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/api/openai/models");
  EXPECT_EQ(requests[1].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[1].body, "");

  EXPECT_EQ(ids, (std::vector<std::string>{"gemini-test-pro", "text-embedding-test"}));

  EXPECT_EQ(reply.role, Message::Role::assistant);
  EXPECT_EQ(reply.text, "Done.");
  EXPECT_EQ(reply.reasoning, "");  // given empty, kept empty
  ASSERT_TRUE(reply.toolCalls);
  ASSERT_EQ(reply.toolCalls->size(), 3u);
  EXPECT_EQ(reply.toolCalls->at(0), (ToolCall{"call_1", "read_file", R"({"path":"a"})", std::nullopt}));
  // Generated ids end in eight random hex digits, so they are matched by pattern. The number in
  // the middle is not simply the position in the list: the second call gets 4 here.
  EXPECT_THAT(reply.toolCalls->at(1).id, ::testing::MatchesRegex("call_4_[0-9A-F]{8}"));
  // An empty arguments text stays empty for this call, while the last call gets {} in its place,
  // so the two cases must not be folded into one default.
  EXPECT_EQ(reply.toolCalls->at(1).argumentsJSON, "");
  EXPECT_THAT(reply.toolCalls->at(2).id, ::testing::MatchesRegex("call_2_[0-9A-F]{8}"));
  EXPECT_EQ(reply.toolCalls->at(2).name, "");
  EXPECT_EQ(reply.toolCalls->at(2).argumentsJSON, "{}");
  EXPECT_EQ(reply.toolCalls->at(2).thoughtSignature, "sig");
  ASSERT_EQ(reply.citations.size(), 2u);
  EXPECT_EQ(reply.citations[0].title, "Doc A");
  EXPECT_EQ(reply.citations[1].url, "https://docs.example/b");
  EXPECT_EQ(reply.usage, (TokenUsage{1000000, 2000000, std::nullopt}));
  EXPECT_EQ(reply.estimatedCost, 33.0);
  // The model id and provider of the message match those of the request, and the estimated cost
  // uses that request's pricing.
  EXPECT_EQ(reply.modelID, "local-model");
  EXPECT_EQ(reply.provider, ProviderID::custom);
}

// An error object can arrive after the server has already answered 200, so the failure carries
// that status and the provider's own message. Text received before it has been delivered and stays
// in the events, but no finished event follows.
TEST(OpenAICompatibleClient, ErrorObjectInsideTheStreamFailsTheTurn) {
  Harness h(ProviderID::openai, "/v1");
  h.server.enqueue(ScriptedResponse::eventStream(readFixture("openai/stream_error.sse"), 40));
  auto outcome = drain(h.client.streamChat(toolRequest(ProviderID::openai, "gpt-test"), kKey));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, ProviderError::serverError(ProviderID::openai, 200, "Upstream model is overloaded"));
  EXPECT_EQ(outcome.events, (std::vector<ChatEvent>{E::textDelta("Partial")}));

  // The same stream behind a model that answers only through a stream fails its completion.
  h.server.enqueue(ScriptedResponse::eventStream(readFixture("openai/stream_error.sse"), 40));
  ChatRequest request = toolRequest(ProviderID::openai, "gpt-test");
  request.model.parameterSupport.requiresStreaming = true;
  // On this path the partial text is not returned: complete throws the same error that the stream
  // ended with, so callers see one kind of failure for both paths.
  auto error = captureError([&] { h.client.complete(request, kKey, {}); });
  EXPECT_EQ(error, ProviderError::serverError(ProviderID::openai, 200, "Upstream model is overloaded"));
}

TEST(OpenAICompatibleClient, TurnEndsAtDoneWithoutWaitingForTheConnection) {
  Harness h(ProviderID::deepseek, "");
  auto response = ScriptedResponse::eventStream(readFixture("openai/deepseek_stream_tool_call.sse"), 4096);
  // The server leaves the connection open after the last byte. A client that waited for the end of
  // the body instead of stopping at the [DONE] marker would hang in drain.
  response.ending = ScriptedResponse::Ending::holdOpen;
  h.server.enqueue(response);
  auto outcome = drain(h.client.streamChat(toolRequest(ProviderID::deepseek, "deepseek-test"), kKey));
  ASSERT_FALSE(outcome.error) << outcome.error->what();
  EXPECT_EQ(outcome.events.back(), E::finished("tool_calls", StopReason::toolUse()));
  // Ending the turn is not enough; the client must also let go of its connection, which the server
  // gets up to ten seconds to notice.
  EXPECT_TRUE(h.server.waitForClientToLeave(10s));
}

TEST(OpenAICompatibleClient, CompletionThroughTheStreamGathersTheTurn) {
  Harness h(ProviderID::deepseek, "");
  h.server.enqueue(ScriptedResponse::eventStream(readFixture("openai/deepseek_stream_tool_call.sse"), 512));
  ChatRequest request = toolRequest(ProviderID::deepseek, "deepseek-test");
  // This switch makes complete send a streamed request and build the message from its events. The
  // two reasoning pieces, "The user wants " and "a listing.", are joined as they are, with no
  // separator added.
  request.model.parameterSupport.requiresStreaming = true;
  Message reply = h.client.complete(request, kKey, {});

  EXPECT_THAT(h.server.requests().at(0).body, HasSubstr(R"("stream":true)"));
  EXPECT_EQ(reply.text, "Listing it.");
  EXPECT_EQ(reply.reasoning, "The user wants a listing.");
  EXPECT_EQ(reply.toolCalls, (std::vector<ToolCall>{{"call_00_ab12", "list_dir", R"({"path": "src"})", std::nullopt}}));
  EXPECT_EQ(reply.usage, (TokenUsage{1000000, 2000000, 6}));
  EXPECT_EQ(reply.estimatedCost, 33.0);
  EXPECT_TRUE(reply.citations.empty());

  // A stream with nothing but the end marker is a valid, empty turn, not an error. The text is
  // then an empty string, while reasoning, tool calls and usage are absent. Without usage there is
  // no cost either, although the model has prices.
  h.server.enqueue(ScriptedResponse::eventStream("data: [DONE]\n\n", 64));
  Message empty = h.client.complete(request, kKey, {});
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.reasoning, std::nullopt);
  EXPECT_EQ(empty.toolCalls, std::nullopt);
  EXPECT_EQ(empty.usage, std::nullopt);
  EXPECT_EQ(empty.estimatedCost, std::nullopt);
}

// Each body is served with status 200, so the failure must come from reading the body and not from
// the HTTP status. The expected detail texts are compared exactly, including the path to a
// mistyped key, so rewording a message in the client breaks these rows.
TEST(OpenAICompatibleClient, UnusableRepliesAreInvalidResponses) {
  struct Row {
    const char* name;
    bool models;
    std::string body;
    std::string detail;
  };
  // An error object in a one-shot reply is reported as a missing message, unlike the same object
  // inside a stream, which becomes a server error with its text.
  const Row rows[] = {
      {"reply that is not JSON", false, "<html>busy</html>", "decode failed: the data is not valid JSON"},
      {"reply with a mistyped key", false, R"({"choices":[{"finish_reason":1}]})",
       "decode failed: choices[0].finish_reason: expected a string"},
      {"no choices", false, R"({"choices":[]})", "response contained no message"},
      {"error object", false, R"({"error":{"message":"x"}})", "response contained no message"},
      {"choice without message or delta", false, R"({"choices":[{"text":"t"}]})", "response contained no message"},
      {"model list under another key", true, R"({"models":[{"id":"a"}]})", "unrecognized /models response shape"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h(ProviderID::mistral, "/v1");
    h.server.enqueue(ScriptedResponse::whole(200, row.body));
    auto error = captureError([&] {
      if (row.models) {
        h.client.listModelIDs(kKey, {});
      } else {
        h.client.complete(toolRequest(ProviderID::mistral, "m"), kKey, {});
      }
    });
    EXPECT_EQ(error, ProviderError::invalidResponse(ProviderID::mistral, row.detail));
  }
}

TEST(OpenAICompatibleClient, OneShotReplyReadFromADelta) {
  Harness h(ProviderID::xai, "/v1");
  // The choice has no message, so the reply is read from the delta, and the text beside it fills
  // in for the missing content. That text counts only as a supplement: a choice with text alone is
  // rejected in the table of unusable replies.
  h.server.enqueue(ScriptedResponse::whole(200, R"({"choices":[{"delta":{"reasoning":"r"},"text":"plain"}]})"));
  ChatRequest request = toolRequest(ProviderID::xai, "grok-test");
  Message reply = h.client.complete(request, kKey, {});
  EXPECT_EQ(reply.text, "plain");
  EXPECT_EQ(reply.reasoning, "r");
  EXPECT_EQ(reply.toolCalls, std::nullopt);
  EXPECT_EQ(reply.usage, std::nullopt);
  EXPECT_EQ(reply.estimatedCost, std::nullopt);
}

// A 401 reply is turned into an invalid-key error before any event is produced. Consumers
// therefore can't rely on a finished event to learn that a stream is over; they must handle the
// error too.
TEST(OpenAICompatibleClient, RejectedKeyEndsTheStreamWithoutClosingEvents) {
  Harness h(ProviderID::kimi, "/v1");
  h.server.enqueue(ScriptedResponse::whole(401, readFixture("openai/error_invalid_key.json")));
  auto outcome = drain(h.client.streamChat(toolRequest(ProviderID::kimi, "kimi-test"), kKey));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, ProviderError::invalidAPIKey(ProviderID::kimi));
  EXPECT_TRUE(outcome.events.empty());
  EXPECT_THAT(outcome.error->what(), Not(HasSubstr(kKey)));
}

TEST(OpenAICompatibleClient, ProviderWithoutBaseURLSendsNothing) {
  const auto expected = ProviderError::invalidResponse(ProviderID::custom, "no base URL configured");
  // An absent override and an empty one must behave alike for this provider. The streaming call
  // reports the problem through the stream's outcome, whereas the two blocking calls throw it.
  for (const auto& override : {std::optional<std::string>(), std::optional<std::string>("")}) {
    OpenAICompatibleClient client(ProviderID::custom, override);
    auto outcome = drain(client.streamChat(toolRequest(ProviderID::custom, "m"), kKey));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, expected);
    EXPECT_EQ(captureError([&] { client.complete(toolRequest(ProviderID::custom, "m"), kKey, {}); }), expected);
    EXPECT_EQ(captureError([&] { client.listModelIDs(kKey, {}); }), expected);
  }
}

TEST(OpenAICompatibleClient, BodyThatCannotBeWrittenFailsBeforeSending) {
  Harness h(ProviderID::together, "/v1");
  ChatRequest request = toolRequest(ProviderID::together, "m");
  request.model.parameterSupport.temperature = true;
  // JSON has no way to write infinity, so the body can't be encoded. The support flag above is set
  // so that the temperature is really put into the body; the empty request list at the end proves
  // that the failure came before anything was sent.
  request.parameters.temperature = std::numeric_limits<double>::infinity();
  auto outcome = drain(h.client.streamChat(request, kKey));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind(), ProviderError::Kind::networkError);
  EXPECT_EQ(captureError([&] { h.client.complete(request, kKey, {}); }).kind(), ProviderError::Kind::networkError);
  EXPECT_TRUE(h.server.requests().empty());
}

}  // namespace
}  // namespace openai_client_test
}  // namespace velta
