#include "platform/text.h"

#include <gtest/gtest.h>

namespace velta {
namespace {

TEST(Text, GraphemeCountAndPrefixKeepClustersWhole) {
  struct Case {
    const char* name;
    std::string text;
    size_t count;
    std::string prefix2;
  };
  const Case cases[] = {
      {"ascii", "hello", 5, "he"},
      {"empty", "", 0, ""},
      {"combining accent", "e\xCC\x81" "a", 2, "e\xCC\x81" "a"},
      {"family emoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!x", 3,
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!"},
      {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "ab", 3, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "a"},
      {"crlf is one", "\r\nab", 3, "\r\na"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeCount(c.text), c.count) << c.name;
    EXPECT_EQ(graphemePrefix(c.text, 2), c.prefix2) << c.name;
    auto clusters = graphemeClusters(c.text);
    EXPECT_EQ(clusters.size(), c.count) << c.name;
    std::string joined;
    for (auto cluster : clusters) joined += cluster;
    EXPECT_EQ(joined, c.text) << c.name;
    if (c.count >= 2) {
      EXPECT_EQ(std::string(clusters[0]) + std::string(clusters[1]), c.prefix2) << c.name;
    }
  }
  EXPECT_EQ(graphemePrefix("abc", 0), "");
  EXPECT_EQ(graphemePrefix("abc", 10), "abc");
}

TEST(Text, RepairReplacesEachInvalidSubpart) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid passes", "h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
      {"truncated 3-byte", "a\xE2\x82", "a" + fffd},
      {"truncated then ascii", "\xE2\x82z", fffd + "z"},
      {"overlong", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above max", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"ff byte", "\xFF", fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairUtf8(c.input), c.expected) << c.name;
    EXPECT_TRUE(isValidUtf8(repairUtf8(c.input))) << c.name;
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Text, TrimSetsDifferOnLineBreaks) {
  const std::string nbsp = "\xC2\xA0";
  const std::string lineSep = "\xE2\x80\xA8";
  EXPECT_EQ(trimWhitespace(" \t" + nbsp + "a b\t "), "a b");
  EXPECT_EQ(trimWhitespace("\na\n"), "\na\n");
  EXPECT_EQ(trimWhitespaceAndNewlines("\r\n\t a b \n" + lineSep + "\xC2\x85"), "a b");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \n "), "");
  EXPECT_EQ(trimWhitespace(""), "");
}

}  // namespace
}  // namespace velta

namespace velta {
namespace {

TEST(Text, NfcJoinsCanonicalEquivalents) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii unchanged", "New Task", "New Task"},
      {"e and combining acute composes", "e\xCC\x81", "\xC3\xA9"},
      {"precomposed stays", "\xC3\xA9", "\xC3\xA9"},
      {"hangul jamo compose", "\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nfcNormalized(c.input), c.expected) << c.name;
}

TEST(Text, SplitLinesKeepsEmptyLinesAndTheLastOne) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(splitLines(""), Lines{""});
  EXPECT_EQ(splitLines("a"), Lines{"a"});
  EXPECT_EQ(splitLines("a\n"), (Lines{"a", ""}));
  EXPECT_EQ(splitLines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(splitLines("a\r\nb"), (Lines{"a\r", "b"}));
}

TEST(Text, RedactingASecretTakesEverySpellingOfItOut) {
  const std::string key = "sk-a/b+c=d_0123456789";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"after Bearer", "Incorrect API key provided: Bearer " + key + ".", "Incorrect API key provided: Bearer [redacted]."},
      {"quoted twice", "'" + key + "' and \"" + key + "\"", "'[redacted]' and \"[redacted]\""},
      {"JSON escaped", "key \"sk-a\\/b+c=d_0123456789\"", "key \"[redacted]\""},
      {"URL encoded", "?key=sk-a%2Fb%2Bc%3Dd_0123456789&x=1", "?key=[redacted]&x=1"},
      {"cut at the end", "denied for Bearer sk-a/b+c=d", "denied for Bearer [redacted]"},
      {"too short a start is kept", "prefix sk-a/b", "prefix sk-a/b"},
      {"a start inside the text is kept", "sk-a/b+c=d and more", "sk-a/b+c=d and more"},
      {"nothing of it", "model is overloaded", "model is overloaded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactingSecret(c.text, key), c.expected) << c.name;
    EXPECT_EQ(sanitized(c.text, key), c.expected) << "sanitized: " << c.name;
  }
  EXPECT_EQ(redactingSecret("Bearer " + key, ""), "Bearer " + key);
  EXPECT_EQ(sanitized("bad \xff byte", key), "bad \xef\xbf\xbd byte") << "and its UTF-8 repaired";
}

}  // namespace
}  // namespace velta
