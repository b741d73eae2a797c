// An answer streaming in: every growing prefix parses to exactly the blocks a parse of that whole
// prefix gives, however the text is cut, whatever it holds.
#include <gtest/gtest.h>

#include <random>

#include "richtext/model/markdown_block_parser.h"
#include "richtext/model/markdown_input_bounds.h"

namespace velta {
namespace markdown_streaming_test {
namespace {

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Every block kind, and the shapes where appended text changes blocks before the last line.
const std::string kEveryKind =
    "# Title\n\nIntro with **bold**, *em*, `code`, ~~gone~~, [a link](https://example.org) and \"quotes\".\n"
    "A second line of the same paragraph.\n\n"
    "Setext heading\n===\n\nAnother one\n---\n\nNot a heading\n--- \nstill text\n\n"
    "***\n\n"
    "- one\n- two\n  - nested [x] item\n- [ ] open task\n- [x] done task\n\n"
    "3. three\n4. four\n\n   continued loosely\n5. five\n\n"
    "* star list\n\n+ plus list\n\n"
    "> quoted\nlazy continuation\n> > nested quote\n\n"
    "```cpp\nint main() { return x[1]: 0; }\n\n```\n\n"
    "~~~\nopen tilde fence with ``` inside\n~~~\n\n"
    "    indented code\n    more\n\nafter indented\n"
    "| name | calls | share |\n|:--|:-:|--:|\n| shell | 4 | 50% |\n| read |\nloose row\n\n"
    "para line one\npara line two\n| h |\n|---|\n| c |\n\n"
    "<div>\nraw *html*\n</div>\n\n"
    "<!-- comment\n-->\n\n"
    "Text ending the document\nwith a hard  \nbreak and a backslash\\\nbreak\n";

const std::string kLineEndings =
    "# CRLF\r\n\r\nline one\r\nline two\r\n===\r\n\r\n- a\r\n- b\r\n\r\nlone CR\rnext\r\r---\r"
    "\xEF\xBB\xBF# after a byte order mark\n\n\xEF\xBB\xBFpara\n\ttab\tbed\n\n>\tquote with tab\n";

const std::string kDefinitions =
    "See [the docs][docs] and [later].\n\n- [x] a task\n- [ ] another\n\n"
    "```py\ndef f(x) -> list[int]:\n    return x[1:]\n```\n\n"
    "Para\n\n[docs]: https://example.org/docs\n\nMore [docs] text.\n\n> [later]: /later\n\n[later] again.\n";

const std::string kCodeWithColons =
    "Intro.\n\n```py\nd: dict[str, int] = {}\nfor k in d[1]:\n    pass\n```\n\n"
    "    x = a[0]:\n\nAfter.\n\n- item\n\n```\nstill [open]: fence\n";

// Markdown's marks, line ends and broken UTF-8 at random; without a colon no link can be defined.
std::string randomMarks(unsigned seed, size_t size, bool colons) {
  std::mt19937 random(seed);
  const std::string_view alphabet = colons ? "ab #>-*_`~|:[]()!<\\\n\n\n  \t\r1.=\xff\xe2\x80"
                                           : "ab #>-*_`~|[]()!<\\\n\n\n  \t\r1.=\xff\xe2\x80";
  std::string text(size, '\0');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

struct StreamCase {
  const char* name;
  std::string text;
  size_t step;  // bytes added per chunk; 0: a line at a time
};

std::vector<size_t> cuts(const std::string& text, size_t step) {
  std::vector<size_t> out;
  if (step == 0) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) out.push_back(at + 1);
  } else {
    for (size_t at = 0; at < text.size(); at += step) out.push_back(at);
  }
  out.push_back(text.size());
  return out;
}

TEST(MarkdownStreaming, EveryPrefixEqualsItsWholeParse) {
  // Its NUL is part of the text, so its length is the array's.
  static constexpr char kInvalidText[] = "a\xff" "b\0c\n\n# \xe2\x82\n\nd\xf0\x9f\n";
  const std::string wideHeader = "|" + repeat("a|", 300) + "\n|" + repeat("-|", 300) + "\n";
  const StreamCase cases[] = {
      {"every kind, byte by byte", kEveryKind, 1},
      {"every kind, by lines", kEveryKind, 0},
      {"every kind twice, in odd chunks", kEveryKind + kEveryKind, 11},
      {"line endings and byte order marks", kLineEndings, 1},
      {"link definitions", kDefinitions, 1},
      {"colons in code", kCodeWithColons, 1},
      {"random marks", randomMarks(7, 1200, true), 1},
      {"random marks, no colons", randomMarks(5, 1500, false), 1},
      {"more random marks", randomMarks(11, 8000, true), 37},
      {"invalid UTF-8 and NULs", std::string(kInvalidText, sizeof kInvalidText - 1), 1},
      {"deep quotes", repeat(">", 40) + " deep\n\nafter\n", 1},
      {"deep lists", repeat("- ", 40) + "deep\n\n1. after\n", 1},
      {"quoted lists", repeat("> 1. ", 30) + "deep\nlazy\n\nafter\n", 1},
      {"wide table, short rows", wideHeader + repeat("| b |\n", 40) + "\npara\n", 29},
      {"image openers past the bound", repeat("![", kMaxImageOpeners + 5) + "x\n\nafter\n", 41},
      {"unclosed fence", "```no-such-language\n\"open /* never closed\n" + repeat("line\n\n", 20), 1},
  };
  for (const StreamCase& c : cases) {
    MarkdownBlockParser::clearCache();
    for (size_t end : cuts(c.text, c.step)) {
      const std::string prefix = c.text.substr(0, end);
      // Compared as a flag: the block trees are too long to print.
      const bool equal = MarkdownBlockParser::parse(prefix, 14) == MarkdownBlockParser::parseWhole(prefix, 14);
      EXPECT_TRUE(equal) << c.name << ", prefix of " << end << " bytes";
      if (!equal) break;
    }
  }
}

TEST(MarkdownStreaming, InterleavedStreamsAndEditsKeepTheirOwnBlocks) {
  MarkdownBlockParser::clearCache();
  const std::string other = "## Other\n\n" + repeat("- item\n", 5) + "\n```\ncode\n```\n";
  const std::string texts[] = {kEveryKind, other};
  for (size_t end = 0; end < kEveryKind.size(); end += 5) {
    for (const std::string& text : texts) {
      const std::string prefix = text.substr(0, std::min(end, text.size()));
      EXPECT_TRUE(MarkdownBlockParser::parse(prefix, 14) == MarkdownBlockParser::parseWhole(prefix, 14)) << end;
      // The same text at another size, and a text that rewrites what came before.
      EXPECT_TRUE(MarkdownBlockParser::parse(prefix, 15) == MarkdownBlockParser::parseWhole(prefix, 15)) << end;
      const std::string edited = "# Changed\n" + prefix;
      EXPECT_TRUE(MarkdownBlockParser::parse(edited, 14) == MarkdownBlockParser::parseWhole(edited, 14)) << end;
    }
  }
}

}  // namespace
}  // namespace markdown_streaming_test
}  // namespace velta
