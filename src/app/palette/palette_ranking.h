// How the command palette finds its items: a greedy in-order match of the typed characters
// against a label, and the ranking of the items by it. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/shell_rules.h"

namespace velta {

// The needle's characters after lower-casing (root locale, so every machine ranks alike) and NFC,
// prepared once for a whole ranking.
struct FuzzyNeedle {
  std::vector<std::string> characters;  // grapheme clusters
  bool ascii = true;                    // every character one ASCII byte: the byte-wise walk applies
};
FuzzyNeedle prepareFuzzyNeedle(std::string_view needle);

// The number of haystack characters passed over before the needle's last character matched, each
// needle character taking the earliest haystack character equal to it; none when the haystack
// runs out first. An empty needle scores 0; a prefix scores 0.
std::optional<int> fuzzyScore(std::string_view needle, std::string_view haystack);
std::optional<int> fuzzyScore(const FuzzyNeedle& needle, std::string_view haystack);

// A subtitle match ranks behind a title match that skips up to this many characters.
inline constexpr int kSubtitleScorePenalty = 100;

// The positions in `items` to list for `query`: with the query trimmed of spaces and tabs, every
// item in the host's order when it is empty; otherwise the items whose title (or, failing that,
// subtitle, plus 100) matches, by score with ties in the host's order. No cap.
std::vector<size_t> rankedPaletteIndices(const std::vector<PaletteItem>& items, std::string_view query);

}  // namespace velta
