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

// The vendor's ways of quoting the key; the stream row's body is the client's own error event.
const KeyEchoRow kCases[] = {
    {"400 after Bearer", 400,
     R"({"error":{"message":"Incorrect API key provided: Bearer {K}. Find your key in the dashboard."}})"},
    {"404 quoted", 404, R"({"error":{"message":"No model for key '{K}'"}})"},
    {"422 escaped", 422, R"({"detail":"api_key=\"{J}\" is not valid here"})"},
    {"500 plain text", 500, "Internal error while handling Authorization: Bearer {K} (trace 17)"},
    {"503 cut after 300 bytes", 503, std::string(280, '.') + "Bearer {K}"},
    {"in the stream", 200, ""},
};

std::string streamedError(ProviderID provider) {
  if (provider == ProviderID::anthropic) {
    return "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
           "\"Key {K} has no quota left\"}}\n\n";
  }
  return "data: {\"error\":{\"message\":\"Key {K} has no quota left\",\"type\":\"server_error\"}}\n\n";
}

KeyEchoRow forClient(KeyEchoRow row, ProviderID provider) {
  if (row.status == 200) row.body = streamedError(provider);
  return row;
}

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

void expectNoKey(const ProviderError& error, const std::string& where) {
  const std::string shown = error.what();
  const std::string kept = error.message().value_or("") + error.detail();
  // Not the key, nor its start, nor its escaped spelling.
  for (const std::string& piece : keySpellings(kKey)) {
    EXPECT_THAT(shown, Not(HasSubstr(piece))) << where;
    EXPECT_THAT(kept, Not(HasSubstr(piece))) << where;
  }
  EXPECT_THAT(shown, HasSubstr("[redacted]")) << where;
}

TEST(ProviderKeyEcho, NoErrorOfEitherClientCarriesTheKey) {
  for (ProviderID provider : {ProviderID::anthropic, ProviderID::openai}) {
    for (const auto& row : kCases) {
      const std::string where = std::string(providerDisplayName(provider)) + ", " + row.name;
      EchoingService echo(row, provider);
      std::unique_ptr<ProviderClient> client;
      if (provider == ProviderID::anthropic) {
        client = std::make_unique<AnthropicClient>(provider, echo.vendor.baseURL(), echo.service);
      } else {
        client = std::make_unique<OpenAICompatibleClient>(provider, echo.vendor.baseURL(), echo.service);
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
