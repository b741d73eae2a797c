// What a headless run settles before it builds anything: model, client and key, workspace,
// persistence root, configuration and header.
#include <gtest/gtest.h>

#include <sstream>

#include "providers/mock_provider_client.h"
#include "cli/run_header.h"
#include "cli/api_keys.h"
#include "cli/run_model.h"
#include "cli/run_setup.h"
#include "providers/anthropic/anthropic_client.h"
#include "providers/model_catalog_data.h"
#include "providers/openai/openai_compatible_client.h"
#include "platform/file_error.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace velta {
namespace run_start_test {
namespace {

using namespace velta::testing;
using namespace velta::AgentCLI;

// Builds a table entry from the fields these tests vary and leaves the others at their defaults. A
// row that gives only provider, id and name can use tools and is neither legacy nor recommended.
AIModel row(ProviderID provider, std::string id, std::string name, bool tools = true, bool legacy = false,
            bool recommended = false) {
  AIModel m;
  m.provider = provider;
  m.id = std::move(id);
  m.displayName = std::move(name);
  m.capabilities.tools = tools;
  m.isLegacy = legacy;
  m.isRecommended = recommended;
  return m;
}

// Custom models are agent-capable exactly when they can use tools and are not legacy.
const std::vector<AIModel> kTable = {
    row(ProviderID::openai, "shared", "OpenAI shared (not capable)"),
    row(ProviderID::custom, "plain", "Plain (no tools)", false),
    row(ProviderID::custom, "plain", "Plain recommended", false, false, true),
    row(ProviderID::custom, "shared", "Custom shared"),
    row(ProviderID::custom, "old", "Old", true, true),
    row(ProviderID::custom, "vendor/model", "Vendor slash id"),
    row(ProviderID::custom, "first", "First capable"),
};

// An empty spec optional means that no model was asked for; an empty expectedName means that no
// model may be found.
struct ResolveCase {
  const char* name;
  std::optional<std::string> spec;
  std::optional<std::string> expectedName;
};

void PrintTo(const ResolveCase& r, std::ostream* os) { *os << r.name; }

class ResolveModel : public ::testing::TestWithParam<ResolveCase> {};

// Compares display names because ids repeat in kTable: "shared" and "plain" each stand there
// twice, and the id would not tell which row was picked.
TEST_P(ResolveModel, PicksInTableOrder) {
  auto model = resolveModel(GetParam().spec, kTable);
  // Stops the test when only one side has a value, so that both hold one when the names are
  // compared.
  ASSERT_EQ(model.has_value(), GetParam().expectedName.has_value());
  if (model) {
    EXPECT_EQ(model->displayName, *GetParam().expectedName);
  }
}

// Traced through kTable: "shared" meets the OpenAI row first, but that one is not agent-capable,
// so the custom row wins. Neither "plain" row is capable, so the recommended one wins although it
// stands second. "old" has one match, which is returned in spite of being legacy. With
// "openai/shared" the provider is fixed and capability no longer decides. "openai/first" finds
// nothing under OpenAI, is then compared as a whole id, and matches no row.
INSTANTIATE_TEST_SUITE_P(
    Rules, ResolveModel,
    ::testing::Values(ResolveCase{"no_spec_first_capable", std::nullopt, "Custom shared"},
                      ResolveCase{"empty_spec_first_capable", "", "Custom shared"},
                      ResolveCase{"id_prefers_capable", "shared", "Custom shared"},
                      ResolveCase{"id_then_recommended", "plain", "Plain recommended"},
                      ResolveCase{"id_then_first", "old", "Old"},
                      ResolveCase{"provider_prefix", "openai/shared", "OpenAI shared (not capable)"},
                      ResolveCase{"prefix_not_a_provider_compares_whole", "vendor/model", "Vendor slash id"},
                      ResolveCase{"provider_prefix_and_slash_in_id", "custom/vendor/model", "Vendor slash id"},
                      ResolveCase{"provider_prefix_without_match_compares_whole", "openai/first", std::nullopt},
                      ResolveCase{"prefix_is_case_sensitive", "Custom/shared", std::nullopt},
                      ResolveCase{"unknown", "nosuch", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveModelBuiltIn, DefaultAndBothSpellingsGiveAnthropicsSonnet) {
  for (std::optional<std::string> spec : {std::optional<std::string>(), std::optional<std::string>("claude-sonnet-5"),
                                          std::optional<std::string>("anthropic/claude-sonnet-5")}) {
    // Without a table argument the built-in catalog is searched.
    auto model = resolveModel(spec);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->provider, ProviderID::anthropic);
    EXPECT_EQ(model->id, "claude-sonnet-5");
  }
  // A vendor id with a slash whose prefix names a provider without that model.
  auto hosted = resolveModel(std::string("openai/gpt-oss-120b"));
  ASSERT_TRUE(hosted);
  EXPECT_EQ(hosted->id, "openai/gpt-oss-120b");
  // Leaves open which provider hosts the model; it only has to be found by its whole id and not
  // through the "openai" prefix.
  EXPECT_NE(hosted->provider, ProviderID::openai);
}

// ---- refusals ----

KeyLookup keys(std::map<ProviderID, std::string> known) {
  // Captures the map by value, because the returned function is called after the parameter is
  // gone. A provider that is not in the map gives nullopt, which stands for having no key.
  return [known](ProviderID p) -> std::optional<std::string> {
    auto found = known.find(p);
    if (found == known.end()) return std::nullopt;
    return found->second;
  };
}

RunOptions options(std::optional<std::string> spec, bool mock = false) {
  RunOptions o;
  o.task = "t";
  o.modelSpec = std::move(spec);
  o.mock = mock;
  return o;
}

// Gives marker text when a model was chosen after all, so an unexpected success shows up as a
// plain text mismatch and not as an exception.
std::string refusal(const std::variant<RunModel, RunRefusal>& chosen) {
  const auto* r = std::get_if<RunRefusal>(&chosen);
  return r ? r->message : "(no refusal)";
}

TEST(ChooseRunModel, RefusesWithItsMessages) {
  // "nosuch" names no provider, so the whole text is compared as an id. The valid id after the
  // slash does not help.
  EXPECT_EQ(refusal(chooseRunModel(options("nosuch/claude-sonnet-5"), keys({}))),
            "No model matches “nosuch/claude-sonnet-5”. Use --model <id> or <provider>/<id> from the shared catalog.");
  // The empty table leaves nothing to pick as a default, and the message then shows "<default>" in
  // place of the missing spec.
  EXPECT_EQ(refusal(chooseRunModel(options(std::nullopt), keys({}), {})),
            "No model matches “<default>”. Use --model <id> or <provider>/<id> from the shared catalog.");
  // A key for OpenAI is supplied, so the refusal has to come from the model's missing capability.
  EXPECT_EQ(refusal(chooseRunModel(options("o1"), keys({{ProviderID::openai, "k"}}))),
            "OpenAI o1 is not in the agent-capable subset — it cannot run agent tasks reliably. Choose another "
            "model with --model (`velta-agent --verify` checks every agent-capable model that has a key).");
  // Takes the id from the catalog's Gemini part, so the test does not hang on one model name.
  auto gemini = resolveModel(std::nullopt, ModelCatalogData::gemini());
  ASSERT_TRUE(gemini);
  // Only an OpenAI key is known. The model itself is accepted, and the refusal names the variables
  // of the provider whose key is lacking.
  EXPECT_EQ(refusal(chooseRunModel(options("gemini/" + gemini->id), keys({{ProviderID::openai, "k"}}))),
            "No API key for Google Gemini. Set GEMINI_API_KEY or GOOGLE_API_KEY, or store one in the vault.");
}

TEST(ChooseRunModel, AVaultThatCannotBeOpenedIsNamedInsteadOfNoKey) {
  // The lookup throws instead of returning nullopt. chooseRunModel must catch this and put the
  // exception's text in front of its advice, which names the variable and the provider of the
  // chosen model.
  auto chosen = chooseRunModel(options("claude-sonnet-5"), [](ProviderID) -> std::optional<std::string> {
    throw KeyVaultUnopenable("The key vault exists but cannot be opened (/d/vault.vl): It is damaged.");
  });
  EXPECT_EQ(refusal(chosen),
            "The key vault exists but cannot be opened (/d/vault.vl): It is damaged. Set ANTHROPIC_API_KEY to use "
            "Anthropic, or remove the vault and store the key again with --load-vault.");
}

TEST(ChooseRunModel, PicksTheClientByProvider) {
  // std::get throws if the result is a refusal, so the test fails here before it uses a client.
  auto anthropic = std::get<RunModel>(chooseRunModel(options("claude-sonnet-5"), keys({{ProviderID::anthropic, "ka"}})));
  EXPECT_EQ(anthropic.client->providerID(), ProviderID::anthropic);
  EXPECT_EQ(anthropic.apiKey, "ka");
  EXPECT_NE(dynamic_cast<AnthropicClient*>(anthropic.client.get()), nullptr);

  // Only the part before the first slash is the provider; the rest, "anthropic/claude-sonnet-5",
  // is the id and keeps its own slash. The run must therefore use DeepInfra's key and not look for
  // one from Anthropic.
  auto hosted = std::get<RunModel>(
      chooseRunModel(options("deepinfra/anthropic/claude-sonnet-5"), keys({{ProviderID::deepinfra, "kd"}})));
  EXPECT_EQ(hosted.model.provider, ProviderID::deepinfra);
  EXPECT_EQ(hosted.client->providerID(), ProviderID::deepinfra);
  EXPECT_NE(dynamic_cast<OpenAICompatibleClient*>(hosted.client.get()), nullptr);
}

TEST(ChooseRunModel, MockRunIgnoresTheSpecAndNeedsNoKey) {
  // Records whether the key lookup was called at all; its empty answer alone would not show that.
  bool asked = false;
  auto chosen = chooseRunModel(options("nosuch", true), [&](ProviderID) {
    asked = true;
    return std::optional<std::string>();
  });
  const auto& mock = std::get<RunModel>(chosen);
  EXPECT_EQ(mock.model, MockProviderClient::model());
  EXPECT_NE(dynamic_cast<MockProviderClient*>(mock.client.get()), nullptr);
  EXPECT_EQ(mock.apiKey, "mock");
  EXPECT_FALSE(asked);
}

// ---- workspace, root, configuration ----

SharedRoot rootOf(const PersistenceService& root) {
  // Captures the service by reference, so the service must outlive the returned function. The
  // explicit return type keeps the lambda from returning a copy.
  return [&root]() -> const PersistenceService& { return root; };
}

// A root that must not be asked for.
const SharedRoot kNoRoot = []() -> const PersistenceService& { throw std::logic_error("shared root asked for"); };

// Home and current folder are passed in, so the expected paths need not exist on the machine.
TEST(WorkspaceFolder, ExpandsHomeAndResolvesRelativePaths) {
  const std::filesystem::path home = "/home/u", cwd = "/work/here";
  EXPECT_EQ(workspaceFolder("~", home, cwd), "/home/u");
  EXPECT_EQ(workspaceFolder("~/x/y", home, cwd), "/home/u/x/y");
  // Only "~" alone or followed by a slash means the home folder; "~x" is an ordinary relative
  // name.
  EXPECT_EQ(workspaceFolder("~x", home, cwd), "/work/here/~x");
  // The path is joined to the current folder and then normalized: "ws/.." cancels out and the
  // trailing slash is dropped.
  EXPECT_EQ(workspaceFolder("ws/../out/", home, cwd), "/work/here/out");
  EXPECT_EQ(workspaceFolder("/abs/./ws", home, cwd), "/abs/ws");
}

TEST(PrepareWorkspace, CreatesMissingFoldersAndAdoptsExistingContents) {
  auto base = makeTempFolder("ws");
  RunOptions o = options(std::nullopt);
  // Neither "x" nor "y" exists yet, so the parent has to be created as well. With a path given,
  // the shared root must not be asked for, and kNoRoot would throw if it were.
  o.workspacePath = (base / "x" / "y").string();
  auto created = prepareWorkspace(o, kNoRoot);
  EXPECT_EQ(created->root(), base / "x" / "y");
  EXPECT_TRUE(std::filesystem::is_directory(base / "x" / "y" / ".velta"));

  writeFile(base / "x" / "y" / "kept.txt", "old");
  // The same options again, now on a folder that exists: it is taken over and its files stay as
  // they were.
  auto adopted = prepareWorkspace(o, kNoRoot);
  EXPECT_EQ(readFile(adopted->root() / "kept.txt"), "old");
}

TEST(PrepareWorkspace, PicksScratchForMockAndANewTaskFolderOtherwise) {
  auto root = makeTempFolder("root");
  PersistenceService shared(root);
  auto mock = prepareWorkspace(options(std::nullopt, true), kNoRoot);
  EXPECT_EQ(mock->root().parent_path(), temporaryDirectory());
  EXPECT_TRUE(mock->root().filename().string().starts_with("VeltaAgent-mockrun-"));

  RunOptions real = options(std::nullopt);
  real.task = "List my files";
  auto task = prepareWorkspace(real, rootOf(shared));
  EXPECT_EQ(task->root().parent_path(), shared.workspacesDirectory());
  // The task's words are put in lower case and joined with hyphens. Only the beginning is
  // compared, as more text follows the last hyphen.
  EXPECT_TRUE(task->root().filename().string().starts_with("list-my-files-"));
}

TEST(PrepareWorkspace, AFileInTheWayFails) {
  auto base = makeTempFolder("blocked");
  writeFile(base / "file", "x");
  RunOptions o = options(std::nullopt);
  // A regular file stands where a parent folder is needed, so "ws" cannot be created beneath it.
  o.workspacePath = (base / "file" / "ws").string();
  EXPECT_THROW(prepareWorkspace(o, kNoRoot), FileError);
}

TEST(RunPersistence, MockRunGetsAFreshTemporaryRoot) {
  PersistenceService shared(makeTempFolder("shared"));
  EXPECT_EQ(runPersistence(options(std::nullopt), rootOf(shared)).rootDirectory(), shared.rootDirectory());
  // auto copies the path, so it does not depend on how long the returned service lives. Two calls
  // must give different folders, so that mock runs share no stored data.
  auto first = runPersistence(options(std::nullopt, true), kNoRoot).rootDirectory();
  auto second = runPersistence(options(std::nullopt, true), kNoRoot).rootDirectory();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), temporaryDirectory());
  EXPECT_TRUE(first.filename().string().starts_with("VeltaAgent-mockrun-"));
  EXPECT_TRUE(std::filesystem::is_directory(first / "Workspaces"));
}

TEST(RunConfiguration, AppliesTheOptions) {
  RunOptions o = options(std::nullopt);
  auto defaults = runConfiguration(o);
  EXPECT_EQ(defaults.loopGuard.maxSteps, 50);
  EXPECT_EQ(defaults.memory.keepRecentSteps, 6);
  EXPECT_EQ(defaults.memory.minStepsBetweenCompactions, 10);

  // With both options set, more changes than the two values given: the recent steps kept go from 6
  // to 2, and the least number of steps between compactions goes from 10 to 3.
  o.maxSteps = 7;
  o.compactionThreshold = 0.5;
  auto changed = runConfiguration(o);
  EXPECT_EQ(changed.loopGuard.maxSteps, 7);
  EXPECT_EQ(changed.memory.compactionThreshold, 0.5);
  EXPECT_EQ(changed.memory.keepRecentSteps, 2);
  EXPECT_EQ(changed.memory.minStepsBetweenCompactions, 3);
  EXPECT_EQ(changed.loopGuard.tokenBudget, 500'000);
}

// ---- header ----

TEST(RunHeader, PlainAndColour) {
  AIModel model = row(ProviderID::anthropic, "claude-sonnet-5", "Claude Sonnet 5");
  std::ostringstream plain, colour;
  // The task holds an escape sequence that would clear the screen. It must come out as the visible
  // text "\e[2J", even with colour turned off.
  printRunHeader(plain, Ansi{false}, {"List files\x1b[2J", model, SafetyMode::autonomous, true, "/tmp/ws"});
  EXPECT_EQ(plain.str(),
            "Velta Agent — headless run\n"
            "  task:      List files\\e[2J\n"
            "  model:     Claude Sonnet 5 (Anthropic)\n"
            "  mode:      Autonomous  [--yes]\n"
            "  workspace: /tmp/ws\n");
  printRunHeader(colour, Ansi{true}, {"t", model, SafetyMode::manual, false, "/w"});
  EXPECT_TRUE(colour.str().starts_with("\x1b[1mVelta Agent\x1b[0m — headless run\n"));
  // The newline right after "Manual" is part of the search, so a trailing "[--yes]" would make it
  // fail; approval is off in this header.
  EXPECT_NE(colour.str().find("\n  mode:      Manual\n"), std::string::npos);
}

}  // namespace
}  // namespace run_start_test
}  // namespace velta
