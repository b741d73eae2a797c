#include "state/run_title.h"

#include <array>

#include "platform/text.h"

namespace velta {

namespace {

constexpr size_t kPromptCharacters = 600;
constexpr size_t kMaxTitleCharacters = 80;
// Not white space: a reply "“ Title ”" keeps its inner blanks.
constexpr std::array<std::string_view, 6> kTrimmed{"\"", "'", "“", "”", ".", "\n"};

bool stripOne(std::string_view& text, bool atFront) {
  for (const auto mark : kTrimmed) {
    if (atFront && text.starts_with(mark)) {
      text.remove_prefix(mark.size());
      return true;
    }
    if (!atFront && text.ends_with(mark)) {
      text.remove_suffix(mark.size());
      return true;
    }
  }
  return false;
}

}  // namespace

ChatRequest titleRequest(const AIModel& model, std::string_view firstPrompt) {
  ChatRequest request;
  request.model = model;
  request.systemPrompt = "You write concise task titles.";
  request.messages.emplace_back(Message::Role::user,
                                "Summarize this task as a 4-6 word title. Reply with the title only — no quotes, no "
                                "trailing punctuation.\n\nTask: " +
                                    graphemePrefix(firstPrompt, kPromptCharacters));
  request.parameters.maxTokens = 20;
  request.stream = false;
  request.toolChoice = ToolChoice::automatic();
  return request;
}

std::optional<std::string> cleanedTitle(std::string_view reply) {
  const std::string trimmed = trimWhitespaceAndNewlines(reply);
  std::string_view text = trimmed;
  while (stripOne(text, true)) {
  }
  while (stripOne(text, false)) {
  }
  if (text.empty() || text.find('\n') != std::string_view::npos || graphemeCount(text) > kMaxTitleCharacters) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace velta
