// Provider errors: their user-facing texts, the HTTP status mapping and the body message.
#include "model/provider_error.h"

#include <gtest/gtest.h>

#include <limits>

namespace velta {
namespace provider_error_test {
namespace {

TEST(ProviderError, Texts) {
  using P = ProviderID;
  // Neither NaN nor 1e300 can be shown as a sensible count of seconds, so both must give the same
  // text as a missing waiting time.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Waiting times round to the nearest second with halves going up: 2.5 gives 3 and 1.5 gives 2,
  // where rounding halves to even would give 2 for both. An empty message still gets its colon,
  // while an absent one ends the sentence without it.
  const std::pair<ProviderError, const char*> cases[] = {
      {ProviderError::invalidAPIKey(P::openai), "Invalid API key for OpenAI."},
      {ProviderError::rateLimited(P::anthropic), "Anthropic rate limited — please retry shortly."},
      {ProviderError::rateLimited(P::anthropic, 2.5), "Anthropic rate limited — retry in 3s."},
      {ProviderError::rateLimited(P::anthropic, 1.5), "Anthropic rate limited — retry in 2s."},
      {ProviderError::rateLimited(P::anthropic, 0.4), "Anthropic rate limited — retry in 0s."},
      {ProviderError::rateLimited(P::anthropic, nan), "Anthropic rate limited — please retry shortly."},
      {ProviderError::rateLimited(P::anthropic, 1e300), "Anthropic rate limited — please retry shortly."},
      {ProviderError::serverError(P::gemini, 502, std::nullopt), "Google Gemini server error (502)."},
      {ProviderError::serverError(P::gemini, 500, "overloaded"), "Google Gemini server error (500): overloaded."},
      {ProviderError::badRequest(P::mistral, ""), "Mistral rejected the request: ."},
      {ProviderError::badRequest(P::mistral, std::nullopt), "Mistral rejected the request."},
      {ProviderError::networkError("Could not resolve host"), "Network error: Could not resolve host"},
      {ProviderError::invalidResponse(P::xai, "not an HTTP response"), "Unexpected response from xAI: not an HTTP response"},
      {ProviderError::missingAPIKey(P::deepseek),
       "No API key configured for DeepSeek. Add one in Settings → Providers & Keys."},
      {ProviderError::noModelAvailable(P::perplexity), "No model available for Perplexity."},
      {ProviderError::cancelled(), "Generation stopped."},
  };
  // what() is a C string, so the characters must be compared; EXPECT_EQ on two char pointers would
  // compare addresses.
  for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
  // A cancelled run and a network failure are built without a provider, so code that reads
  // provider() has to handle nullopt.
  EXPECT_EQ(ProviderError::cancelled().provider(), std::nullopt);
  EXPECT_EQ(ProviderError::networkError("x").provider(), std::nullopt);
}

TEST(ProviderError, StatusMapping) {
  const std::string body = R"({"error":{"message":"m"}})";
  // The statuses 400, 404 and 422 become badRequest, and the ones not singled out fall to
  // serverError, which keeps the number. Even 200 yields an error, because from has no way to
  // report success: the caller must know beforehand that the reply failed.
  const std::pair<int, ProviderError> cases[] = {
      {401, ProviderError::invalidAPIKey(ProviderID::kimi)},
      {403, ProviderError::invalidAPIKey(ProviderID::kimi)},
      {429, ProviderError::rateLimited(ProviderID::kimi)},
      {400, ProviderError::badRequest(ProviderID::kimi, "m")},
      {404, ProviderError::badRequest(ProviderID::kimi, "m")},
      {422, ProviderError::badRequest(ProviderID::kimi, "m")},
      {402, ProviderError::serverError(ProviderID::kimi, 402, "m")},
      {500, ProviderError::serverError(ProviderID::kimi, 500, "m")},
      {503, ProviderError::serverError(ProviderID::kimi, 503, "m")},
      {200, ProviderError::serverError(ProviderID::kimi, 200, "m")},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(ProviderError::from(status, body, ProviderID::kimi), expected) << status;
  }
  // An error made from a status alone has no waiting time, so the text is the one without seconds.
  EXPECT_STREQ(ProviderError::from(429, body, ProviderID::kimi).what(), "Kimi rate limited — please retry shortly.");
}

TEST(ProviderError, BodyMessage) {
  // Longer than the 300 bytes kept of a body that is used as its own message.
  const std::string long500(500, 'a');
  // A text whose 300-byte cut falls inside a character keeps the characters before it:
  // "é" is two bytes, "€" three, "😀" four.
  const std::string cutInCharacter = std::string(299, 'a') + "\xC3\xA9";
  std::string cyrillic;  // two bytes a letter, 400 bytes in all: byte 300 starts a letter
  for (int i = 0; i < 200; ++i) cyrillic += "\xD0\xB6";
  // The x moves each letter to an odd offset: 1 + 149 * 2 = 299 bytes hold whole letters, and the
  // next letter covers bytes 299 and 300.
  std::string oddCyrillic = "x" + cyrillic;  // byte 300 falls inside a letter
  // The message is optional because unreadable text gives none at all, which is kept apart from
  // the empty string that an empty body gives.
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> message;
  };
  // A usable string inside the JSON is taken first; values of another type are passed over, so a
  // numeric message gives way to detail. In an array just the first element is looked at. With
  // nothing found, the raw body is the message, cut to 300 bytes at a character boundary: 297 + 4
  // = 301 loses the whole emoji, 296 + 4 = 300 keeps it. Bytes that were invalid before the cut
  // are not repaired here but make the message absent.
  const Case cases[] = {
      {"error.message", R"({"error":{"message":"bad model"},"message":"top"})", "bad model"},
      {"error as text", R"({"error":"plain"})", "plain"},
      {"error with only a code", R"({"error":{"code":7},"message":"top"})", "top"},
      {"detail", R"({"detail":"not found"})", "not found"},
      {"message of another type", R"({"message":5,"detail":"d"})", "d"},
      {"array, first element", R"([{"error":{"message":"first"}}])", "first"},
      {"array, second element", R"([{},{"error":{"message":"second"}}])", R"([{},{"error":{"message":"second"}}])"},
      {"object without any", R"({"status":"x"})", R"({"status":"x"})"},
      {"bare string", R"("quoted")", R"("quoted")"},
      {"plain text over 300 bytes", long500, std::string(300, 'a')},
      {"cut inside a character", cutInCharacter, std::string(299, 'a')},
      {"cut between characters", cyrillic, cyrillic.substr(0, 300)},
      {"cut inside a later character", oddCyrillic, oddCyrillic.substr(0, 299)},
      {"cut inside a three-byte character", std::string(298, 'a') + "\xE2\x82\xAC!", std::string(298, 'a')},
      {"cut inside a four-byte character", std::string(297, 'a') + "\xF0\x9F\x98\x80!", std::string(297, 'a')},
      {"cut after a four-byte character", std::string(296, 'a') + "\xF0\x9F\x98\x80!", std::string(296, 'a') + "\xF0\x9F\x98\x80"},
      {"invalid UTF-8 before the cut", "\xFF" + long500, std::nullopt},
      {"invalid UTF-8", "\xFF\xFE", std::nullopt},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    // Status 400 is used because it maps to badRequest, which keeps the message taken from the
    // body.
    EXPECT_EQ(ProviderError::from(400, c.body, ProviderID::openai).message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace provider_error_test
}  // namespace velta
