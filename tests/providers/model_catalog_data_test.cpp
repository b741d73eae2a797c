/*
 * Guards the built-in model table against slips made while editing it. Counts per provider and per
 * flag catch added, lost or repeated rows, and a cross-check ties the table's agent markings to
 * the separate set of capable keys. A few complete rows are spelled out a second time to catch
 * values placed in the wrong column. Rows are addressed by a provider-and-id key throughout, since
 * one model id can occur under several providers. A deliberate change to the table usually means
 * changing the numbers here too.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "providers/model_catalog.h"
#include "providers/model_catalog_data.h"

namespace velta {
namespace model_catalog_data_test {
namespace {

// The id alone is not unique: deepseek-v4-pro exists under both qwen and deepseek, giving
// "qwen|deepseek-v4-pro" and "deepseek|deepseek-v4-pro".
std::string keyOf(const AIModel& model) {
  return std::string(providerRawValue(model.provider)) + "|" + model.id;
}

// Scans for an exact, case-sensitive match and returns null if there is none. The pointer refers
// into the table's own list, which all() hands out by reference, so it stays usable after the
// call.
const AIModel* findRow(std::string_view key) {
  for (const AIModel& model : ModelCatalogData::all()) {
    if (keyOf(model) == key) return &model;
  }
  return nullptr;
}

// ---- The table's own totals

TEST(ModelCatalogData, ProviderListsMakeUpAllInDeclarationOrder) {
  struct Case {
    ProviderID provider;
    // A pointer to the provider's list function; it returns a reference, so calling it through the
    // row copies no models.
    const std::vector<AIModel>& (*list)();
    size_t rows;
  };
  const Case cases[] = {
      {ProviderID::openai, ModelCatalogData::openai, 27},
      {ProviderID::anthropic, ModelCatalogData::anthropic, 11},
      {ProviderID::xai, ModelCatalogData::xai, 5},
      {ProviderID::mistral, ModelCatalogData::mistral, 10},
      {ProviderID::gemini, ModelCatalogData::gemini, 14},
      {ProviderID::qwen, ModelCatalogData::qwen, 32},
      {ProviderID::deepseek, ModelCatalogData::deepseek, 2},
      {ProviderID::kimi, ModelCatalogData::kimi, 12},
      {ProviderID::perplexity, ModelCatalogData::perplexity, 4},
      {ProviderID::together, ModelCatalogData::together, 16},
      {ProviderID::deepinfra, ModelCatalogData::deepinfra, 34},
      {ProviderID::cerebras, ModelCatalogData::cerebras, 3},
  };
  std::vector<AIModel> concatenated;
  for (const Case& c : cases) {
    const auto& list = c.list();
    EXPECT_EQ(list.size(), c.rows) << providerRawValue(c.provider);
    // Catches a row filed under the wrong provider, which the row counts alone would miss.
    for (const AIModel& model : list) EXPECT_EQ(model.provider, c.provider) << model.id;
    concatenated.insert(concatenated.end(), list.begin(), list.end());
  }
  const auto& all = ModelCatalogData::all();
  // The twelve counts above add up to 170. A wrong size stops the test before front() and back()
  // are used.
  ASSERT_EQ(all.size(), 170u);
  // Vector equality compares position by position, so the order of the cases above has to be the
  // order in which all() joins the lists.
  EXPECT_EQ(all, concatenated);
  EXPECT_EQ(keyOf(all.front()), "openai|gpt-5.6-sol");
  EXPECT_EQ(keyOf(all.back()), "cerebras|zai-glm-4.7");
  // Built once: every call hands out the same list.
  EXPECT_EQ(&ModelCatalogData::all(), &all);
}

TEST(ModelCatalogData, StatedTotalsHold) {
  size_t recommended = 0, legacy = 0, both = 0, noOutputLimit = 0;
  // An entry appears only once an unpriced row is met. A provider absent from the expected map is
  // therefore required to have a price on each of its rows.
  std::map<ProviderID, size_t> unpriced;
  std::vector<std::string> withoutTools, withCitations, withoutJSONMode;
  std::set<std::string> keys;
  for (const AIModel& model : ModelCatalogData::all()) {
    // insert() reports false in its second value when the key is already there, which exposes a
    // repeated row by name.
    EXPECT_TRUE(keys.insert(keyOf(model)).second) << "repeated row " << keyOf(model);
    EXPECT_TRUE(model.capabilities.streaming) << keyOf(model);
    EXPECT_FALSE(model.customBaseURL) << keyOf(model);
    EXPECT_FALSE(model.id.empty());
    EXPECT_FALSE(model.displayName.empty()) << keyOf(model);
    EXPECT_GT(model.contextWindow, 0) << keyOf(model);
    // A bool adds 0 or 1, so these sums count the rows with the flag set.
    recommended += model.isRecommended;
    legacy += model.isLegacy;
    both += model.isRecommended && model.isLegacy;
    noOutputLimit += !model.maxOutputTokens;
    if (!model.pricing) ++unpriced[model.provider];
    if (!model.capabilities.tools) withoutTools.push_back(keyOf(model));
    if (model.capabilities.citations) withCitations.push_back(keyOf(model));
    if (!model.capabilities.jsonMode) withoutJSONMode.push_back(keyOf(model));
  }
  EXPECT_EQ(recommended, 29u);
  EXPECT_EQ(legacy, 25u);
  // No row is both recommended and legacy, so 170 - 29 - 25 leaves 116 ordinary rows.
  EXPECT_EQ(both, 0u);
  // A missing output limit is an allowed state, not zero: 111 rows have none and 59 give a number.
  EXPECT_EQ(noOutputLimit, 111u);
  EXPECT_EQ(unpriced, (std::map<ProviderID, size_t>{{ProviderID::openai, 1},
                                                     {ProviderID::gemini, 5},
                                                     {ProviderID::qwen, 29},
                                                     {ProviderID::kimi, 1}}));
  EXPECT_EQ(withoutTools.size(), 8u);
  // The rows were gathered while walking the table, so this list and the next are also bound to
  // table order.
  EXPECT_EQ(withCitations,
            (std::vector<std::string>{"perplexity|sonar", "perplexity|sonar-pro",
                                      "perplexity|sonar-reasoning-pro",
                                      "perplexity|sonar-deep-research"}));
  EXPECT_EQ(withoutJSONMode,
            (std::vector<std::string>{"openai|gpt-4", "deepinfra|deepseek-ai/DeepSeek-R1-0528"}));
}

// The table's agent column and the model layer's capable keys are kept apart; they must agree.
TEST(ModelCatalogData, AgentRowsAreExactlyTheCapableKeys) {
  const auto& marked = ModelCatalogData::markedAgentKeys();
  EXPECT_EQ(marked.size(), 80u);
  std::unordered_set<std::string> markedSet(marked.begin(), marked.end());
  // Set equality ignores order and repeats; the size check above and the ordered comparison below
  // cover those.
  EXPECT_EQ(markedSet, AgentModelSupport::capableKeys());

  std::vector<std::string> capableRows;
  for (const AIModel& model : ModelCatalogData::all()) {
    if (model.agentCapable()) capableRows.push_back(keyOf(model));
  }
  // Here order matters: the marked keys must come in table order. As row keys are unique, a key
  // marked twice would fail as well.
  EXPECT_EQ(capableRows, marked);
  for (const std::string& key : marked) {
    const AIModel* row = findRow(key);
    ASSERT_NE(row, nullptr) << key;
    // A marked key needs a row that supports tools and is not legacy. The null check before it
    // keeps a misspelled key from being dereferenced.
    EXPECT_TRUE(row->capabilities.tools && !row->isLegacy) << key;
  }
}

TEST(ModelCatalogData, EveryRecommendedKeyNamesARow) {
  // The keys live outside the table, so renaming or removing a row can leave one pointing at
  // nothing.
  for (std::string_view key : AgentModelSupport::recommendedKeys) {
    EXPECT_NE(findRow(key), nullptr) << key;
  }
}

// ---- Whole rows, written out by hand: they catch a shifted or swapped column.

TEST(ModelCatalogData, SampleRowsMatchTheTable) {
  // The parameters put pricing before the capabilities, whereas the AIModel initialiser takes
  // capabilities first. Keep the two orders in mind when adding a column.
  auto row = [](std::string id, ProviderID provider, std::string name, int64_t context,
                std::optional<int64_t> output, std::optional<ModelPricing> pricing,
                ModelCapabilities caps, ParameterSupport params, bool legacy, bool recommended) {
    // Every row in the table streams, so the flag is set once here on the lambda's own copy and
    // the samples leave it out.
    caps.streaming = true;
    return AIModel{std::move(id), provider, std::move(name), context, output, caps, pricing,
                   params, legacy, recommended, std::nullopt};
  };
  using C = ModelCapabilities;
  using P = ParameterSupport;
  // The samples differ on purpose: with and without an output limit, priced and unpriced, legacy
  // and recommended, and one id under two providers. A shifted column would have to suit all of
  // them to go unnoticed.
  const struct {
    const char* key;
    AIModel expected;
  } cases[] = {
      {"openai|gpt-5.6-sol",
       row("gpt-5.6-sol", ProviderID::openai, "GPT-5.6 Sol", 1'050'000, 128'000,
           ModelPricing{5, 30}, C{.vision = true, .tools = true, .reasoning = true, .jsonMode = true},
           P{.usesMaxCompletionTokens = true, .reasoningEffort = true}, false, true)},
      // The same id under two providers keeps its own values.
      {"qwen|deepseek-v4-pro",
       row("deepseek-v4-pro", ProviderID::qwen, "DeepSeek V4 Pro (DashScope)", 1'000'000,
           std::nullopt, std::nullopt, C{.tools = true, .reasoning = true, .jsonMode = true},
           P{.temperature = true, .topP = true, .thinkingToggle = true}, false, false)},
      {"deepseek|deepseek-v4-pro",
       row("deepseek-v4-pro", ProviderID::deepseek, "DeepSeek V4 Pro", 1'000'000, 384'000,
           ModelPricing{0.435, 0.87}, C{.tools = true, .reasoning = true, .jsonMode = true},
           P{.temperature = true, .topP = true, .reasoningEffort = true, .thinkingToggle = true},
           false, true)},
      // The only anthropic row without any optional parameter.
      {"anthropic|claude-fable-5",
       row("claude-fable-5", ProviderID::anthropic, "Claude Fable 5", 1'000'000, 128'000,
           ModelPricing{10, 50}, C{.vision = true, .tools = true, .reasoning = true, .jsonMode = true},
           P{}, false, false)},
      {"xai|grok-4.20",
       row("grok-4.20", ProviderID::xai, "Grok 4.20 Reasoning", 1'000'000, std::nullopt,
           ModelPricing{1.25, 2.5}, C{.vision = true, .tools = true, .reasoning = true, .jsonMode = true},
           P{.temperature = true, .topP = true}, false, false)},
      {"perplexity|sonar",
       row("sonar", ProviderID::perplexity, "Sonar", 128'000, 128'000, ModelPricing{1, 1},
           C{.jsonMode = true, .citations = true}, P{.temperature = true, .topP = true}, false, true)},
      {"qwen|qvq-max",
       row("qvq-max", ProviderID::qwen, "QVQ Max", 131'072, std::nullopt, std::nullopt,
           C{.vision = true, .reasoning = true, .jsonMode = true},
           P{.temperature = true, .topP = true, .requiresStreaming = true}, false, false)},
      {"together|nvidia/nemotron-3-ultra-550b-a55b",
       row("nvidia/nemotron-3-ultra-550b-a55b", ProviderID::together, "Nemotron 3 Ultra 550B",
           512'288, std::nullopt, ModelPricing{0.6, 3.6},
           C{.tools = true, .reasoning = true, .jsonMode = true},
           P{.temperature = true, .topP = true, .frequencyPenalty = true, .presencePenalty = true},
           false, false)},
      {"deepinfra|deepseek-ai/DeepSeek-R1-0528",
       row("deepseek-ai/DeepSeek-R1-0528", ProviderID::deepinfra, "DeepSeek R1 0528", 163'840,
           std::nullopt, ModelPricing{0.5, 2.15}, C{.reasoning = true},
           P{.temperature = true, .topP = true, .frequencyPenalty = true, .presencePenalty = true},
           false, false)},
      {"cerebras|zai-glm-4.7",
       row("zai-glm-4.7", ProviderID::cerebras, "GLM 4.7", 131'072, 40'000, ModelPricing{2.25, 2.75},
           C{.tools = true, .reasoning = true, .jsonMode = true},
           P{.temperature = true, .topP = true, .frequencyPenalty = true, .presencePenalty = true,
             .usesMaxCompletionTokens = true, .reasoningEffort = true},
           true, false)},
  };
  for (const auto& c : cases) {
    const AIModel* found = findRow(c.key);
    ASSERT_NE(found, nullptr) << c.key;
    // The rows are compared in their JSON form, so the check covers what toJSON writes.
    EXPECT_EQ(found->toJSON(), c.expected.toJSON()) << c.key;
  }
  // A similarly named model is listed under together with a different context window; each
  // provider's row keeps its own number.
  EXPECT_EQ(findRow("deepinfra|nvidia/NVIDIA-Nemotron-3-Ultra-550B-A55B")->contextWindow, 262'144);
  // The grok-4.20 sample above reasons but has no effort parameter. These two xai rows do have it,
  // so the setting cannot be derived from the provider.
  EXPECT_TRUE(findRow("xai|grok-4.3")->parameterSupport.reasoningEffort);
  EXPECT_TRUE(findRow("xai|grok-4.5")->parameterSupport.reasoningEffort);
}

}  // namespace
}  // namespace model_catalog_data_test
}  // namespace velta
