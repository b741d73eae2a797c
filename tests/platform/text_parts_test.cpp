// The last characters of a text, and file-name parts with only letters and numbers kept.
#include <gtest/gtest.h>

#include "platform/text_parts.h"

namespace velta {
namespace text_parts_test {
namespace {

TEST(GraphemeSuffix, CountsCharacters) {
  struct Row {
    std::string text;
    size_t count;
    std::string expected;
  };
  for (const Row& row : {
           Row{"abcdef", 3, "def"},
           Row{"ab", 8, "ab"},
           Row{"abc", 0, ""},
           Row{"", 2, ""},
           Row{"xe\u0301👩‍👩‍👧", 2, "e\u0301👩‍👩‍👧"},
       }) {
    EXPECT_EQ(graphemeSuffix(row.text, row.count), row.expected) << row.text;
  }
}

TEST(ReplaceNonAlphanumerics, KeepsLettersAndNumbersOnly) {
  struct Row {
    std::string text;
    std::string expected;
  };
  for (const Row& row : {
           Row{"read_file", "read-file"},
           Row{"../etc/passwd", "---etc-passwd"},
           Row{"a b\tc\nd\x01", "a-b-c-d-"},
           Row{"Größe٣½", "Größe٣½"},         // letters and numbers of any script
           Row{"e\u0301", "e\u0301"},         // a letter with its mark stays one character
           Row{"😀", "-"},
           Row{"", ""},
       }) {
    EXPECT_EQ(replaceNonAlphanumerics(row.text, "-"), row.expected) << row.text;
  }
}

}  // namespace
}  // namespace text_parts_test
}  // namespace velta
