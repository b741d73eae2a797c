/*
 * Pins how SyntaxHighlighter splits source text into classed runs and how it caches them. The
 * token table feeds short snippets through highlight and compares a compact string form of the
 * runs, while a broader sweep checks that the runs of each listed language rebuild their input.
 * The remaining tests cover name lookup, the cache's keys and size limit, and calls from several
 * threads. The cache is shared by the whole process, so tests that count entries or need a cold
 * start clear it first.
 */
#include "richtext/model/syntax_highlighter.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace velta {
namespace syntax_highlighter_test {
namespace {

// "class:text" for each run, joined by "|"; plain runs written as "_:text".
std::string describe(const std::vector<HighlightRun>& runs) {
  std::string out;
  for (const HighlightRun& run : runs) {
    if (!out.empty()) out += "|";
    // Plain runs get a fixed "_" instead of a class name, which keeps the expected strings short.
    out += run.token == TokenClass::plain ? std::string("_") : std::string(tokenClassName(run.token));
    out += ":" + run.text;
  }
  return out;
}

// The colour name is fixed because the table compares only classes and text.
std::string tokens(std::string_view code, std::string language) {
  return describe(SyntaxHighlighter::highlight(code, language, "textPrimary"));
}

struct TokenCase {
  const char* name;
  const char* language;
  const char* code;
  const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, ClassesEachRun) {
  const TokenCase& c = GetParam();
  EXPECT_EQ(tokens(c.code, c.language), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TokenTable,
    ::testing::Values(
        TokenCase{"swift_keywords_and_call", "swift", "func foo(x)", "keyword:func|_: |functionCall:foo|_:(x)"},
        TokenCase{"unclosed_block_comment_runs_to_end", "swift", "/*/ a", "comment:/*/ a"},
        TokenCase{"closed_block_comment", "swift", "a /* b */ c", "_:a |comment:/* b */|_: c"},
        TokenCase{"unclosed_string_crosses_lines", "python", "x = 'ab\ncd", "_:x = |string:'ab\ncd"},
        TokenCase{"bash_apostrophe_in_prose", "bash", "it's fine", "_:it|string:'s fine"},
        TokenCase{"swift_empty_string", "swift", "\"\"x", "string:\"\"|_:x"},
        TokenCase{"swift_six_quotes_triple", "swift", "\"\"\"\"\"\"", "string:\"\"\"\"\"\""},
        TokenCase{"crlf_does_not_end_line_comment", "swift", "// a.\r\nb", "comment:// a.\r\nb"},
        TokenCase{"lf_ends_line_comment", "swift", "// a.\nb", "comment:// a.|_:\nb"},
        TokenCase{"json_key_then_colon", "json", "\"k\"  : 1", "property:\"k\"|_:  : |number:1"},
        TokenCase{"json_newline_before_colon", "json", "\"k\"\n: 1", "string:\"k\"|_:\n: |number:1"},
        TokenCase{"css_hex_colour", "css", "#fff #add", "number:#fff|_: |number:#add"},
        TokenCase{"css_hash_id", "css", "#main", "_:#main"},
        TokenCase{"css_property", "css", "color: red", "property:color|_:: red"},
        TokenCase{"css_hover", "css", "a:hover", "property:a|_::hover"},
        TokenCase{"html_tags", "html", "<div class=\"x\"></div>",
                  "_:<|keyword:div|_: |property:class|_:=|string:\"x\"|_:></|keyword:div|_:>"},
        TokenCase{"sql_case_insensitive", "sql", "SELECT Name FROM t",
                  "keyword:SELECT|_: |type:Name|_: |keyword:FROM|_: t"},
        TokenCase{"property_before_call", "swift", "foo.bar(1)", "_:foo.|property:bar|_:(|number:1|_:)"},
        TokenCase{"call_before_type", "swift", "Foo(1)", "functionCall:Foo|_:(|number:1|_:)"},
        TokenCase{"keywords_case_sensitive", "swift", "If", "type:If"},
        TokenCase{"bash_variable", "bash", "$HOME", "attribute:$HOME"},
        TokenCase{"bash_positional", "bash", "$1", "_:$|number:1"},
        TokenCase{"word_with_digits", "swift", "x1", "_:x1"},
        TokenCase{"swift_exponent_splits", "swift", "1e-5", "number:1e|_:-|number:5"},
        TokenCase{"bash_dash_word", "bash", "1e-5", "number:1e|_:-5"},
        TokenCase{"comment_clears_previous", "swift", "// end.\nfoo", "comment:// end.|_:\nfoo"},
        TokenCase{"number_shapes", "go", "0x1F 1_000 3.14 1.2.3",
                  "number:0x1F|_: |number:1_000|_: |number:3.14|_: |number:1.2.3"},
        TokenCase{"escaped_quote_in_string", "c", "\"a\\\"b\" c", "string:\"a\\\"b\"|_: c"},
        TokenCase{"backslash_at_end_of_string", "c", "\"ab\\", "string:\"ab\\"},
        TokenCase{"python_decorator", "python", "@cache\ndef f", "attribute:@cache|_:\n|keyword:def|_: f"},
        TokenCase{"prefix_needs_a_word_start", "rust", "#[derive] #cfg", "_:#[derive] |attribute:#cfg"},
        TokenCase{"markup_comment", "xml", "<!-- x --><a>", "comment:<!-- x -->|_:<|keyword:a|_:>"},
        TokenCase{"combining_mark_joins_slash", "swift", "/\u0301/ x", "_:/\u0301/ x"},
        TokenCase{"unicode_letters_make_words", "swift", "ñame(1)", "functionCall:ñame|_:(|number:1|_:)"},
        TokenCase{"full_width_digit_is_number", "swift", "\uFF11", "number:\uFF11"},
        TokenCase{"js_dollar_word", "js", "$el.x", "_:$el.|property:x"},
        TokenCase{"sql_line_comment", "sql", "-- hi\nselect", "comment:-- hi|_:\n|keyword:select"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyntaxHighlighter, LanguageLookup) {
  // This exact count has to change whenever a language name is added or removed.
  EXPECT_EQ(SyntaxHighlighter::languageNames().size(), 41u);
  // Lookup ignores case and strips surrounding spaces and tabs, but not a newline, so "py\n" finds
  // nothing.
  EXPECT_TRUE(SyntaxHighlighter::hasProfile(std::string(" PY ")));
  EXPECT_TRUE(SyntaxHighlighter::hasProfile(std::string("\tC++")));
  EXPECT_FALSE(SyntaxHighlighter::hasProfile(std::string("py\n")));
  EXPECT_FALSE(SyntaxHighlighter::hasProfile(std::string("plaintext")));
  EXPECT_FALSE(SyntaxHighlighter::hasProfile(std::string()));
  EXPECT_FALSE(SyntaxHighlighter::hasProfile(std::nullopt));
}

TEST(SyntaxHighlighter, EmptyAndUnknownAreWholeAndUncached) {
  SyntaxHighlighter::clearCache();
  EXPECT_TRUE(SyntaxHighlighter::highlight("", std::string("swift"), "textPrimary").empty());
  // No language, an empty name and an unknown name all give the same answer: the whole text as one
  // plain run.
  for (std::optional<std::string> language : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("plaintext")}) {
    const auto runs = SyntaxHighlighter::highlight("let x = 1", language, "textPrimary");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (HighlightRun{"let x = 1", TokenClass::plain}));
  }
  // Neither the empty text nor the three lookups without a profile may take a cache slot.
  EXPECT_EQ(SyntaxHighlighter::cachedEntryCount(), 0u);
}

// Every name, over text full of edge cases: runs are non-empty and rebuild the input exactly.
TEST(SyntaxHighlighter, RunsCoverTheInputUnderEveryName) {
  // The samples mix unclosed strings and comments, "\r\n", combining marks, a joined emoji
  // sequence and full-width letters, where a splitter could drop or repeat bytes.
  const std::string samples[] = {
      "func f() { let s = \"a\\\"b\" // c\r\n /* d */ return 0x1F + 1e-5 }\n",
      "<div class='x'>#fff $HOME @attr -- q\n<!-- open",
      "'unclosed \"\"\" triple \\",
      "e\u0301t\u00e9 \U0001F468\u200D\U0001F469 \uFF21 x\u0308 \t\n",
      "SELECT a.b FROM t WHERE c: d; `tick` #[x] --",
  };
  for (const std::string& name : SyntaxHighlighter::languageNames()) {
    for (const std::string& sample : samples) {
      const auto runs = SyntaxHighlighter::highlight(sample, name, "textPrimary");
      std::string joined;
      for (const HighlightRun& run : runs) {
        // Joining alone would not reveal an empty run, so it is checked separately.
        EXPECT_FALSE(run.text.empty()) << name;
        joined += run.text;
      }
      EXPECT_EQ(joined, sample) << name;
    }
  }
}

TEST(SyntaxHighlighter, CacheKeysAndBound) {
  SyntaxHighlighter::clearCache();
  // The key uses the language name as given, so " PY " and "py" take separate entries although
  // lookup ignores the difference. The colour name is part of the key too, which makes three
  // entries for the same text.
  SyntaxHighlighter::highlight("x", std::string(" PY "), "textPrimary");
  SyntaxHighlighter::highlight("x", std::string("py"), "textPrimary");  // key keeps the spaces
  SyntaxHighlighter::highlight("x", std::string("py"), "textSecondary");
  EXPECT_EQ(SyntaxHighlighter::cachedEntryCount(), 3u);

  SyntaxHighlighter::clearCache();
  // Distinct texts fill the cache exactly to its limit without triggering a flush.
  for (size_t i = 0; i < SyntaxHighlighter::kCacheLimit; ++i) {
    SyntaxHighlighter::highlight("x" + std::to_string(i), std::string("c"), "textPrimary");
  }
  EXPECT_EQ(SyntaxHighlighter::cachedEntryCount(), SyntaxHighlighter::kCacheLimit);
  SyntaxHighlighter::highlight("x0", std::string("c"), "textPrimary");  // cached: no flush
  EXPECT_EQ(SyntaxHighlighter::cachedEntryCount(), SyntaxHighlighter::kCacheLimit);
  // A miss on a full cache empties it before storing the new entry, hence a count of 1 and not the
  // limit.
  SyntaxHighlighter::highlight("new", std::string("c"), "textPrimary");
  EXPECT_EQ(SyntaxHighlighter::cachedEntryCount(), 1u);
}

TEST(SyntaxHighlighter, ConcurrentCallersGetEqualResults) {
  SyntaxHighlighter::clearCache();
  const std::string code = "int main() { return \"x\"; } // done\n";
  // The reference result is computed on one thread, then the cache is cleared so that the workers
  // race on a cold cache.
  const auto expected = SyntaxHighlighter::highlight(code, std::string("cpp"), "textPrimary");
  SyntaxHighlighter::clearCache();
  // Sized before any thread starts: each worker writes only its own slot and the vector never
  // reallocates, so the results need no lock.
  std::vector<std::vector<HighlightRun>> results(8);
  {
    // std::jthread joins on destruction, so leaving this block ends all the workers before the
    // results are read.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
      // t is captured by value because the loop changes it while earlier workers are still
      // running.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          // Odd rounds all ask for the same text and compete for one entry; even rounds append
          // their number, which adds 25 further texts.
          results[t] = SyntaxHighlighter::highlight(round % 2 ? code : code + std::to_string(round),
                                                    std::string("cpp"), "textPrimary");
        }
        // Leaves the slot holding the result for the plain code, whatever number of rounds ran
        // before.
        results[t] = SyntaxHighlighter::highlight(code, std::string("cpp"), "textPrimary");
      });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace syntax_highlighter_test
}  // namespace velta
