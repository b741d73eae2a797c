/*
 * Pins small client helpers with plain values and no network: joining a path to a base URL, making
 * up tool call ids, estimating cost, and turning unusable JSON text into an empty object.
 */
#include "providers/client_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/wire_json.h"

namespace velta {
namespace client_support_test {
namespace {

TEST(ClientSupport, EndpointAppendsOneComponentToAnyBase) {
  struct Row {
    const char* name;
    const char* base;
    const char* expected;
  };
  const Row rows[] = {
      {"path base", "https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"bare host", "https://api.example.com", "https://api.example.com/chat/completions"},
      {"trailing slash", "https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
      {"query stays at the end", "https://h.example/openai?api-version=2", "https://h.example/openai/chat/completions?api-version=2"},
      {"fragment stays at the end", "https://h.example/v1#x", "https://h.example/v1/chat/completions#x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(endpointURL(row.base, "chat/completions"), row.expected);
  }
}

TEST(ClientSupport, FallbackIdsAndCosts) {
  EXPECT_THAT(fallbackToolCallID("call_", 7), ::testing::MatchesRegex("call_7_[0-9A-F]{8}"));
  // Two calls with equal arguments must still differ, so the index alone does not decide the id.
  EXPECT_NE(fallbackToolCallID("call_", 0), fallbackToolCallID("call_", 0));
  // Prices count per million tokens: 1 million at 3 plus 2 million at 15 gives 3 + 30 = 33.
  // Without pricing the result is empty, not zero.
  EXPECT_EQ(estimatedCost({1'000'000, 2'000'000, std::nullopt}, ModelPricing{3, 15}), 33.0);
  EXPECT_EQ(estimatedCost({10, 20, std::nullopt}, std::nullopt), std::nullopt);
}

TEST(ClientSupport, SchemaTextThatCannotBeSentBecomesTheEmptyObject) {
  EXPECT_EQ(wire::jsonOrEmptyObject(R"({"b":1,"a":[true]})").dump(), R"({"a":[true],"b":1})");
  EXPECT_EQ(wire::jsonOrEmptyObject("{not json").dump(), "{}");
  // 1e999 fits the JSON grammar but exceeds the range of a double.
  EXPECT_EQ(wire::jsonOrEmptyObject("1e999").dump(), "{}");
}

}  // namespace
}  // namespace client_support_test
}  // namespace velta
