/*
 * Checks how the catalog merges the built-in table with custom models and answers questions about
 * the result. Tests put a catalog into a known state through its setters, each replacing the
 * earlier value, and then compare ids or provider-and-id keys. Display order is the rule
 * underneath: favourites, then recommended, ordinary and legacy models, with table order kept
 * inside a rank and custom models after built-ins. The choice of the cheapest model walks that
 * order, so a change in ranking can also change who wins a price tie. Many expectations quote the
 * real table and move with it.
 */
#include <gtest/gtest.h>

#include "providers/model_catalog.h"
#include "providers/model_catalog_data.h"

namespace velta {
namespace model_catalog_test {
namespace {

// The provider is part of the key because the same id can be sold by several providers.
std::string keyOf(const AIModel& model) {
  return std::string(providerRawValue(model.provider)) + "|" + model.id;
}

std::vector<std::string> idsOf(const std::vector<AIModel>& models) {
  std::vector<std::string> ids;
  for (const AIModel& model : models) ids.push_back(model.id);
  return ids;
}

std::vector<std::string> keysOf(const std::vector<AIModel>& models) {
  std::vector<std::string> keys;
  for (const AIModel& model : models) keys.push_back(keyOf(model));
  return keys;
}

// Designated initialisers must follow declaration order, so a new field has to be placed with the
// calls below in mind. The defaults describe a custom model with tools that is neither legacy nor
// recommended, which is enough to qualify as an agent model.
struct ModelSpec {
  std::string id;
  ProviderID provider = ProviderID::custom;
  bool tools = true;
  bool reasoning = false;
  // Empty means the model gets no pricing at all, which differs from a price of zero.
  std::optional<double> outputPrice;
  bool legacy = false;
  bool recommended = false;
};

AIModel makeModel(const ModelSpec& spec) {
  AIModel model;
  model.id = spec.id;
  model.provider = spec.provider;
  // The display name repeats the id. The lookup test relies on this to tell a custom model from a
  // built-in one with the same id.
  model.displayName = spec.id;
  model.contextWindow = 32'000;
  model.capabilities.tools = spec.tools;
  model.capabilities.reasoning = spec.reasoning;
  model.capabilities.streaming = true;
  // The input price is the same 1 for each priced model, so only the output price separates them.
  if (spec.outputPrice) model.pricing = ModelPricing{1, *spec.outputPrice};
  model.isLegacy = spec.legacy;
  model.isRecommended = spec.recommended;
  return model;
}

// ---- Stored values and all()

TEST(ModelCatalog, StartsFromTheBuiltInTableAlone) {
  ModelCatalog catalog;
  EXPECT_EQ(catalog.builtIn(), ModelCatalogData::all());
  EXPECT_TRUE(catalog.customModels().empty());
  EXPECT_TRUE(catalog.liveModelIDs().empty());
  EXPECT_TRUE(catalog.favoriteIDs().empty());
  EXPECT_EQ(catalog.all(), ModelCatalogData::all());

  AIModel custom = makeModel({.id = "my-model"});
  catalog.setCustomModels({custom});
  auto all = catalog.all();
  // The table's 170 rows plus one custom model. Its place at the end shows that all() appends
  // custom models instead of sorting them in.
  ASSERT_EQ(all.size(), 171u);
  EXPECT_EQ(all.back(), custom);
}

// ---- Display order

TEST(ModelCatalog, AnthropicDisplayOrderWithoutFavourites) {
  ModelCatalog catalog;
  // The complete list is pinned: 2 recommended, 6 ordinary and 3 legacy ids account for the 11
  // anthropic rows, so none may be dropped.
  EXPECT_EQ(idsOf(catalog.models(ProviderID::anthropic)),
            (std::vector<std::string>{
                "claude-opus-5", "claude-sonnet-5",                                   // recommended
                "claude-fable-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6",
                "claude-sonnet-4-6", "claude-haiku-4-5-20251001",                     // ordinary
                "claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929",
                "claude-opus-4-1-20250805"}));                                        // legacy
}

TEST(ModelCatalog, DisplayOrderCases) {
  struct Case {
    const char* name;
    std::set<std::string> favourites;
    std::vector<AIModel> custom;
    ProviderID provider;
    std::vector<std::string> expectedFront;  // the first ids of the list
    // Left empty where the end of the list does not matter; the comparison is then between two
    // empty vectors and passes.
    std::vector<std::string> expectedBack;   // the last ids of the list
  };
  // Favourites are bare ids without a provider, which is why one entry lifts deepseek-v4-pro in
  // both the qwen and the deepseek list. A favourite outranks the other flags, even legacy. Where
  // recommended and legacy are both set, recommended decides: "b" comes before the ordinary "a"
  // although it was added later.
  const Case cases[] = {
      {"legacy favourite moves to the front",
       {"claude-opus-4-1-20250805"}, {}, ProviderID::anthropic,
       {"claude-opus-4-1-20250805", "claude-opus-5", "claude-sonnet-5"},
       {"claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929"}},
      {"favourites keep table order among themselves",
       {"claude-opus-4-1-20250805", "claude-fable-5"}, {}, ProviderID::anthropic,
       {"claude-fable-5", "claude-opus-4-1-20250805", "claude-opus-5"}, {}},
      {"a favourite id lifts the qwen row of that id",
       {"deepseek-v4-pro"}, {}, ProviderID::qwen,
       {"deepseek-v4-pro", "qwen3.7-max", "qwen3.7-plus", "qwen3.7-flash"}, {"qwen-turbo"}},
      {"and the deepseek row of the same id",
       {"deepseek-v4-pro"}, {}, ProviderID::deepseek,
       {"deepseek-v4-pro", "deepseek-v4-flash"}, {}},
      {"a favourite of another provider's id changes nothing",
       {"gpt-5"}, {}, ProviderID::deepseek, {"deepseek-v4-flash", "deepseek-v4-pro"}, {}},
      {"custom models follow built-ins of the same rank",
       {},
       {makeModel({.id = "mine-rec", .provider = ProviderID::deepseek, .recommended = true}),
        makeModel({.id = "mine-old", .provider = ProviderID::deepseek, .legacy = true}),
        makeModel({.id = "mine", .provider = ProviderID::deepseek})},
       ProviderID::deepseek, {"deepseek-v4-flash", "deepseek-v4-pro", "mine-rec", "mine"},
       {"mine", "mine-old"}},
      {"recommended and legacy ranks as recommended",
       {},
       {makeModel({.id = "a", .provider = ProviderID::custom}),
        makeModel({.id = "b", .provider = ProviderID::custom, .legacy = true, .recommended = true})},
       ProviderID::custom, {"b", "a"}, {"b", "a"}},
      {"a favourite custom model outranks recommended built-ins",
       {"mine"}, {makeModel({.id = "mine", .provider = ProviderID::perplexity, .legacy = true})},
       ProviderID::perplexity, {"mine", "sonar", "sonar-pro"}, {}},
  };
  for (const Case& c : cases) {
    ModelCatalog catalog;
    catalog.setFavoriteIDs(c.favourites);
    catalog.setCustomModels(c.custom);
    auto ids = idsOf(catalog.models(c.provider));
    // The iterator arithmetic below needs at least as many ids as the longer expectation. Front
    // and back may overlap: the five deepseek ids are checked with four from the front and two
    // from the back, sharing "mine".
    ASSERT_GE(ids.size(), std::max(c.expectedFront.size(), c.expectedBack.size())) << c.name;
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + c.expectedFront.size()),
              c.expectedFront)
        << c.name;
    EXPECT_EQ(std::vector<std::string>(ids.end() - c.expectedBack.size(), ids.end()), c.expectedBack)
        << c.name;
  }
}

// The built-in table has no rows for the custom provider. Asking about it must give empty results,
// not an error.
TEST(ModelCatalog, CustomProviderIsEmptyWithoutCustomModels) {
  ModelCatalog catalog;
  EXPECT_TRUE(catalog.models(ProviderID::custom).empty());
  EXPECT_EQ(catalog.cheapestModel(ProviderID::custom), std::nullopt);
  EXPECT_TRUE(catalog.unknownLiveIDs(ProviderID::custom).empty());
}

// ---- Lookup

TEST(ModelCatalog, LookupByIdAndProvider) {
  ModelCatalog catalog;
  // Same id and provider as a built-in row, so both match the lookup. The shadow's display name is
  // "claude-sonnet-5" and the table's is "Claude Sonnet 5", which reveals the one returned.
  AIModel shadow = makeModel({.id = "claude-sonnet-5", .provider = ProviderID::anthropic});
  AIModel own = makeModel({.id = "local-llm", .provider = ProviderID::custom});
  catalog.setCustomModels({shadow, own});

  // Both parts have to match exactly: another letter case, a trailing space or the wrong provider
  // finds nothing. An empty id is an ordinary miss.
  struct Case {
    const char* id;
    ProviderID provider;
    std::optional<std::string> expectedDisplayName;
  } cases[] = {
      {"claude-sonnet-5", ProviderID::anthropic, "Claude Sonnet 5"},  // built-in wins over custom
      {"deepseek-v4-pro", ProviderID::qwen, "DeepSeek V4 Pro (DashScope)"},
      {"deepseek-v4-pro", ProviderID::deepseek, "DeepSeek V4 Pro"},
      {"moonshotai/Kimi-K3", ProviderID::together, "Kimi K3"},
      {"local-llm", ProviderID::custom, "local-llm"},
      {"Claude-Sonnet-5", ProviderID::anthropic, std::nullopt},  // exact text only
      {"claude-sonnet-5 ", ProviderID::anthropic, std::nullopt},
      {"claude-sonnet-5", ProviderID::openai, std::nullopt},
      {"", ProviderID::openai, std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = catalog.model(c.id, c.provider);
    // Once both sides agree on whether there is a model, reading the expected name inside the
    // branch is valid.
    ASSERT_EQ(found.has_value(), c.expectedDisplayName.has_value()) << c.id;
    if (found) {
      EXPECT_EQ(found->id, c.id);
      EXPECT_EQ(found->provider, c.provider);
      EXPECT_EQ(found->displayName, *c.expectedDisplayName) << c.id;
    }
  }
}

// ---- Cheapest model

TEST(ModelCatalog, CheapestBuiltInModels) {
  // These winners follow from the table's prices, flags and order, so editing a price or marking a
  // row legacy can change one without any change to the rule. CheapestModelRules below tests the
  // rule with made-up models.
  const std::pair<ProviderID, const char*> cases[] = {
      {ProviderID::openai, "gpt-5.2-chat-latest"},
      {ProviderID::anthropic, "claude-haiku-4-5-20251001"},  // every current model reasons
      {ProviderID::xai, "grok-4.20-non-reasoning"},
      {ProviderID::mistral, "ministral-3b-latest"},
      {ProviderID::gemini, "gemma-4-26b-a4b-it"},  // unpriced candidates only: the first wins
      {ProviderID::qwen, "qwen3-coder-plus"},
      {ProviderID::deepseek, "deepseek-v4-flash"},
      {ProviderID::kimi, "kimi-k2.5"},
      {ProviderID::perplexity, "sonar"},
      {ProviderID::together, "Qwen/Qwen3.5-9B"},
      {ProviderID::deepinfra, "meta-llama/Meta-Llama-3.1-8B-Instruct-Turbo"},
      {ProviderID::cerebras, "gpt-oss-120b"},
  };
  ModelCatalog catalog;
  for (const auto& [provider, expected] : cases) {
    auto cheapest = catalog.cheapestModel(provider);
    ASSERT_TRUE(cheapest) << providerRawValue(provider);
    EXPECT_EQ(cheapest->id, expected) << providerRawValue(provider);
    EXPECT_EQ(cheapest->provider, provider);
  }
}

// Small custom-only lists isolate one rule at a time: drop legacy models, prefer those that do not
// reason, then take the lowest output price.
TEST(ModelCatalog, CheapestModelRules) {
  struct Case {
    const char* name;
    std::vector<ModelSpec> models;
    std::set<std::string> favourites;
    std::optional<std::string> expected;
  };
  // Prices 4, 2 and 3 pick "b". The reasoning filter comes before price, so "n" at 9 beats "r" at
  // 1. Legacy models leave before that filter: "old" at 0.1 does not reason, yet it must not keep
  // "r" from being chosen. On equal prices the earlier model in display order stays, so a
  // favourite or recommended model wins a tie.
  const Case cases[] = {
      {"lowest output price wins, input price ignored",
       {{.id = "a", .outputPrice = 4}, {.id = "b", .outputPrice = 2}, {.id = "c", .outputPrice = 3}},
       {}, "b"},
      {"first of equal prices in display order",
       {{.id = "a", .outputPrice = 2}, {.id = "b", .outputPrice = 2}}, {}, "a"},
      {"a favourite comes first in display order, so wins a tie",
       {{.id = "a", .outputPrice = 2}, {.id = "b", .outputPrice = 2}}, {"b"}, "b"},
      {"unpriced counts as infinitely expensive",
       {{.id = "a"}, {.id = "b", .outputPrice = 100}}, {}, "b"},
      {"all unpriced: the first candidate", {{.id = "a"}, {.id = "b"}}, {}, "a"},
      {"non-reasoning preferred even when dearer",
       {{.id = "r", .reasoning = true, .outputPrice = 1}, {.id = "n", .outputPrice = 9}}, {}, "n"},
      {"only reasoning models: cheapest of them",
       {{.id = "r1", .reasoning = true, .outputPrice = 5}, {.id = "r2", .reasoning = true, .outputPrice = 1}},
       {}, "r2"},
      {"legacy models are never picked",
       {{.id = "old", .outputPrice = 0.1, .legacy = true}, {.id = "new", .outputPrice = 9}}, {}, "new"},
      {"a legacy non-reasoning model does not stop the reasoning fallback",
       {{.id = "old", .outputPrice = 0.1, .legacy = true},
        {.id = "r", .reasoning = true, .outputPrice = 9}},
       {}, "r"},
      {"only legacy models: none", {{.id = "old", .outputPrice = 1, .legacy = true}}, {}, std::nullopt},
      {"recommended comes before ordinary in the walk",
       {{.id = "plain", .outputPrice = 2}, {.id = "rec", .outputPrice = 2, .recommended = true}}, {},
       "rec"},
  };
  for (const Case& c : cases) {
    ModelCatalog catalog;
    std::vector<AIModel> custom;
    // The specs keep the default custom provider, which has no built-in rows to compete with them.
    for (const ModelSpec& spec : c.models) custom.push_back(makeModel(spec));
    catalog.setCustomModels(custom);
    catalog.setFavoriteIDs(c.favourites);
    auto cheapest = catalog.cheapestModel(ProviderID::custom);
    // Comparing optionals lets one line cover both a named winner and the case where no model may
    // be chosen.
    EXPECT_EQ(cheapest ? std::optional<std::string>(cheapest->id) : std::nullopt, c.expected)
        << c.name;
  }
}

// ---- Agent models

TEST(ModelCatalog, AgentCapableModelsAreTheMarkedRowsThenQualifyingCustomModels) {
  ModelCatalog catalog;
  // Keys are compared as an ordered list, so the result has to keep table order.
  EXPECT_EQ(keysOf(catalog.agentCapableModels()), ModelCatalogData::markedAgentKeys());

  // Two of the five qualify. "local-llm" passes as a custom-provider model with tools that is not
  // legacy; "gpt-5" passes because its key is listed. "gpt-unlisted" has tools too, but under
  // openai an unlisted key is not enough. The last two fail for being legacy and for lacking
  // tools.
  catalog.setCustomModels({
      makeModel({.id = "local-llm", .provider = ProviderID::custom}),
      makeModel({.id = "gpt-unlisted", .provider = ProviderID::openai}),
      makeModel({.id = "gpt-5", .provider = ProviderID::openai}),  // listed key: a duplicate
      makeModel({.id = "old-local", .provider = ProviderID::custom, .legacy = true}),
      makeModel({.id = "no-tools", .provider = ProviderID::custom, .tools = false}),
  });
  auto keys = keysOf(catalog.agentCapableModels());
  // 80 marked rows plus 2 custom ones. openai|gpt-5 now appears twice, since the list does not
  // remove duplicates.
  ASSERT_EQ(keys.size(), 82u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()),
            (std::vector<std::string>{"custom|local-llm", "openai|gpt-5"}));
}

// Steps down through the fallbacks by taking candidates away, so each block depends on the state
// left by the one before.
TEST(ModelCatalog, DefaultAgentModel) {
  ModelCatalog catalog;
  ASSERT_TRUE(catalog.defaultAgentModel());
  EXPECT_EQ(keyOf(*catalog.defaultAgentModel()), "anthropic|claude-sonnet-5");

  std::vector<AIModel> withoutSonnet;
  for (const AIModel& model : ModelCatalogData::all()) {
    if (keyOf(model) != "anthropic|claude-sonnet-5") withoutSonnet.push_back(model);
  }
  // Replaces the whole built-in table. With only the preferred row gone, the choice moves on to
  // another model instead of coming back empty.
  catalog.setBuiltIn(withoutSonnet);
  EXPECT_EQ(keyOf(*catalog.defaultAgentModel()), "openai|gpt-5.6-sol");

  // A custom model with the preferred id and provider is found by the lookup.
  catalog.setCustomModels({makeModel({.id = "claude-sonnet-5", .provider = ProviderID::anthropic})});
  // The built-in table still lacks the preferred row and still holds gpt-5.6-sol. A custom model
  // stands behind the built-ins, so it can only win here through its key, not its position.
  EXPECT_EQ(catalog.defaultAgentModel(), catalog.customModels().front());

  catalog.setBuiltIn({});
  catalog.setCustomModels({makeModel({.id = "no-tools", .tools = false}),
                           makeModel({.id = "local-llm"})});
  // With the table empty, the first model that can act as an agent is used. "no-tools" stands
  // first in the list but is passed over.
  EXPECT_EQ(catalog.defaultAgentModel()->id, "local-llm");

  catalog.setCustomModels({});
  EXPECT_EQ(catalog.defaultAgentModel(), std::nullopt);
}

// The result follows the order of the recommended keys, not the table: anthropic comes first here,
// while the table begins with openai.
TEST(ModelCatalog, RecommendedAgentModelsFollowTheKeyOrder) {
  ModelCatalog catalog;
  // Builds owned strings from the keys so the list can be compared with keysOf and trimmed further
  // down.
  std::vector<std::string> expected(AgentModelSupport::recommendedKeys.begin(),
                                    AgentModelSupport::recommendedKeys.end());
  auto models = catalog.recommendedAgentModels();
  EXPECT_EQ(keysOf(models), expected);
  ASSERT_EQ(models.size(), 13u);
  EXPECT_EQ(keyOf(models.front()), "anthropic|claude-sonnet-5");
  EXPECT_EQ(keyOf(models.back()), "cerebras|gpt-oss-120b");

  // Keys without a model are skipped; the rest keep their order.
  std::vector<AIModel> trimmed;
  for (const AIModel& model : ModelCatalogData::all()) {
    // Takes out a whole provider and one single key, so gaps of both kinds are covered. The filter
    // on the expected keys below must remove the same ones.
    if (model.provider != ProviderID::xai && keyOf(model) != "anthropic|claude-sonnet-5") {
      trimmed.push_back(model);
    }
  }
  catalog.setBuiltIn(trimmed);
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](const std::string& key) {
                                  // The bar in the prefix ends the provider name, so only keys of
                                  // exactly that provider match.
                                  return key.starts_with("xai|") || key == "anthropic|claude-sonnet-5";
                                }),
                 expected.end());
  EXPECT_EQ(keysOf(catalog.recommendedAgentModels()), expected);

  // The keys themselves are still there, but with no models behind them the result is an empty
  // list.
  catalog.setBuiltIn({});
  EXPECT_TRUE(catalog.recommendedAgentModels().empty());
}

// ---- Live ids the catalog lacks

TEST(ModelCatalog, UnknownLiveIDs) {
  struct Case {
    const char* name;
    ProviderID provider;
    // No entry and an entry with an empty set are separate inputs, and both have to yield an empty
    // list.
    std::optional<std::set<std::string>> live;  // nullopt: no entry for the provider
    std::vector<std::string> expected;
  };
  // Known ids are judged per provider: gpt-5 is dropped for openai but reported for qwen, whose
  // rows do not include it. Sorting ignores alphabet rules, so "Zeta-x" precedes "zeta-x" because
  // capital letters have lower code points.
  const Case cases[] = {
      {"no live entry", ProviderID::openai, std::nullopt, {}},
      {"known id dropped, code-point order", ProviderID::openai,
       std::set<std::string>{"gpt-5", "zeta-x", "Zeta-x"}, {"Zeta-x", "zeta-x"}},
      {"another provider's id stays unknown", ProviderID::qwen,
       std::set<std::string>{"gpt-5", "qwen3.7-max"}, {"gpt-5"}},
      {"custom models count as known", ProviderID::openai,
       std::set<std::string>{"my-tuned-gpt", "brand-new"}, {"brand-new"}},
      {"empty live set", ProviderID::kimi, std::set<std::string>{}, {}},
  };
  for (const Case& c : cases) {
    ModelCatalog catalog;
    // Present in each case, though only the openai row that lists "my-tuned-gpt" as live depends
    // on it.
    catalog.setCustomModels({makeModel({.id = "my-tuned-gpt", .provider = ProviderID::openai})});
    // The anthropic entry is there in each case, so the map is not empty even in "no live entry",
    // and its id must not leak into another provider's answer.
    ModelCatalog::LiveModelIDs live{{ProviderID::anthropic, {"claude-next"}}};
    if (c.live) live[c.provider] = *c.live;
    catalog.setLiveModelIDs(live);
    EXPECT_EQ(catalog.unknownLiveIDs(c.provider), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace model_catalog_test
}  // namespace velta
