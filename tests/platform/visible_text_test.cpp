#include <gtest/gtest.h>

#include "platform/visible_text.h"

namespace velta {
namespace visible_text_test {
namespace {

struct VisibleCase {
  const char* name;
  std::string text;
  std::string expected;
  LineFeeds lineFeeds = LineFeeds::escape;
};

void PrintTo(const VisibleCase& row, std::ostream* os) { *os << row.name; }

class VisibleText : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleText, ShowsControlCharactersEscaped) {
  EXPECT_EQ(visibleText(GetParam().text, GetParam().lineFeeds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, VisibleText,
    ::testing::Values(
        VisibleCase{"plain_text_unchanged", "ls -la ~/naïve\tdir \\x1b", "ls -la ~/naïve\tdir \\x1b"},
        VisibleCase{"colour_sequence", "\x1b[31mred\x1b[0m", "\\e[31mred\\e[0m"},
        VisibleCase{"carriage_return_overwrite", "rm -rf ~\recho safe", "rm -rf ~\\recho safe"},
        VisibleCase{"backspaces", "rm\b\bls", "rm\\b\\bls"},
        VisibleCase{"line_feed_escaped", "a\nb", "a\\nb"},
        VisibleCase{"line_feed_kept", "a\nb\r", "a\nb\\r", LineFeeds::keep},
        VisibleCase{"other_c0_and_delete", std::string("\x01\x07\x0b\x0c\x7f", 5) + std::string(1, '\0'),
                    "\\x01\\a\\v\\f\\x7F\\x00"},
        VisibleCase{"c1_control_sequence_introducer", "\xc2\x9b" "2J", "\\u{009B}2J"},
        VisibleCase{"bidi_override", "echo \xe2\x80\xae" "txt.exe", "echo \\u{202E}txt.exe"},
        VisibleCase{"bidi_isolate", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        VisibleCase{"invalid_utf8_replaced", "a\xff" "b", "a\xef\xbf\xbd" "b"},
        // Long runs are checked eight bytes at a time: a control at any place of a word is found.
        VisibleCase{"controls_inside_long_plain_runs",
                    "0123456789abcdef~ 01234\x7f" "6789abcdef\x1f" "123456789abcde\x1b",
                    "0123456789abcdef~ 01234\\x7F6789abcdef\\x1F123456789abcde\\e"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace visible_text_test
}  // namespace velta
