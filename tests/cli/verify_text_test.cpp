/*
 * Tests the text helpers behind the velta::VerifyHarness functions excerpt, describe,
 * containsIgnoringCase and escapedForTerminal. Each test feeds literal input and compares the
 * returned text, so the exact wording, cut lengths and escape format are pinned here. The tests
 * share no state and can run in any order. Changing a message in ProviderError or a limit in the
 * helpers means changing the expected rows as well.
 */
#include "cli/verify_text.h"

#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "platform/text.h"

namespace velta::VerifyHarness {
namespace verify_text_test {
namespace {

// The limit counts characters after line feeds have become spaces: "x\n" plus 98 c is 100
// characters, of which "x " and 78 c remain. The ellipsis is added on top of the 80.
TEST(VerifyExcerpt, CutsAtEightyCharactersAndFlattensLines) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"short text unchanged", "Listing the folder.", "Listing the folder."},
      {"line feeds become spaces", "one\ntwo\n", "one two "},
      {"exactly 80 kept whole", std::string(80, 'a'), std::string(80, 'a')},
      {"81 cut to 80 and an ellipsis", std::string(81, 'b'), std::string(80, 'b') + "…"},
      {"100 with a line feed", "x\n" + std::string(98, 'c'), "x " + std::string(78, 'c') + "…"},
      {"characters, not bytes", std::string(80, 'a') + "é", std::string(80, 'a') + "…"},
      {"80 accented characters kept", repeated("é", 80), repeated("é", 80)},
  };
  for (const auto& row : rows) EXPECT_EQ(excerpt(row.text), row.expected) << row.name;
}

// Taking the error by value with auto keeps its concrete type in the exception_ptr, so describe
// can tell a VerifyTimeout from a ProviderError or a plain runtime_error.
std::exception_ptr thrown(auto error) { return std::make_exception_ptr(error); }

// The "model id rejected" prefix needs two things in a bad request: a mention of the model and a
// hint such as "does not exist" or "decommissioned", in either case. "model overloaded" has only
// the first, so it gets no prefix.
TEST(VerifyDescribe, NamesEachKindOfFailureOnOneLine) {
  // With the 25 characters of "Kimi server error (500): " in front, 195 of these 300 survive the
  // cut at 220.
  const std::string longMessage(300, 'm');
  struct Row {
    const char* name;
    std::exception_ptr error;
    std::string expected;
  };
  const Row rows[] = {
      {"a deadline", thrown(VerifyTimeout{}), "timed out after 90s"},
      {"rate limited", thrown(ProviderError::rateLimited(ProviderID::mistral)),
       "Mistral rate limited — please retry shortly."},
      {"an unknown model", thrown(ProviderError::badRequest(ProviderID::openai, "The model `gpt-9` does not exist")),
       "model id rejected by API — OpenAI rejected the request: The model `gpt-9` does not exist."},
      {"a decommissioned model in capitals", thrown(ProviderError::badRequest(ProviderID::xai, "MODEL DECOMMISSIONED")),
       "model id rejected by API — xAI rejected the request: MODEL DECOMMISSIONED."},
      {"a bad request about something else",
       thrown(ProviderError::badRequest(ProviderID::openai, "max_tokens is not supported")),
       "OpenAI rejected the request: max_tokens is not supported."},
      {"a model message without a hint", thrown(ProviderError::badRequest(ProviderID::openai, "model overloaded")),
       "OpenAI rejected the request: model overloaded."},
      {"a bad request without a message", thrown(ProviderError::badRequest(ProviderID::gemini, std::nullopt)),
       "Google Gemini rejected the request."},
      {"line feeds flattened", thrown(ProviderError::networkError("reset\nby peer")), "Network error: reset by peer"},
      {"a long text cut at 220", thrown(ProviderError::serverError(ProviderID::kimi, 500, longMessage)),
       ("Kimi server error (500): " + longMessage).substr(0, 220) + "…"},
      {"any other error", thrown(std::runtime_error("disk full")), "disk full"},
  };
  // No row contains "sk-secret", so redaction leaves these texts alone and the rows check wording
  // only.
  for (const auto& row : rows) EXPECT_EQ(describe(row.error, "sk-secret"), row.expected) << row.name;
}

TEST(VerifyDescribe, NeverRepeatsTheKeyAVendorEchoes) {
  const std::string key = "sk-live-0123456789abcdef";
  // The key appears twice, so replacing just the first occurrence would fail the search below.
  auto error = thrown(ProviderError::badRequest(
      ProviderID::openai, "Incorrect API key provided: " + key + "; header Authorization: Bearer " + key));
  std::string note = describe(error, key);
  EXPECT_EQ(note.find(key), std::string::npos) << note;
  EXPECT_NE(note.find("Bearer [redacted]"), std::string::npos) << note;

  // The cut comes after the redaction, so no prefix of the key survives at the end either.
  auto cutError = thrown(ProviderError::networkError(std::string(200, 'x') + key));
  std::string cutNote = describe(cutError, key);
  EXPECT_EQ(cutNote.find("sk-live"), std::string::npos) << cutNote;
}

TEST(VerifyText, ComparesFileNamesWithoutRegardToCase) {
  EXPECT_TRUE(containsIgnoringCase("see memory.md for details", "MEMORY.md"));
  EXPECT_TRUE(containsIgnoringCase("RESULT.CSV", "result.csv"));
  // The dot must match literally; it is no wildcard for the space.
  EXPECT_FALSE(containsIgnoringCase("memory md", "MEMORY.md"));
}

TEST(VerifyText, EscapesControlCharactersForTheTerminal) {
  EXPECT_EQ(escapedForTerminal("red \x1b[31mtext\x07 tab\t"), "red \\u{1B}[31mtext\\u{07} tab\\u{09}");
  // U+009B is a control character that takes two bytes in UTF-8. The check mark holds the bytes 9C
  // and 85 yet stays as it is, so escaping has to go by code point, not by byte.
  EXPECT_EQ(escapedForTerminal("csi \xc2\x9b ok é ✅"), "csi \\u{9B} ok é ✅");
}

}  // namespace
}  // namespace verify_text_test
}  // namespace velta::VerifyHarness
