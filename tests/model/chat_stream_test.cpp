// The streamed-turn handle and the key test, exercised through a fake client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "model/provider_client.h"
#include "model/provider_error.h"

namespace velta {
namespace chat_stream_test {
namespace {

using namespace std::chrono_literals;

// Streams whatever its producer does; counts and records the calls it gets.
class FakeClient final : public ProviderClient {
 public:
  ProviderID provider = ProviderID::openai;
  // The default returns at once without pushing, which gives a stream that ends with no events.
  ChatStream::Producer producer = [](std::stop_token, Channel<ChatEvent>&) {};
  std::vector<std::string> models;
  std::optional<ProviderError> failure;  // thrown by complete() and listModelIDs()
  // Mutable because the overrides that update these records are const.
  mutable int listCalls = 0;
  mutable std::vector<ChatRequest> completions;

  ProviderID providerID() const override { return provider; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override { return ChatStream::start(producer); }
  Message complete(const ChatRequest& request, const std::string&, std::stop_token) const override {
    // Recorded before the failure check, so a call that throws still shows up in completions.
    completions.push_back(request);
    if (failure) throw *failure;
    return Message(Message::Role::assistant, "whatever");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override {
    ++listCalls;
    if (failure) throw *failure;
    return models;
  }
};

// Reads until next() gives an empty optional, so it returns only once the producer is done. A
// producer's error would leave through next() and lose the events gathered so far. The stream is
// taken by reference so that the caller can go on asking it.
std::vector<ChatEvent> drain(ChatStream& stream) {
  std::vector<ChatEvent> events;
  while (auto event = stream.next()) events.push_back(*event);
  return events;
}

TEST(ChatStream, DeliversEventsInOrderThenEnds) {
  FakeClient client;
  client.producer = [](std::stop_token, Channel<ChatEvent>& events) {
    events.push(ChatEvent::textDelta("Hel"));
    events.push(ChatEvent::textDelta("lo"));
    events.push(ChatEvent::toolCallStarted(0, "c1", "bash"));
    events.push(ChatEvent::finished("stop", StopReason::endTurn()));
  };
  ChatStream stream = client.streamChat({}, "key");
  auto events = drain(stream);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], ChatEvent::textDelta("lo"));
  ASSERT_NE(events[2].as<ChatEvent::ToolCallStarted>(), nullptr);
  EXPECT_EQ(events[2].as<ChatEvent::ToolCallStarted>()->name, "bash");
  // as<T>() gives null for an event of another kind instead of throwing.
  EXPECT_EQ(events[3].as<ChatEvent::TextDelta>(), nullptr);
  // drain has already met the end once; asking again must repeat it, not block.
  EXPECT_EQ(stream.next(), std::nullopt);
}

// A ProviderError must reach the consumer unchanged, including its 3.0, while any other exception
// becomes a network error carrying its what() text.
TEST(ChatStream, ErrorsArriveAfterTheEventsBeforeThemAsProviderErrors) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    ProviderError expected;
  };
  const Case cases[] = {
      {"provider error", [] { throw ProviderError::rateLimited(ProviderID::xai, 3.0); },
       ProviderError::rateLimited(ProviderID::xai, 3.0)},
      {"other exception", [] { throw std::runtime_error("socket closed"); },
       ProviderError::networkError("socket closed")},
  };
  for (const auto& c : cases) {
    // The row is captured by reference and used by the producer. That holds because the stream
    // dies at the end of each pass, before the table does.
    ChatStream stream = ChatStream::start([&c](std::stop_token, Channel<ChatEvent>& events) {
      events.push(ChatEvent::reasoningDelta("hmm"));
      c.fail();
    });
    EXPECT_EQ(stream.next(), ChatEvent::reasoningDelta("hmm")) << c.name;
    try {
      // The error surfaces in the consumer's own call, so ADD_FAILURE is reached only when next()
      // returns normally.
      stream.next();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ProviderError& e) {
      EXPECT_EQ(e, c.expected) << c.name;
    }
    // The error is delivered once; after it the stream counts as ended.
    EXPECT_EQ(stream.next(), std::nullopt) << c.name;
  }
}

TEST(ChatStream, DestroyingTheHandleStopsAndJoinsTheProducer) {
  // The flag and the promise are declared outside the inner block because the producer refers to
  // them until the handle's destructor has joined it.
  std::atomic<bool> returnedOnStop = false;
  std::promise<void> started;
  {
    ChatStream stream = ChatStream::start([&](std::stop_token stop, Channel<ChatEvent>& events) {
      events.push(ChatEvent::textDelta("first"));
      started.set_value();
      // An endless producer: only a stop request ends it.
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      returnedOnStop = true;
    });
    // Makes sure the producer is really running before the handle goes away. Its event was pushed
    // before the promise was set, so next() finds it waiting.
    started.get_future().wait();
    EXPECT_EQ(stream.next(), ChatEvent::textDelta("first"));
  }  // destructor: stop, then join
  // Read without any wait: a destructor that asked for the stop but did not join could leave the
  // producer asleep in its loop and the flag still false.
  EXPECT_TRUE(returnedOnStop);
}

// This producer never pushes, so without the cancel the consumer would wait forever. Cancelling is
// a normal end: next() returns empty and does not throw.
TEST(ChatStream, CancelEndsTheStreamForTheConsumer) {
  ChatStream stream = ChatStream::start([](std::stop_token stop, Channel<ChatEvent>&) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  stream.cancel();
  EXPECT_EQ(stream.next(), std::nullopt);
}

// testKey has two routes: listing the models for most providers, and one tiny chat request for
// Perplexity, which needs a model from the caller.
TEST(ProviderClient, TestKeyUsesTheModelListExceptForPerplexity) {
  FakeClient client;
  EXPECT_GE(client.testKey("k", std::nullopt, {}), 0.0);  // an empty list passes
  EXPECT_EQ(client.listCalls, 1);
  EXPECT_TRUE(client.completions.empty());

  // A failed listing must pass through to the caller, not turn into a result.
  client.failure = ProviderError::invalidAPIKey(ProviderID::openai);
  EXPECT_THROW(client.testKey("k", std::nullopt, {}), ProviderError);

  FakeClient perplexity;
  perplexity.provider = ProviderID::perplexity;
  try {
    // With no model there is nothing to ask, so the call fails before any request and does not
    // fall back to the list.
    perplexity.testKey("k", std::nullopt, {});
    ADD_FAILURE() << "expected noModelAvailable";
  } catch (const ProviderError& e) {
    EXPECT_EQ(e, ProviderError::noModelAvailable(ProviderID::perplexity));
  }
  EXPECT_TRUE(perplexity.completions.empty());  // nothing was sent

  AIModel sonar;
  sonar.id = "sonar";
  sonar.provider = ProviderID::perplexity;
  // The fake answers "whatever" and not "OK", yet the call passes: a reply is enough, its text is
  // not judged.
  perplexity.testKey("k", sonar, {});
  // Covers both calls on this client, the refused one and the one that succeeded.
  EXPECT_EQ(perplexity.listCalls, 0);
  ASSERT_EQ(perplexity.completions.size(), 1u);
  const ChatRequest& request = perplexity.completions[0];
  EXPECT_EQ(request.model, sonar);
  EXPECT_EQ(request.systemPrompt, std::nullopt);
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].role, Message::Role::user);
  EXPECT_EQ(request.messages[0].text, "Reply with exactly: OK");
  ChatParameters expected;
  expected.maxTokens = 16;
  // Compares the whole set, so any parameter set besides the limit of 16 would fail too.
  EXPECT_EQ(request.parameters, expected);
  EXPECT_FALSE(request.stream);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.toolChoice, ToolChoice::automatic());
}

}  // namespace
}  // namespace chat_stream_test
}  // namespace velta
