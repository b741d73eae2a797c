// A vendor that quotes the key it was sent in its error: whatever the status, the call or the
// formatting, the error that leaves either client carries no part of the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "providers/anthropic/anthropic_client.h"
#include "providers/openai/openai_compatible_client.h"
#include "provider_fakes.h"
#include "support/loopback_server.h"

namespace velta {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::captureError;
using testing::drain;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::RecordingSleeper;
using testing::ScriptedResponse;

// Slashes, a plus and an equals sign: JSON and URLs write them escaped.
const std::string kKey = "sk-live/Qm+9xZ_never-shown-in-any-error=0123456789";

// The key the request carried, as the vendor would read it from its headers.
std::string sentKey(const RecordedRequest& request) {
  if (auto key = request.header("x-api-key")) return *key;
  std::string bearer = request.header("Authorization").value_or("");
  return bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer;
}

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

std::string jsonEscaped(const std::string& text) { return replaced(text, "/", "\\/"); }

struct EchoCase {
  const char* name;
  int status;
  std::string body;  // «{K}» is the key as sent, «{J}» the key with its slashes escaped
};

// The vendor's ways of quoting the key; in the stream rows «{STREAM}» is replaced per client.
const EchoCase kCases[] = {
    {"400 after Bearer", 400,
     R"({"error":{"message":"Incorrect API key provided: Bearer {K}. Find your key in the dashboard."}})"},
    {"404 quoted", 404, R"({"error":{"message":"No model for key '{K}'"}})"},
    {"422 escaped", 422, R"({"detail":"api_key=\"{J}\" is not valid here"})"},
    {"500 plain text", 500, "Internal error while handling Authorization: Bearer {K} (trace 17)"},
    {"503 cut after 300 bytes", 503, std::string(280, '.') + "Bearer {K}"},
    {"in the stream", 200, "{STREAM}"},
};

std::string streamedError(ProviderID provider) {
  if (provider == ProviderID::anthropic) {
    return "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
           "\"Key {K} has no quota left\"}}\n\n";
  }
  return "data: {\"error\":{\"message\":\"Key {K} has no quota left\",\"type\":\"server_error\"}}\n\n";
}

struct KeyEchoingVendor {
  explicit KeyEchoingVendor(const EchoCase& row, ProviderID provider) {
    server.setGate([row, provider](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
      const std::string key = sentKey(request);
      std::string body = replaced(row.body, "{STREAM}", streamedError(provider));
      body = replaced(replaced(body, "{K}", key), "{J}", jsonEscaped(key));
      if (row.status == 200) return ScriptedResponse::eventStream(body, 64);
      return ScriptedResponse::whole(row.status, body);
    });
  }
  LoopbackServer server;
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

void expectNoKey(const ProviderError& error, const std::string& where) {
  const std::string shown = error.what();
  const std::string kept = error.message().value_or("") + error.detail();
  // Not the key, nor its start, nor its escaped spelling.
  for (const std::string& piece : {kKey, kKey.substr(0, 12), jsonEscaped(kKey)}) {
    EXPECT_THAT(shown, Not(HasSubstr(piece))) << where;
    EXPECT_THAT(kept, Not(HasSubstr(piece))) << where;
  }
  EXPECT_THAT(shown, HasSubstr("[redacted]")) << where;
}

TEST(ProviderKeyEcho, NoErrorOfEitherClientCarriesTheKey) {
  for (ProviderID provider : {ProviderID::anthropic, ProviderID::openai}) {
    for (const auto& row : kCases) {
      const std::string where = std::string(providerDisplayName(provider)) + ", " + row.name;
      KeyEchoingVendor vendor(row, provider);
      std::unique_ptr<ProviderClient> client;
      if (provider == ProviderID::anthropic) {
        client = std::make_unique<AnthropicClient>(provider, vendor.server.baseURL(), vendor.service);
      } else {
        client = std::make_unique<OpenAICompatibleClient>(provider, vendor.server.baseURL(), vendor.service);
      }
      auto streamed = drain(client->streamChat(chatRequest(provider), kKey));
      ASSERT_TRUE(streamed.error) << where;
      expectNoKey(*streamed.error, where + ", streamed");
      if (row.status == 200) continue;  // a plain reply has no stream to fail in
      expectNoKey(captureError([&] { client->complete(chatRequest(provider), kKey, {}); }), where + ", complete");
      expectNoKey(captureError([&] { client->listModelIDs(kKey, {}); }), where + ", models");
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
}  // namespace velta
