/*
 * Pins down how the palette orders its items: first fuzzyScore on single needle and haystack
 * pairs, then rankedPaletteIndices over a whole list, which returns positions in that list with
 * the best first. A lower score ranks higher, and an item with no score in title or subtitle drops
 * out. The ranking tests share one fixture whose texts are built so that scores tie or differ by
 * one, so its order and lengths are part of the expected results.
 */
#include <gmock/gmock.h>

#include <string>

#include "app/palette/palette_ranking.h"

namespace velta::testing {
namespace palette_ranking_test {
namespace {

// The score counts the haystack characters passed over up to the last match. For "ts" in "New
// Task", four are skipped to reach T and one more to reach s, giving 5.
TEST(FuzzyScore, GreedyInOrderMatchCountsSkippedCharacters) {
  // Matching goes by whole visible characters, not bytes or code points. The two spellings of é
  // must match each other, while half a flag or a thumb without its skin tone must not match the
  // full sequence.
  const std::string eAcute = "\xC3\xA9";
  const std::string eCombining = "e\xCC\x81";
  const std::string flagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const std::string indicatorF = "\xF0\x9F\x87\xAB";
  const std::string thumbsUp = "\xF0\x9F\x91\x8D";
  const std::string thumbsUpMedium = thumbsUp + "\xF0\x9F\x8F\xBD";
  const struct {
    std::string needle;
    std::string haystack;
    std::optional<int> score;
  } cases[] = {
      {"new", "New Task", 0},
      {"nt", "New Task", 3},
      {"new task", "New Task", 0},
      {"newtask", "New Task", 1},
      {"NT", "new task", 3},
      {"NEW TASK", "new task", 0},
      {"tk", "New Task", 6},  // greedy: the first t, not the closest one
      {eAcute, "Caf" + eCombining, 3},
      {eCombining, "Caf" + eAcute, 3},
      {"e", "Caf" + eCombining, std::nullopt},  // a letter with its mark is one character
      {indicatorF, "France " + flagFR, std::nullopt},
      {thumbsUpMedium, "ok " + thumbsUpMedium, 3},
      {thumbsUp, thumbsUpMedium, std::nullopt},
      {"\xE2\x84\xAA", "kit", 0},  // the Kelvin sign lower-cases to k
      {"", "New Task", 0},
      {"", "", 0},
      {"New Tasks", "New Task", std::nullopt},
      {"x", "", std::nullopt},
      {"ts", "New Task", 5},  // characters after the last match do not count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzyScore(c.needle, c.haystack), c.score) << c.needle << " in " << c.haystack;
  }
}

std::vector<PaletteItem> rankingFixture() {
  auto item = [](std::string id, std::string title, std::optional<std::string> subtitle) {
    PaletteItem made;
    made.id = std::move(id);
    made.title = std::move(title);
    made.subtitle = std::move(subtitle);
    return made;
  };
  // For "q" the scores are G 0, D 100, E 0 + 100 and F 101, so GDEF is expected, with D ahead of E
  // only because it stands first here.
  return {
      item("A", "New Task", "Ctrl+N"),
      item("B", "Browse Templates", std::nullopt),
      item("C", "Fix the build", "Development"),
      item("D", std::string(100, 'x') + "q", std::nullopt),  // title score 100
      item("E", "Plain", "q"),                               // subtitle 0 + 100: ties with D
      item("F", std::string(101, 'x') + "q", std::nullopt),  // 101: behind the subtitle match
      item("G", "Query", std::nullopt),
  };
}

TEST(PaletteRanking, TitleThenSubtitlePlusHundredInAStableOrder) {
  const std::vector<PaletteItem> items = rankingFixture();
  const struct {
    std::string query;
    std::string expected;  // ids in order
  } cases[] = {
      {"", "ABCDEFG"},
      {" \t ", "ABCDEFG"},
      {"q", "GDEF"},
      {"  q\t", "GDEF"},
      {"dev", "C"},         // only through its subtitle
      {"t", "ACB"},         // A and C tie at 4: host order
      {"T", "ACB"},
      {"nt\n", ""},         // line breaks are not trimmed
      {"zzz", ""},
      {"ctrl", "A"},
  };
  for (const auto& c : cases) {
    // Joining the ids checks the selection and its order in one comparison.
    std::string got;
    for (size_t index : rankedPaletteIndices(items, c.query)) got += items[index].id;
    EXPECT_EQ(got, c.expected) << "query \"" << c.query << "\"";
  }
}

TEST(PaletteRanking, HugeAndOddQueriesRankWithoutTrouble) {
  std::vector<PaletteItem> items = rankingFixture();
  items.push_back(PaletteItem{.id = "H", .title = "Ship <b>it</b> & go"});
  std::string marks = "e";
  // All 2000 marks attach to the one e, so this is a single character that equals no plain e in
  // the items.
  for (int i = 0; i < 2000; ++i) marks += "\xCC\x81";
  const struct {
    std::string query;
    size_t matches;
  } cases[] = {
      {std::string(5000, 'a'), 0},
      {marks, 0},
      {std::string(300, ' ') + "<b>", 1},
      {"&", 1},
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rankedPaletteIndices(items, c.query).size(), c.matches) << c.query.size();
}

}  // namespace
}  // namespace palette_ranking_test
}  // namespace velta::testing
