/*
 * Pins how JSONValue reads, writes, compares and hashes JSON. Text goes in through parse, which
 * gives an empty optional for anything it refuses, and comes out through jsonString or toJSON. The
 * tests tie the two directions together: what is written must read back as an equal value, and
 * equal values must hash alike. The last test carries a value through the coding helpers that
 * records use.
 */
#include "model/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velta {
namespace json_value_test {
namespace {

TEST(JSONValue, ParseRefusesInvalidText) {
  // The last text holds a lone 0xFF byte, which is not valid UTF-8. Reading refuses such bytes,
  // whereas writing repairs them.
  for (const char* text : {"", "{", "[1,]", "{\"a\":}", "tru", "\"\xFF\""}) {
    EXPECT_EQ(JSONValue::parse(text), std::nullopt) << text;
  }
}

// Reading recurses once per level: a million brackets must not overflow the stack.
TEST(JSONValue, ParseRefusesHostileNesting) {
  // Builds balanced brackets, so depth is the sole reason for a refusal: 512 levels pass and 513
  // do not.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(JSONValue::parse(nested(1000000)), std::nullopt);
  EXPECT_EQ(JSONValue::parse(nested(513)), std::nullopt);
  EXPECT_TRUE(JSONValue::parse(nested(512)));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(JSONValue::parse("[\"" + std::string(1000, '[') + "\\\"\"]"));
}

TEST(JSONValue, ParseReadsEveryKindAndTopLevelScalars) {
  auto value = JSONValue::parse(R"({"a": 1, "b": [true, null, "x"]})");
  ASSERT_TRUE(value);
  ASSERT_NE(value->member("a"), nullptr);
  EXPECT_EQ(*value->member("a"), JSONValue(1.0));
  JSONValue expectedB(JSONValue::Array{true, nullptr, "x"});
  EXPECT_EQ(*value->member("b"), expectedB);
  // Both key orders are accepted because the order of members in an object is not promised.
  EXPECT_TRUE(value->jsonString() == R"({"a":1,"b":[true,null,"x"]})" ||
              value->jsonString() == R"({"b":[true,null,"x"],"a":1})");

  EXPECT_EQ(JSONValue::parse("null"), JSONValue());
  // Quoted text stays a string even when it looks like a number or a boolean.
  EXPECT_EQ(JSONValue::parse("\"1\"")->kind(), JSONValue::Kind::string);
  EXPECT_EQ(JSONValue::parse("\"true\"")->kind(), JSONValue::Kind::string);
  EXPECT_EQ(JSONValue::parse("1")->kind(), JSONValue::Kind::number);
  EXPECT_EQ(JSONValue::parse("true")->kind(), JSONValue::Kind::boolean);
}

TEST(JSONValue, NumbersWriteAsIntegersOnlyWhenIntegralAndInRange) {
  struct Case {
    const char* input;
    const char* written;
  };
  // Numbers are held as doubles. -2^63 is exact and fits a signed 64-bit integer, so it is written
  // in digits; 2^63 is one past the largest such integer and takes the exponent form.
  const Case cases[] = {
      {"1", "1"},
      {"1.0", "1"},
      {"1e0", "1"},
      {"2.5", "2.5"},
      {"-0.0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9.223372036854776e+18"},  // reads as 2^63: outside the range
      {"1e20", "1e+20"},
  };
  for (const auto& c : cases) {
    auto value = JSONValue::parse(c.input);
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(value->jsonString(), c.written) << c.input;
    // Holds for "-0.0" as well: it is written as "0", and the two zeros compare equal.
    EXPECT_EQ(JSONValue::parse(value->jsonString()), value) << c.input;
  }
}

TEST(JSONValue, NonFiniteNumbersAreRefusedByTheWriter) {
  JSONValue nan(std::numeric_limits<double>::quiet_NaN());
  JSONValue inside(JSONValue::Object{{"x", JSONValue::Array{1, std::numeric_limits<double>::infinity()}}});
  // jsonString has no way to report failure and gives "{}" for the whole value, even when the bad
  // number sits deep inside. Callers who must tell this from a real empty object need toJSON,
  // which throws.
  EXPECT_EQ(nan.jsonString(), "{}");
  EXPECT_EQ(inside.jsonString(), "{}");
  EXPECT_THROW(inside.toJSON(), std::invalid_argument);
  // NaN keeps its floating-point rule, so a value holding it does not equal itself.
  EXPECT_NE(nan, nan);
}

TEST(JSONValue, EqualityAndHashAreStructural) {
  auto a = JSONValue::parse(R"({"x": 1, "y": [1, 2]})");
  auto b = JSONValue::parse(R"({"y": [1, 2], "x": 1.0})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
  EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
  // The two zeros differ in their sign bit, so hashing the raw bits would break the rule that
  // equal values share a hash.
  EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
  EXPECT_NE(JSONValue(1), JSONValue(true));
  EXPECT_NE(JSONValue("1"), JSONValue(1));
}

TEST(JSONValue, EmptyObjectConstant) {
  EXPECT_EQ(JSONValue::emptyObject(), JSONValue::parse("{}"));
  EXPECT_EQ(JSONValue::emptyObject().jsonString(), "{}");
}

TEST(JSONValue, InvalidUtf8IsRepairedWhenWritten) {
  JSONValue value(std::string("a\xFF"));
  // EF BF BD is U+FFFD, the replacement character, put in place of the bad byte.
  EXPECT_EQ(value.jsonString(), "\"a\xEF\xBF\xBD\"");
}

TEST(JSONValue, CodesInsideRecordsAsThePlainValue) {
  Json holder = {{"schema", Json::parse(R"({"type":"object","n":3})")}};
  auto value = coding::required<JSONValue>(holder, "schema");
  EXPECT_EQ(value.member("n")->asNumber() ? *value.member("n")->asNumber() : 0, 3);
  // The value is stored as bare JSON with no wrapper naming its kind, so encoding gives back what
  // was read.
  EXPECT_EQ(coding::encode(value), holder["schema"]);
}

}  // namespace
}  // namespace json_value_test
}  // namespace velta
