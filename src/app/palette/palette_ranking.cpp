#include "app/palette/palette_ranking.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace velta {

namespace {

// A carriage return before a line feed joins it in one character, so such text takes the full walk.
bool simpleAscii(std::string_view text) {
  return asciiRunLength(text) == text.size() && text.find('\r') == std::string_view::npos;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

template <typename Haystack, typename Equal>
std::optional<int> greedyWalk(const FuzzyNeedle& needle, const Haystack& haystack, Equal equal) {
  if (needle.characters.size() > haystack.size()) return std::nullopt;
  size_t position = 0;
  int skipped = 0;
  for (const std::string& wanted : needle.characters) {
    while (position < haystack.size() && !equal(wanted, haystack[position])) {
      ++position;
      ++skipped;
    }
    if (position == haystack.size()) return std::nullopt;
    ++position;
  }
  return skipped;
}

}  // namespace

FuzzyNeedle prepareFuzzyNeedle(std::string_view needle) {
  FuzzyNeedle prepared;
  if (simpleAscii(needle)) {
    prepared.characters.reserve(needle.size());
    for (char c : needle) prepared.characters.emplace_back(1, asciiLower(c));
    return prepared;
  }
  prepared.ascii = false;
  const std::string folded = nfcNormalized(lowercased(needle));
  for (std::string_view cluster : graphemeClusters(folded)) prepared.characters.emplace_back(cluster);
  prepared.ascii = std::all_of(prepared.characters.begin(), prepared.characters.end(), [](const std::string& c) {
    return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80 && c[0] != '\r';
  });
  return prepared;
}

std::optional<int> fuzzyScore(const FuzzyNeedle& needle, std::string_view haystack) {
  if (needle.characters.empty()) return 0;
  if (needle.ascii && simpleAscii(haystack)) {
    return greedyWalk(needle, haystack,
                      [](const std::string& wanted, char c) { return wanted[0] == asciiLower(c); });
  }
  const std::string folded = nfcNormalized(lowercased(haystack));
  const std::vector<std::string_view> characters = graphemeClusters(folded);
  return greedyWalk(needle, characters, [](const std::string& wanted, std::string_view c) { return wanted == c; });
}

std::optional<int> fuzzyScore(std::string_view needle, std::string_view haystack) {
  return fuzzyScore(prepareFuzzyNeedle(needle), haystack);
}

std::vector<size_t> rankedPaletteIndices(const std::vector<PaletteItem>& items, std::string_view query) {
  const std::string trimmed = trimWhitespace(query);
  std::vector<size_t> order;
  if (trimmed.empty()) {
    order.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = i;
    return order;
  }
  const FuzzyNeedle needle = prepareFuzzyNeedle(trimmed);
  std::vector<std::pair<int, size_t>> scored;
  for (size_t i = 0; i < items.size(); ++i) {
    std::optional<int> score = fuzzyScore(needle, items[i].title);
    if (!score && items[i].subtitle) {
      if (auto subtitle = fuzzyScore(needle, *items[i].subtitle)) score = *subtitle + kSubtitleScorePenalty;
    }
    if (score) scored.emplace_back(*score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  order.reserve(scored.size());
  for (const auto& entry : scored) order.push_back(entry.second);
  return order;
}

}  // namespace velta
