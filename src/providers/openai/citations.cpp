#include "providers/openai/citations.h"

#include <algorithm>
#include <cctype>

namespace velta::openai {

bool isAbsoluteURL(std::string_view text) {
  auto isSchemeChar = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  if (!std::all_of(text.begin(), text.begin() + colon, isSchemeChar)) return false;
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

std::optional<std::vector<Citation>> citations(const WireChunk& chunk) {
  if (!chunk.citations || chunk.citations->empty()) return std::nullopt;
  std::vector<Citation> out;
  for (size_t position = 0; position < chunk.citations->size(); ++position) {
    const std::string& url = (*chunk.citations)[position];
    if (!isAbsoluteURL(url)) continue;
    Citation citation;
    citation.index = int64_t(position) + 1;
    citation.url = url;
    if (chunk.searchResults && position < chunk.searchResults->size()) {
      citation.title = (*chunk.searchResults)[position].title;
    }
    out.push_back(std::move(citation));
  }
  return out;
}

}  // namespace velta::openai
