// The title request after a completed run and the rules for its reply. Plain values only.
#include <gtest/gtest.h>

#include "providers/mock_provider_client.h"
#include "state/run_title.h"

namespace velta {
namespace run_title_test {
namespace {

// Checks two plain functions around a title request. cleanedTitle turns a model's reply into a
// title or nothing and runs over a table of replies; titleRequest builds the chat request and is
// checked with a single overlong prompt.
TEST(RunTitle, RepliesThatBecomeTitles) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> title;
  };
  // Outer blanks go first, then quotes and full stops at both ends, with no second trim of blanks:
  // " Tidy files " inside quotes keeps its inner blanks. A line break left inside, or nothing left
  // at all, gives no title. The limit counts characters and not bytes: 80 times é is 160 bytes in
  // UTF-8 and still passes.
  const Case cases[] = {
      {"plain", "Set up demo folder", "Set up demo folder"},
      {"blanks and line breaks around", " \n Set up demo folder \n\n", "Set up demo folder"},
      {"straight quotes and a full stop", "\"Set up demo folder.\"", "Set up demo folder"},
      {"curly quotes", "“Set up demo folder”", "Set up demo folder"},
      {"apostrophes and dots at both ends", "'..Tidy files..'", "Tidy files"},
      {"inner blanks after a quote stay", "\" Tidy files \"", " Tidy files "},
      {"inner quote stays", "Fix the \"demo\" folder", "Fix the \"demo\" folder"},
      {"empty", "", std::nullopt},
      {"only marks", " \"”.' ", std::nullopt},
      {"two lines", "Tidy\nfiles", std::nullopt},
      {"80 characters", std::string(80, 'x'), std::string(80, 'x')},
      {"81 characters", std::string(81, 'x'), std::nullopt},
      {"80 wide characters", [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s; }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanedTitle(c.reply), c.title) << c.name;
  }
}

TEST(RunTitle, RequestAsksBrieflyWithoutTools) {
  // Longer than the request will carry: the expected text below holds only the first 600 of these
  // 700 characters.
  const std::string prompt(700, 'p');
  const ChatRequest request = titleRequest(MockProviderClient::model(), prompt);
  EXPECT_EQ(request.systemPrompt, "You write concise task titles.");
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].role, Message::Role::user);
  EXPECT_EQ(request.messages[0].text,
            "Summarize this task as a 4-6 word title. Reply with the title only — no quotes, no trailing "
            "punctuation.\n\nTask: " + std::string(600, 'p'));
  EXPECT_EQ(request.parameters.maxTokens, 20);
  EXPECT_FALSE(request.stream);
  EXPECT_TRUE(request.tools.empty());
}

}  // namespace
}  // namespace run_title_test
}  // namespace velta
