// A vendor that quotes the key it was sent in its error: whatever the status, the call or the
// formatting, the error that leaves either client carries no part of the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "providers/anthropic/anthropic_client.h"
#include "providers/openai/openai_compatible_client.h"
#include "provider_fakes.h"
#include "support/key_echo_vendor.h"

namespace velta {
namespace key_echo_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::captureError;
using testing::drain;
using testing::KeyEchoingVendor;
using testing::KeyEchoRow;
using testing::keySpellings;
using testing::RecordingSleeper;

// Slashes, a plus and an equals sign: JSON and URLs write them escaped.
const std::string kKey = "sk-live/Qm+9xZ_never-shown-in-any-error=0123456789";

// The vendor's ways of quoting the key (marks as in key_echo_vendor.h); a stream row's body is
// the message of the client's own error event.
const KeyEchoRow kCases[] = {
    {"400 after Bearer", 400,
     R"({"error":{"message":"Incorrect API key provided: Bearer {K}. Find your key in the dashboard."}})"},
    {"404 quoted", 404, R"({"error":{"message":"No model for key '{K}'"}})"},
    {"422 escaped", 422, R"({"detail":"api_key=\"{J}\" is not valid here"})"},
    {"500 plain text", 500, "Internal error while handling Authorization: Bearer {K} (trace 17)"},
    {"503 cut after 300 bytes", 503, std::string(276, '.') + "Bearer {K}"},
    {"400 percent-encoded in lower case", 400, R"({"error":{"message":"GET /v1/models?key={P} refused"}})"},
    {"404 cut short in mid-text", 404, R"({"error":{"message":"key {C}... is not allowed to use this model"}})"},
    {"422 a part of it", 422, R"({"msg":"key sk-…{M}… expired, and …{E} too"})"},
    {"500 base64", 500, "Basic {B} refused; bearer {U} unknown"},
    {"in the stream", 200, "Key {K} has no quota left"},
    {"in the stream, base64 and cut short", 200, "token {U} of key {C}"},
};

std::string streamedError(ProviderID provider, const std::string& message) {
  if (provider == ProviderID::anthropic) {
    return "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
           "\"" + message + "\"}}\n\n";
  }
  return "data: {\"error\":{\"message\":\"" + message + "\",\"type\":\"server_error\"}}\n\n";
}

KeyEchoRow forClient(KeyEchoRow row, ProviderID provider) {
  if (row.status == 200) row.body = streamedError(provider, row.body);
  return row;
}

// A key of the shape each provider issues (made up, of the right length and alphabet), the
// custom one with the characters that JSON, URLs and base64 treat apart.
const std::pair<ProviderID, std::string> kProviderKeys[] = {
    {ProviderID::anthropic, "sk-ant-api03-Zq3vK8mW1xR7tY2uI9oP4aS6dF0gH5jLzX8cV1bN3mQ5wE7rT9yU2iO4pA6sD8fG0hJ2kL4Zx-"
                            "Cv7bN9mQ1wE3rT5yU7iO9pA1sD3fG5hJ7kL9zX1cV3bN5mQ7wE9rT1yU3iQAA"},
    {ProviderID::openai, "sk-proj-Qm9xZ2vB7nK4wR8tY1uI6oP3aS5dF0gH2jL7zX4cV9bN1mQ8wE3rT6yU0iO5pA2sD7fG4hJ9kL1zX6cV3bN8mQ0w"
                         "E5rT2yU7iO4pA9sD1fG6hJ3kL8zX5cV0bN7mQ2wE9rT4yU1iO6pA3sD8fG5hJ0kL7zX2cV9bNT3BlbkFJ"},
    {ProviderID::xai, "xai-Pq8wE2rT6yU0iO4pA8sD2fG6hJ0kL4zX8cV2bN6mQ0wE4rT8yU2iO6pA0sD4fG8hJ2kL6zX0cV4bN8mQ2wE6rT0yU4i"},
    {ProviderID::mistral, "Mx7vQ2wE9rT4yU1iO6pA3sD8fG5hJ0kL"},
    {ProviderID::gemini, "AIzaSyB7vQ2wE9rT4yU1iO6pA3sD8fG5hJ0kL7z"},
    {ProviderID::qwen, "sk-0f3a9c2e7b1d4f6a8c0e2b4d6f8a1c3e"},
    {ProviderID::deepseek, "sk-7c1e5a9d3b7f1c5e9a3d7b1f5c9e3a7d"},
    {ProviderID::kimi, "sk-Kq4wE8rT2yU6iO0pA4sD8fG2hJ6kL0zX4cV8bN2mQ6wE0rT4yU8iO2p"},
    {ProviderID::perplexity, "pplx-Pq2wE6rT0yU4iO8pA2sD6fG0hJ4kL8zX2cV6bN0mQ4wE8rT2yU6iO0p"},
    {ProviderID::together, "tgp_v1_Tq3wE7rT1yU5iO9pA3sD7fG1hJ5kL9zX3cV7bN1mQ5wE9rT3yU7i"},
    {ProviderID::deepinfra, "Dq5wE9rT3yU7iO1pA5sD9fG3hJ7kL1zX"},
    {ProviderID::cerebras, "csk-Cq6wE0rT4yU8iO2pA6sD0fG4hJ8kL2zX6cV0bN4mQ8wE2rT6yU0iO4p"},
    {ProviderID::custom, "gsk_Gq1wE5/rT9yU3+iO7pA1sD5=fG9hJ3kL7zX1cV5bN9mQ3wE7rT1yU5iO9pA3"},
};

// The vendor and a streaming service whose retries wait for nothing.
struct EchoingService {
  EchoingService(const KeyEchoRow& row, ProviderID provider) : vendor(forClient(row, provider)) {}
  KeyEchoingVendor vendor;
  RecordingSleeper sleeper;  // retries of a server error pass at once
  StreamingService service{sharedHttpTransport(), sleeper};
};

ChatRequest chatRequest(ProviderID provider) {
  ChatRequest request;
  request.model.id = "echo-test";
  request.model.provider = provider;
  request.messages = {Message(Message::Role::user, "Hello")};
  return request;
}

void expectNoKey(const ProviderError& error, const std::string& where, const std::string& key = kKey) {
  const std::string shown = error.what();
  const std::string kept = error.message().value_or("") + error.detail();
  // Not the key in any of its spellings, nor a part of it.
  for (const std::string& piece : keySpellings(key)) {
    EXPECT_THAT(shown, Not(HasSubstr(piece))) << where;
    EXPECT_THAT(kept, Not(HasSubstr(piece))) << where;
  }
  EXPECT_THAT(shown, HasSubstr("[redacted]")) << where;
}

// Every provider's client (Anthropic's own, the chat-completions one for all others), with a key
// of that provider's shape, in every spelling, on every call: streamed turns, one-shot
// completions (compaction, titles) and model lists (key tests, live lists).
TEST(ProviderKeyEcho, NoErrorOfAnyProviderCarriesItsKey) {
  for (const auto& [provider, key] : kProviderKeys) {
    for (const auto& row : kCases) {
      const std::string where = std::string(providerDisplayName(provider)) + ", " + row.name;
      EchoingService echo(row, provider);
      std::unique_ptr<ProviderClient> client;
      if (provider == ProviderID::anthropic) {
        client = std::make_unique<AnthropicClient>(provider, echo.vendor.baseURL(), echo.service);
      } else {
        client = std::make_unique<OpenAICompatibleClient>(provider, echo.vendor.baseURL(), echo.service);
      }
      auto streamed = drain(client->streamChat(chatRequest(provider), key));
      ASSERT_TRUE(streamed.error) << where;
      expectNoKey(*streamed.error, where + ", streamed", key);
      if (row.status == 200) continue;  // a plain reply has no stream to fail in
      expectNoKey(captureError([&] { client->complete(chatRequest(provider), key, {}); }), where + ", complete", key);
      expectNoKey(captureError([&] { client->listModelIDs(key, {}); }), where + ", models", key);
    }
  }
}

TEST(ProviderKeyEcho, TheRestOfTheMessageStays) {
  const auto error = ProviderError::badRequest(ProviderID::openai, "Incorrect API key provided: Bearer " + kKey + ".")
                         .redacting(kKey);
  EXPECT_EQ(error, ProviderError::badRequest(ProviderID::openai, std::string("Incorrect API key provided: Bearer [redacted].")));
  // Without a key there is nothing to take out; a message that never held it is unchanged.
  const auto plain = ProviderError::serverError(ProviderID::openai, 500, std::string("overloaded"));
  EXPECT_EQ(plain.redacting(kKey), plain);
  EXPECT_EQ(plain.redacting(""), plain);
}

}  // namespace
}  // namespace key_echo_test
}  // namespace velta
