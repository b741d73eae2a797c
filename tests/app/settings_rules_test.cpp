// The settings tabs' plain rules: which drafts are stored, which variable names a key, the
// status and result texts, the stepper arithmetic and the persona picker tags.
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "views/settings/settings_rules.h"

namespace velta::settings {
namespace settings_rules_test {
namespace {

// Pins down the decisions and wording of the settings tabs as functions from plain values to plain
// results, so no window, vault or network is needed. Tables hold inputs next to expected results,
// and a row's name or input is added to the failure message. Several rules belong together and
// have to agree: slider positions and the thresholds they turn into, whether a stepper button is
// enabled and the value it gives, and the tags that are written for a picker and parsed again.
TEST(SettingsRules, DraftsAndTheTestButton) {
  // Drafts of spaces and tabs are not stored, yet they enable the test button. Line breaks count
  // as content here, so "\n\n" is stored. An empty draft does neither.
  struct Row {
    const char* draft;
    bool stored;
    bool testWithoutKey;
  } rows[] = {
      {"", false, false},        {"   ", false, true},  {"\t \t", false, true},
      {"\n\n", true, true},      {"  sk-abcd1234  ", true, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(draftIsStored(row.draft), row.stored) << '"' << row.draft << '"';
    // The first argument says whether a key is already stored. With one, even an empty draft can
    // be tested; without one, the draft must hold at least one character.
    EXPECT_EQ(testEnabled(false, row.draft), row.testWithoutKey) << '"' << row.draft << '"';
    EXPECT_TRUE(testEnabled(true, row.draft));
  }
}

// Names are tried in the provider's own order and the first non-empty value wins. With
// GEMINI_API_KEY empty and GOOGLE_API_KEY "x" the answer is GOOGLE_API_KEY; with both set it is
// GEMINI_API_KEY. Values are not trimmed, so a single space counts as set.
TEST(SettingsRules, EnvironmentBadgeNamesTheFirstVariableSetNonEmpty) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Row {
    const char* name;
    ProviderID provider;
    Vars variables;
    std::optional<std::string_view> expected;
  } rows[] = {
      {"nothing set", ProviderID::gemini, {}, std::nullopt},
      {"empty first, set second", ProviderID::gemini, {{"GEMINI_API_KEY", ""}, {"GOOGLE_API_KEY", "x"}}, "GOOGLE_API_KEY"},
      {"both set: lookup order", ProviderID::gemini, {{"GEMINI_API_KEY", "a"}, {"GOOGLE_API_KEY", "x"}}, "GEMINI_API_KEY"},
      {"a space counts", ProviderID::openai, {{"OPENAI_API_KEY", " "}}, "OPENAI_API_KEY"},
      {"only empty", ProviderID::qwen, {{"QWEN_API_KEY", ""}, {"DASHSCOPE_API_KEY", ""}}, std::nullopt},
      {"another provider's variable", ProviderID::kimi, {{"OPENAI_API_KEY", "x"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(activeEnvironmentKey(row.provider, fixedEnvironment(row.variables)), row.expected) << row.name;
  }
}

// Latency comes in seconds and is shown in milliseconds, so 0.25 gives 250 ms and 1.5 stays in
// that unit as 1500 ms. A failure shows its own message, and testing shares its text and tone with
// unset.
TEST(SettingsRules, StatusDetails) {
  const std::string redacted = "\u2022\u2022\u2022\u20221234";
  struct Row {
    KeyStatus status;
    StatusDetail expected;
  } rows[] = {
      {KeyStatus::verified(0.25), {"Verified \u00b7 250 ms", DetailTone::success}},
      {KeyStatus::verified(1.5), {"Verified \u00b7 1500 ms", DetailTone::success}},
      {KeyStatus::failed("Invalid API key"), {"Invalid API key", DetailTone::danger}},
      {KeyStatus::saved(), {redacted, DetailTone::tertiary}},
      {KeyStatus::unset(), {"No key", DetailTone::tertiary}},
      {KeyStatus::testing(), {"No key", DetailTone::tertiary}},
  };
  for (const Row& row : rows) EXPECT_EQ(statusDetail(row.status, redacted), row.expected) << row.expected.text;
  // The masked key is passed through as given, so an empty one yields an empty text and not "No
  // key".
  EXPECT_EQ(statusDetail(KeyStatus::saved(), "").text, "");
}

TEST(SettingsRules, NumberTexts) {
  EXPECT_EQ(priceText(std::nullopt), "\u2014");
  EXPECT_EQ(priceText(ModelPricing{3, 15}), "$3.00 / $15.00");
  // The double nearest to 0.075 lies slightly below it, so two decimals give 0.07 and not 0.08.
  EXPECT_EQ(priceText(ModelPricing{0.075, 0.3}), "$0.07 / $0.30");
  EXPECT_EQ(fixed(1234567.891, 2), "1234567.89");
  // Whole thousands only, with the rest cut off: 1,999 gives 1K and 999 gives 0K. Millions get no
  // unit of their own, so 5,000,000 reads 5000K.
  const std::pair<int64_t, const char*> budgets[] = {{500'000, "500K"}, {50'000, "50K"}, {5'000'000, "5000K"}, {1'999, "1K"}, {999, "0K"}};
  for (auto [tokens, text] : budgets) EXPECT_EQ(tokenBudgetText(tokens), text) << tokens;
  // Percentages are cut off, not rounded: 0.999 gives 99, and 0.57 gives 56 because its product
  // with 100 falls just under 57.
  const std::pair<double, const char*> thresholds[] = {
      {0.85, "85% of context window"}, {0.57, "56% of context window"}, {0.5, "50% of context window"},
      {0.95, "95% of context window"}, {0.999, "99% of context window"}};
  for (auto [threshold, text] : thresholds) EXPECT_EQ(thresholdText(threshold), text) << threshold;
}

TEST(SettingsRules, ThresholdSlider) {
  // Positions are rounded and then kept within 50 to 95, so 0.57 lands on 57 while its label reads
  // 56%, and 0.2 and 1.5 land on the two ends.
  const std::pair<double, int> positions[] = {{0.85, 85}, {0.57, 57}, {0.2, 50}, {1.5, 95}, {0.5, 50}};
  for (auto [threshold, position] : positions) EXPECT_EQ(thresholdSliderPosition(threshold), position) << threshold;
  // Positions snap to the nearest multiple of 5 within the same limits: 57 goes down to 0.55, 58
  // goes up to 0.6, and 99 ends at 0.95.
  const std::pair<int, double> snapped[] = {{50, 0.5}, {57, 0.55}, {58, 0.6}, {95, 0.95}, {99, 0.95}, {10, 0.5}};
  for (auto [position, threshold] : snapped) EXPECT_DOUBLE_EQ(thresholdFromSlider(position), threshold) << position;
}

// A press adds or subtracts one step from the value as it stands, then limits the result to the
// range; it never aligns to a grid. With steps of 5 up to 200, 52 goes to 57 or 47, and 400 goes
// down to 395, which is limited to 200. Minutes at 238 go up to 240, not 243.
TEST(SettingsRules, StepperStopsAtItsEndsAndKeepsStoredValuesUntilPressed) {
  struct Row {
    const char* name;
    int64_t value;
    StepperRange range;
    bool up, down;
    int64_t afterUp, afterDown;
  } rows[] = {
      {"steps at the bottom", 5, kMaxStepsRange, true, false, 10, 5},
      {"steps at the top", 200, kMaxStepsRange, false, true, 200, 195},
      {"steps below the range", 1, kMaxStepsRange, true, false, 6, 1},
      {"steps above the range", 400, kMaxStepsRange, false, true, 400, 200},
      {"steps off the step", 52, kMaxStepsRange, true, true, 57, 47},
      {"tokens at 50K", 50'000, kTokenBudgetRange, true, false, 100'000, 50'000},
      {"tokens at 5000K", 5'000'000, kTokenBudgetRange, false, true, 5'000'000, 4'950'000},
      {"minutes near the top", 238, kTimeBudgetRange, true, true, 240, 233},
      {"seconds at 10", 10, kCommandTimeoutRange, true, false, 20, 10},
      {"seconds at 3600", 3600, kCommandTimeoutRange, false, true, 3600, 3590},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(canStepUp(row.value, row.range), row.up) << row.name;
    // A value at or beyond an end can't move further out. At 1, below the lowest value of 5,
    // stepping down is disabled and leaves 1 alone instead of raising it to 5.
    EXPECT_EQ(canStepDown(row.value, row.range), row.down) << row.name;
    EXPECT_EQ(steppedUp(row.value, row.range), row.afterUp) << row.name;
    EXPECT_EQ(steppedDown(row.value, row.range), row.afterDown) << row.name;
  }
}

TEST(SettingsRules, ModelsHeaderTexts) {
  EXPECT_EQ(refreshResultText(30, 4), "30 live models \u00b7 4 not in catalog");
  EXPECT_EQ(refreshResultText(0, 0), "0 live models \u00b7 0 not in catalog");
  // No unknown models means no text at all, not a heading with an empty list.
  EXPECT_EQ(unknownIDsLine({}), "");
  EXPECT_EQ(unknownIDsLine({"a-1", "b-2"}), "Live on the API but not in the catalog: a-1, b-2");
  struct Row {
    bool refreshing;
    ProviderID provider;
    bool hasKey;
    bool enabled;
  } rows[] = {
      {false, ProviderID::openai, true, true},     {true, ProviderID::openai, true, false},
      {false, ProviderID::openai, false, false},   {false, ProviderID::perplexity, true, false},
      {false, ProviderID::anthropic, true, true},
  };
  // Refreshing needs a key and no refresh already running. The perplexity row meets both and is
  // still disabled, so the provider itself can rule it out.
  for (const Row& row : rows)
    EXPECT_EQ(refreshEnabled(row.refreshing, row.provider, row.hasKey), row.enabled)
        << providerRawValue(row.provider) << row.refreshing << row.hasKey;
  EXPECT_EQ(defaultBannerText(std::nullopt), "No default agent model \u2014 star an agent-capable model below.");
  AIModel model;
  model.id = "m";
  model.displayName = "Model M";
  model.provider = ProviderID::xai;
  // The banner uses the display names, "Model M" and "xAI"; the model's id "m" does not appear.
  EXPECT_EQ(defaultBannerText(model),
            "Default agent model: Model M (xAI) \u2014 new tasks start with it. Star another agent-capable model to change.");
}

TEST(SettingsRules, PersonaTexts) {
  // The last non-empty part between slashes is shown, so "a/b/" gives "b" and "/x" gives "x". With
  // no such part, as in "///", the id is returned whole.
  const std::pair<const char*, const char*> names[] = {
      {"Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo", "Qwen3-Coder-480B-A35B-Instruct-Turbo"},
      {"gpt-5", "gpt-5"}, {"a/b/", "b"}, {"///", "///"}, {"", ""}, {"/x", "x"}};
  for (auto [id, shown] : names) EXPECT_EQ(shortModelName(id), shown) << id;
  EXPECT_EQ(safetyModeTitle(SafetyMode::guarded), "Guarded");
}

// Only the first bar separates, because a model id may contain bars: "openai|a|b" is the model
// "a|b" of openai. A missing bar, an empty half, an unknown provider or different upper and lower
// case gives nullopt.
TEST(SettingsRules, ModelTagsSplitAtTheFirstBar) {
  using Parsed = std::optional<std::pair<ProviderID, std::string>>;
  const std::pair<const char*, Parsed> rows[] = {
      {"openai|gpt-5", std::pair{ProviderID::openai, std::string("gpt-5")}},
      {"openai|a|b", std::pair{ProviderID::openai, std::string("a|b")}},
      {"nope|x", std::nullopt},
      {"|x", std::nullopt},
      {"openai|", std::nullopt},
      {"", std::nullopt},
      {"openai", std::nullopt},
      {"OpenAI|gpt-5", std::nullopt},
  };
  for (const auto& [tag, parsed] : rows) EXPECT_EQ(parseModelTag(tag), parsed) << tag;
  // Ids are written without escaping. That still reads back correctly, since the parser leaves
  // later bars in the id.
  EXPECT_EQ(modelTag(ProviderID::anthropic, std::string("c|d")), "anthropic|c|d");
  // If either half is missing the tag is empty, which parseModelTag turns back into nullopt, so
  // "no model chosen" survives the round trip.
  EXPECT_EQ(modelTag(std::nullopt, std::string("x")), "");
  EXPECT_EQ(modelTag(ProviderID::anthropic, std::nullopt), "");
  const std::pair<const char*, std::optional<SafetyMode>> modes[] = {
      {"manual", SafetyMode::manual}, {"autonomous", SafetyMode::autonomous}, {"", std::nullopt}, {"Manual", std::nullopt}};
  // Safety tags must match exactly, so "Manual" is refused. The empty tag means no mode, both when
  // read here and when written below.
  for (const auto& [tag, mode] : modes) EXPECT_EQ(parseSafetyTag(tag), mode) << tag;
  EXPECT_EQ(safetyTag(SafetyMode::guarded), "guarded");
  EXPECT_EQ(safetyTag(std::nullopt), "");
}

}  // namespace
}  // namespace settings_rules_test
}  // namespace velta::settings
