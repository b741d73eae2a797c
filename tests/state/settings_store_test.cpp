// Agent settings: decoding the file, the run configuration's floors and clamps, the default
// agent model, and when the file is written.
#include <gtest/gtest.h>

#include "state/agent_settings_store.h"
#include "state_fixtures.h"
#include "support/json_test_helpers.h"

namespace velta {
namespace settings_store_test {
namespace {

using testing::fileMode;
using testing::freshRoot;
using testing::keysOf;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// Drives AgentSettingsStore over real files in fresh folders, and the rules that turn settings
// into a run configuration and a model on plain values. The JSON here is the base document:
// decoding cases drop or replace one key and compare the whole resulting struct. A store reads its
// file when it is made, so a test puts the file in place first. Later changes go through the
// store's setters and are checked both in memory and in the file.
Json fullSettings() {
  return Json::parse(R"({"maxSteps": 80, "tokenBudget": 900000, "timeBudgetMinutes": 45,
    "perCommandTimeoutSeconds": 60, "parallelToolCalls": true, "compactionThreshold": 0.7,
    "defaultSafetyMode": "autonomous", "requireApprovalForAppleScript": false,
    "workspaceEscapePolicy": "deny", "defaultAgentModelKey": "openai|gpt-x"})");
}

TEST(AgentSettingsFile, Decoding) {
  // Filled by position, so the values must follow the order of the struct's fields. They mirror
  // fullSettings, and the two have to change together.
  AgentSettings custom{80, 900'000, 45, 60, true, 0.7, SafetyMode::autonomous, false, WorkspaceEscapePolicy::deny,
                       "openai|gpt-x"};
  auto without = [](const char* key) {
    Json j = fullSettings();
    j.erase(key);
    return j.dump();
  };
  auto with = [](const char* key, Json value) {
    Json j = fullSettings();
    j[key] = std::move(value);
    return j.dump();
  };
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    AgentSettings expected;
  };
  // Decoding is all or nothing: one required key that is missing, unknown or of the wrong type
  // gives the defaults for the whole struct, so maxSteps is 50 again and not 80. Only
  // defaultAgentModelKey may be absent or null. Ranges are not checked here: 0 steps is kept as
  // stored, and the floor is applied later by agentConfiguration.
  const Case cases[] = {
      {"no file", std::nullopt, AgentSettings()},
      {"all keys", fullSettings().dump(), custom},
      {"no model key", without("defaultAgentModelKey"), [&] { auto s = custom; s.defaultAgentModelKey.reset(); return s; }()},
      {"null model key", with("defaultAgentModelKey", nullptr), [&] { auto s = custom; s.defaultAgentModelKey.reset(); return s; }()},
      {"missing parallelToolCalls", without("parallelToolCalls"), AgentSettings()},
      {"missing maxSteps", without("maxSteps"), AgentSettings()},
      {"missing workspaceEscapePolicy", without("workspaceEscapePolicy"), AgentSettings()},
      {"unknown safety mode", with("defaultSafetyMode", "reckless"), AgentSettings()},
      {"unknown escape policy", with("workspaceEscapePolicy", "allow"), AgentSettings()},
      {"wrong type", with("maxSteps", "fifty"), AgentSettings()},
      {"values out of range kept", with("maxSteps", 0), [&] { auto s = custom; s.maxSteps = 0; return s; }()},
      {"empty file", "", AgentSettings()},
      {"not JSON", "{maxSteps", AgentSettings()},
      {"an array", "[]", AgentSettings()},
  };
  for (const auto& c : cases) {
    PersistenceService root = freshRoot("settings");
    fs::path file = root.rootDirectory() / "AgentSettings.json";
    if (c.file) writeFile(file, *c.file);
    AgentSettingsStore store(root);
    EXPECT_EQ(store.settings(), c.expected) << c.name;
    if (c.file) {
      // Reading must leave the file byte for byte as it was, even when it did not decode, because
      // the user's text is still in it.
      EXPECT_EQ(readFile(file), *c.file) << c.name << ": nothing written at start";
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.name;
    }
  }
}

TEST(AgentSettingsFile, AFolderInPlaceGivesDefaults) {
  PersistenceService root = freshRoot("settings-folder");
  // A folder under the file's name can neither be read as settings nor be replaced by a written
  // file.
  fs::create_directories(root.rootDirectory() / "AgentSettings.json");
  AgentSettingsStore store(root);
  EXPECT_EQ(store.settings(), AgentSettings());
  AgentSettings changed;
  changed.maxSteps = 7;
  store.setSettings(changed);  // the write fails; the value stays
  EXPECT_EQ(store.settings().maxSteps, 7);
  EXPECT_TRUE(fs::is_directory(root.rootDirectory() / "AgentSettings.json"));
}

TEST(AgentSettingsFile, EveryAssignmentWritesAfterItsSignal) {
  PersistenceService root = freshRoot("settings-write");
  fs::path file = root.rootDirectory() / "AgentSettings.json";
  AgentSettingsStore store(root);
  // Holds one entry per signal, telling whether the file was there at that moment, which shows the
  // order of signal and write.
  std::vector<bool> fileExistedAtSignal;
  QObject::connect(&store, &AgentSettingsStore::settingsChanged,
                   [&] { fileExistedAtSignal.push_back(fs::exists(file)); });

  AgentSettings s = store.settings();
  s.maxSteps = 12;
  store.setSettings(s);
  Json written = Json::parse(readFile(file));
  // The struct has ten fields; an empty optional is left out instead of being written as null,
  // which leaves nine keys.
  EXPECT_EQ(keysOf(written).size(), 9u) << "no defaultAgentModelKey while it has no value";
  EXPECT_EQ(written["maxSteps"], 12);
  EXPECT_EQ(written["defaultSafetyMode"], "guarded");
  EXPECT_EQ(written["workspaceEscapePolicy"], "alwaysAsk");
  EXPECT_EQ(fileMode(file), 0600u);

  // Removing the file makes the second write visible, since the value is the same as before. It
  // also keeps the second entry false: with the first file still there, the signal would find it
  // and record true.
  fs::remove(file);
  store.setSettings(s);  // equal value: written again
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fileExistedAtSignal, (std::vector<bool>{false, false}));
}

TEST(AgentSettingsRules, RunConfiguration) {
  struct Case {
    const char* name;
    std::function<void(AgentSettings&)> change;
    std::function<void(const AgentConfiguration&)> check;
  };
  // Each row changes one setting and looks at the field it feeds. The floors are 1 step, 10,000
  // tokens, 1 minute and 5 seconds, and the threshold is held between 0.5 and 0.95. Minutes become
  // seconds in floating point: INT64_MAX times 60 is about 5.5e20, which would overflow a 64-bit
  // integer but passes the 1e20 check.
  const Case cases[] = {
      {"defaults", [](AgentSettings&) {},
       [](const AgentConfiguration& c) {
         EXPECT_EQ(c.loopGuard.maxSteps, 50);
         EXPECT_EQ(c.loopGuard.tokenBudget, 500'000);
         // The default of 30 minutes, given in seconds.
         EXPECT_EQ(c.loopGuard.wallClockBudget, 1'800);
         EXPECT_EQ(c.perCommandTimeout, 120);
         EXPECT_EQ(c.memory.compactionThreshold, 0.85);
         EXPECT_FALSE(c.parallelToolCalls);
       }},
      {"0 steps run 1", [](AgentSettings& s) { s.maxSteps = 0; },
       [](const AgentConfiguration& c) { EXPECT_EQ(c.loopGuard.maxSteps, 1); }},
      {"5000 tokens run 10000", [](AgentSettings& s) { s.tokenBudget = 5'000; },
       [](const AgentConfiguration& c) { EXPECT_EQ(c.loopGuard.tokenBudget, 10'000); }},
      {"0 minutes run 60 s", [](AgentSettings& s) { s.timeBudgetMinutes = 0; },
       [](const AgentConfiguration& c) { EXPECT_EQ(c.loopGuard.wallClockBudget, 60); }},
      {"huge minutes do not overflow", [](AgentSettings& s) { s.timeBudgetMinutes = INT64_MAX; },
       [](const AgentConfiguration& c) { EXPECT_GT(c.loopGuard.wallClockBudget, 1e20); }},
      {"2 s commands run 5 s", [](AgentSettings& s) { s.perCommandTimeoutSeconds = 2; },
       [](const AgentConfiguration& c) { EXPECT_EQ(c.perCommandTimeout, 5); }},
      {"threshold 0.2 is 0.5", [](AgentSettings& s) { s.compactionThreshold = 0.2; },
       [](const AgentConfiguration& c) { EXPECT_EQ(c.memory.compactionThreshold, 0.5); }},
      {"threshold 0.99 is 0.95", [](AgentSettings& s) { s.compactionThreshold = 0.99; },
       [](const AgentConfiguration& c) { EXPECT_EQ(c.memory.compactionThreshold, 0.95); }},
      {"parallel calls", [](AgentSettings& s) { s.parallelToolCalls = true; },
       [](const AgentConfiguration& c) { EXPECT_TRUE(c.parallelToolCalls); }},
      {"untouched fields keep the default", [](AgentSettings& s) { s.maxSteps = 3; },
       [](const AgentConfiguration& c) {
         // These limits stay at their defaults when only maxSteps is changed, so a new default for
         // one of them has to be entered here too.
         EXPECT_EQ(c.loopGuard.repetitionThreshold, 3);
         EXPECT_EQ(c.loopGuard.stallThreshold, 6);
         EXPECT_EQ(c.memory.keepRecentSteps, 6);
         EXPECT_EQ(c.memory.minStepsBetweenCompactions, 10);
         EXPECT_EQ(c.memory.offloadThresholdBytes, 8'192);
         EXPECT_EQ(c.memory.offloadStubLines, 40);
         EXPECT_EQ(c.memory.summaryMaxTokens, 1'200);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentSettings settings;
    c.change(settings);
    c.check(agentConfiguration(settings, std::nullopt));
  }
  // The second argument ends up in personaAddendum as given; the table above passes none.
  EXPECT_EQ(agentConfiguration(AgentSettings(), "Be terse.").personaAddendum, "Be terse.");
}

TEST(AgentSettingsRules, DefaultAgentModel) {
  ModelCatalog catalog;
  AIModel anthropicModel = catalog.models(ProviderID::anthropic).back();
  AIModel pipeModel;
  // The id holds the same character that separates provider and id in a key, so a plain split into
  // two parts would lose its second half.
  pipeModel.id = "org|model";
  pipeModel.provider = ProviderID::custom;
  catalog.setCustomModels({pipeModel});
  // Taken after the custom model is added, so the expected fallback comes from the same catalog
  // the cases use.
  const std::string fallback = catalog.defaultAgentModel()->id;

  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::string id;
  };
  // A key is split at each |, empty parts are dropped, the first part names the provider and the
  // rest is joined again as the id: "custom|org|model" gives provider custom and id "org|model".
  // The provider name is case-sensitive, and the id must belong to that provider in the catalog.
  // Anything else gives the catalog's default model and not an empty result.
  const Case cases[] = {
      {"no key", std::nullopt, fallback},
      {"provider and id", "anthropic|" + anthropicModel.id, anthropicModel.id},
      {"an id holding |", "custom|org|model", "org|model"},
      {"empty parts are dropped", "|anthropic|" + anthropicModel.id, anthropicModel.id},
      {"no |", "anthropic", fallback},
      {"not a provider", "Anthropic|" + anthropicModel.id, fallback},
      {"model not in the catalog", "anthropic|no-such-model", fallback},
      {"wrong provider for the id", "openai|" + anthropicModel.id, fallback},
      {"empty", "", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultAgentModel(c.key, catalog)->id, c.id) << c.name;
}

TEST(AgentSettingsStoreModel, SetDefaultAgentModelWritesTheKey) {
  PersistenceService root = freshRoot("settings-model");
  AgentSettingsStore store(root);
  ModelCatalog catalog;
  AIModel openai = catalog.models(ProviderID::openai).front();
  store.setDefaultAgentModel(openai);
  // The key is checked in memory and in the file, then turned back into a model through the
  // catalog, so writing and parsing must agree on the format.
  EXPECT_EQ(store.settings().defaultAgentModelKey, "openai|" + openai.id);
  EXPECT_EQ(Json::parse(readFile(root.rootDirectory() / "AgentSettings.json"))["defaultAgentModelKey"],
            "openai|" + openai.id);
  EXPECT_EQ(store.defaultAgentModel(catalog)->id, openai.id);
  EXPECT_EQ(store.agentConfiguration("persona").personaAddendum, "persona");
}

}  // namespace
}  // namespace settings_store_test
}  // namespace velta
