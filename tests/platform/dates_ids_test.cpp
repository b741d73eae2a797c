/*
 * Checks timestamps written and read in one fixed ISO 8601 form, and UUIDs made, written and
 * parsed. A date holds microseconds but its text only whole seconds, so writing drops the
 * fraction. Both parsers answer nullopt to text outside their form and do not repair it.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/iso_date.h"
#include "platform/uuid.h"

namespace velta {
namespace dates_ids_test {
namespace {

using namespace std::chrono;

// Counts from midnight UTC with no time zone involved.
Date at(int y, unsigned m, unsigned d, int h, int mi, int s) {
  return time_point_cast<microseconds>(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} +
                                       seconds{s});
}

TEST(ISO8601, WritesWholeSecondsInUTC) {
  EXPECT_EQ(formatISO8601(at(2026, 12, 12, 19, 4, 35)), "2026-12-12T19:04:35Z");
  EXPECT_EQ(formatISO8601(at(2026, 12, 12, 19, 4, 35) + microseconds{999999}), "2026-12-12T19:04:35Z");
  // This moment is half a second before the epoch. Rounding toward zero would print
  // 1970-01-01T00:00:00Z, so the fraction must be rounded down.
  EXPECT_EQ(formatISO8601(at(1969, 12, 31, 23, 59, 59) + microseconds{500000}), "1969-12-31T23:59:59Z");
}

TEST(ISO8601, ReadsZuluAndOffsets) {
  struct Case {
    const char* text;
    Date expected;
  };
  // The offset is subtracted to reach UTC: 21:04:35 less 2:00, and 14:34:35 plus 4:30, both give
  // 19:04:35.
  const Case cases[] = {
      {"2026-12-12T19:04:35Z", at(2026, 12, 12, 19, 4, 35)},
      {"2026-12-12T21:04:35+02:00", at(2026, 12, 12, 19, 4, 35)},
      {"2026-12-12T14:34:35-04:30", at(2026, 12, 12, 19, 4, 35)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parseISO8601(c.text), c.expected) << c.text;
}

TEST(ISO8601, RefusesEverythingElse) {
  // Impossible values are refused and not carried over, such as February 29 in 2023 or hour 24.
  for (const char* text : {"", "2026-12-12", "2026-12-12T19:04:35", "2026-12-12T19:04:35.123Z",
                           "2026-12-12 19:04:35Z", "2026-12-12t19:04:35z", "2026-13-01T00:00:00Z",
                           "2023-02-29T00:00:00Z", "2026-12-12T24:00:00Z", "2026-12-12T19:04:60Z",
                           "2026-12-12T19:04:35+0200", "2026-12-12T19:04:35Z ", "x026-12-12T19:04:35Z"}) {
    EXPECT_EQ(parseISO8601(text), std::nullopt) << text;
  }
}

TEST(Uuid, WritesUpperCaseVersion4AndReadsEitherCase) {
  Uuid id;
  std::string text = id.toString();
  ASSERT_EQ(text.size(), 36u);
  // Position 14 holds the version digit, and position 19 the variant, whose leading bits 10 allow
  // only 8, 9, A or B.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
  for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z') << text;

  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Uuid::parse(lower), id);
  EXPECT_EQ(Uuid::parse(text), id);
}

TEST(Uuid, FreshIdsDifferAndBadTextIsRefused) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(Uuid().toString());
  EXPECT_EQ(seen.size(), 100u);
  // The last text still has 36 characters and 32 hex digits; only a dash has moved by one place.
  for (const char* text : {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8C36C495A93FC0C247A3E6E5F",
                           "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                           "E621E1F8-C36C-495A-93FC0-C247A3E6E5F"}) {
    EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace dates_ids_test
}  // namespace velta
