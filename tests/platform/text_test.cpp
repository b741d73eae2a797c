#include "platform/text.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/base64.h"

namespace velta {
namespace text_test {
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
  // The test without the copy agrees with the trim.
  for (const std::string& text : {std::string(), std::string(" \n "), "\r\n\t" + lineSep + "\xC2\x85", nbsp + "\n",
                                  std::string(" a "), std::string("\xFF"), "\n" + lineSep + "x"}) {
    EXPECT_EQ(isOnlyWhitespaceAndNewlines(text), trimWhitespaceAndNewlines(text).empty()) << text;
  }
}

}  // namespace
}  // namespace text_test
}  // namespace velta

namespace velta {
namespace text_test {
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

// Test spellings of a key, as a vendor might write it back.
std::string percentEncoded(std::string_view text, bool lower, bool everyByte) {
  const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (!everyByte && (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
      out += char(c);
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

std::string base64URL(std::string text) {
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

TEST(Text, RedactingASecretTakesEverySpellingOfItOut) {
  const std::string shortKey = "sk-a/b+c=d_0123456789";
  // Slashes, plus and equals signs: JSON, URLs and HTML write them escaped.
  const std::string key = "sk-ant-api03-AbCdEfGh/Ij+Kl=Mn_0123456789-wxyz";
  const std::string secret = key.substr(13);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
    std::string otherKey = {};  // the key, when not `key`
  };
  const Case cases[] = {
      {"after Bearer", "Incorrect API key provided: Bearer " + key + ".", "Incorrect API key provided: Bearer [redacted]."},
      {"quoted twice", "'" + key + "' and \"" + key + "\"", "'[redacted]' and \"[redacted]\""},
      {"twice in a row", key + key, "[redacted]"},
      {"JSON escaped", "key \"sk-ant-api03-AbCdEfGh\\/Ij+Kl=Mn_0123456789-wxyz\"", "key \"[redacted]\""},
      {"JSON \\u escapes", "key \"sk-ant-api03-AbCdEfGh\\u002fIj\\u002BKl\\u003dMn_0123456789-wxyz\"", "key \"[redacted]\""},
      {"percent-encoded", "?key=" + percentEncoded(key, false, false) + "&x=1", "?key=[redacted]&x=1"},
      {"percent-encoded in lower case", "?key=" + percentEncoded(key, true, false) + "&x=1", "?key=[redacted]&x=1"},
      {"every byte percent-encoded", "?key=" + percentEncoded(key, true, true) + "&x=1", "?key=[redacted]&x=1"},
      {"HTML character references", "<p>sk-ant-api03-AbCdEfGh&#47;Ij&#x2B;Kl&#61;Mn_0123456789-wxyz</p>",
       "<p>[redacted]</p>"},
      {"cut at the end", "denied for Bearer " + key.substr(0, 20), "denied for Bearer [redacted]"},
      {"cut short in mid-text", "key " + key.substr(0, 20) + "... is invalid", "key [redacted]... is invalid"},
      {"its prefix and one more", "key sk-ant-api03-A*** is invalid", "key [redacted]*** is invalid"},
      {"a run from its middle", "{\"msg\":\"key sk-\u2026" + secret.substr(6, 8) + "\"}",
       "{\"msg\":\"key sk-\u2026[redacted]\"}"},
      {"a run at its end, escaped", "{\"msg\":\"key ...Kl=Mn_01\"}", "{\"msg\":\"key ...[redacted]\"}"},
      {"its end, percent-encoded", "..." + percentEncoded(secret.substr(8, 10), true, false), "...[redacted]"},
      {"seven characters are kept", "key sk-\u2026" + secret.substr(6, 7) + " is invalid",
       "key sk-\u2026" + secret.substr(6, 7) + " is invalid"},
      {"its prefix alone is kept", "keys begin with sk-ant-api03-", "keys begin with sk-ant-api03-"},
      {"nothing of it", "model is overloaded", "model is overloaded"},
      {"around other characters", "clé «" + key + "» refusée", "clé «[redacted]» refusée"},
      {"a short key's start", "denied for Bearer sk-a/b+c=d", "denied for Bearer [redacted]", shortKey},
      {"too short a start is kept", "prefix sk-a/b", "prefix sk-a/b", shortKey},
      {"a short key, URL encoded", "?key=sk-a%2Fb%2Bc%3Dd_0123456789&x=1", "?key=[redacted]&x=1", shortKey},
      {"a key without a prefix", "key 0123456789abcdef0123456789abcdef!", "key [redacted]!", "0123456789abcdef0123456789abcdef"},
  };
  for (const auto& c : cases) {
    const std::string& k = c.otherKey.empty() ? key : c.otherKey;
    EXPECT_EQ(redactingSecret(c.text, k), c.expected) << c.name;
    EXPECT_EQ(sanitized(c.text, k), c.expected) << "sanitized: " << c.name;
  }
  EXPECT_EQ(redactingSecret("Bearer " + key, ""), "Bearer " + key);
  EXPECT_EQ(sanitized("bad \xff byte", key), "bad \xef\xbf\xbd byte") << "and its UTF-8 repaired";
}

// Base64 of the key, or of a text holding it as HTTP Basic credentials do («:key», «key:»,
// «user:key»), in either alphabet: of the encoding only the characters that carry the key's
// fixed prefix, or bits of the text around it, may stay.
TEST(Text, RedactingASecretTakesItsBase64Out) {
  const std::string key = "sk-proj-Zq3vK8mW1xR7tY2uI9oP4aS6dF0gH5jL+/v=";
  const std::string prefix = "sk-proj-";
  for (const std::string before : {"", ":", "u:", "api:"}) {
    for (const std::string after : {"", ":"}) {
      for (bool url : {false, true}) {
        const std::string encoded = url ? base64URL(base64Encode(before + key + after))
                                        : base64Encode(before + key + after);
        SCOPED_TRACE(encoded);
        const std::string out = redactingSecret("Basic " + encoded + " was refused", key);
        ASSERT_TRUE(out.starts_with("Basic ") && out.ends_with(" was refused")) << out;
        const size_t at = out.find("[redacted]");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find("[redacted]", at + 1), std::string::npos) << out;
        // What is left: the prefix's and the surroundings' characters, and the partly-key ones.
        const size_t left = out.size() - std::string("Basic  was refused[redacted]").size();
        EXPECT_LE(left, (before.size() + prefix.size() + after.size()) * 4 / 3 + 6) << out;
      }
    }
  }
}

}  // namespace
}  // namespace text_test
}  // namespace velta
