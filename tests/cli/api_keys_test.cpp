/*
 * Checks how a provider's API key is looked up and how keys are imported from the environment into
 * the vault. Vaults are built in new temporary folders and tied to a machine name the test
 * supplies, so one saved under "machine-b" is foreign when opened under the default name. The
 * table-driven tests prepare a vault in a given state and then resolve a key, while the import
 * tests capture both output streams and compare the text with what the vault holds afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/api_keys.h"
#include "support/test_support.h"

namespace velta::AgentCLI {
namespace api_keys_test {
namespace {

using namespace velta::testing;
using Variables = std::map<std::string, std::string, std::less<>>;

// The machine name is captured by value, since the store may call the function after this one has
// returned. Two stores on the same file with the same name can read each other's keys.
SecureKeyStore vaultOf(const std::filesystem::path& file, std::string machine = "machine-a") {
  return SecureKeyStore(file, [machine] { return machine; });
}

// ---- lookup ----

enum class VaultState { missing, holding, foreign, folder };

struct LookupCase {
  const char* name;
  ProviderID provider;
  Variables environment;
  VaultState vault;
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of its raw bytes.
void PrintTo(const LookupCase& row, std::ostream* os) { *os << row.name; }

class KeyLookup : public ::testing::TestWithParam<LookupCase> {};

// A vault that opens holds "sk-vault" for openai, anthropic and custom.
TEST_P(KeyLookup, TakesTheEnvironmentFirstThenTheVault) {
  const auto& row = GetParam();
  auto file = makeTempFolder("vault") / "vault.vl";
  // There is deliberately no entry for xai or gemini, so a row for xai finds nothing even in a
  // vault that opens.
  SecureKeyStore::KeyMap stored{{"openai", "sk-vault"}, {"anthropic", "sk-vault"}, {"custom", "sk-vault"}};
  switch (row.vault) {
    case VaultState::missing: break;
    case VaultState::holding: vaultOf(file).saveKeys(stored); break;
    case VaultState::foreign: vaultOf(file, "machine-b").saveKeys(stored); break;
    // A directory at the vault's path exists but cannot be read as a file, which differs from a
    // vault that is missing.
    case VaultState::folder: std::filesystem::create_directory(file); break;
  }
  // The lookup gets a new store on the same path, so a key has to come from the file and not from
  // the store that saved it. Foreign and folder vaults yield no value here, whereas lookUpAPIKey
  // below throws for them.
  EXPECT_EQ(resolveAPIKey(row.provider, fixedEnvironment(row.environment), vaultOf(file)), row.expected);
}

// The run's lookup says why a vault that exists gives no key; one that is missing is simply empty.
TEST(KeyLookupForARun, NamesAVaultThatCannotBeOpened) {
  auto folder = makeTempFolder("vault-unopenable");
  vaultOf(folder / "foreign.vl", "machine-b").saveKeys({{"openai", "theirs"}});
  std::filesystem::create_directory(folder / "folder.vl");
  for (const char* name : {"foreign.vl", "folder.vl"}) {
    try {
      lookUpAPIKey(ProviderID::openai, fixedEnvironment({}), vaultOf(folder / name));
      // Reached only when the lookup did not throw; without it, a vault that silently gave no key
      // would pass.
      ADD_FAILURE() << name << " gave a key";
    } catch (const KeyVaultUnopenable& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("The key vault exists but cannot be opened (" +
                                                        (folder / name).string() + "): "))
          << error.what();
      EXPECT_TRUE(std::string(error.what()).ends_with(".")) << error.what();
    }
  }
  EXPECT_EQ(lookUpAPIKey(ProviderID::openai, fixedEnvironment({}), vaultOf(folder / "missing.vl")), std::nullopt);
  // The variable settles the lookup, so a vault that cannot be opened does not get in the way of a
  // run that has its key in the environment.
  EXPECT_EQ(lookUpAPIKey(ProviderID::openai, fixedEnvironment({{"OPENAI_API_KEY", "sk"}}), vaultOf(folder / "folder.vl")),
            "sk");
}

// The rows fix the order of precedence. An empty variable counts as unset, so the next name or the
// vault is tried, but a single space is a key and beats the vault. For gemini, GEMINI_API_KEY wins
// over GOOGLE_API_KEY when both have a value, and another provider's variable is never borrowed.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, KeyLookup,
    ::testing::Values(
        LookupCase{"variable_beats_vault", ProviderID::openai, {{"OPENAI_API_KEY", "sk-env"}}, VaultState::holding, "sk-env"},
        LookupCase{"vault_without_variable", ProviderID::anthropic, {}, VaultState::holding, "sk-vault"},
        LookupCase{"empty_variable_falls_to_vault", ProviderID::openai, {{"OPENAI_API_KEY", ""}}, VaultState::holding, "sk-vault"},
        LookupCase{"empty_first_name_takes_second", ProviderID::gemini,
                   {{"GEMINI_API_KEY", ""}, {"GOOGLE_API_KEY", "g-key"}}, VaultState::missing, "g-key"},
        LookupCase{"first_name_wins", ProviderID::gemini,
                   {{"GEMINI_API_KEY", "a"}, {"GOOGLE_API_KEY", "b"}}, VaultState::missing, "a"},
        LookupCase{"blank_value_is_a_key", ProviderID::anthropic, {{"ANTHROPIC_API_KEY", " "}}, VaultState::holding, " "},
        LookupCase{"custom_variable", ProviderID::custom, {{"VELTA_CUSTOM_API_KEY", "c"}}, VaultState::holding, "c"},
        LookupCase{"other_providers_variable", ProviderID::xai, {{"OPENAI_API_KEY", "sk-env"}}, VaultState::holding, std::nullopt},
        LookupCase{"nothing_anywhere", ProviderID::openai, {}, VaultState::missing, std::nullopt},
        LookupCase{"foreign_vault", ProviderID::openai, {}, VaultState::foreign, std::nullopt},
        LookupCase{"unreadable_vault", ProviderID::openai, {}, VaultState::folder, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- import ----

const char* const kTitle = "Velta Agent — importing API keys from the environment into the vault\n";

struct Imported {
  std::string out, err;
  bool allStored = false;
};

// The store is const here, yet the import still writes: the keys live in the file and not in the
// object.
Imported importInto(const SecureKeyStore& vault, const Variables& environment) {
  std::ostringstream out, err;
  bool allStored = loadVault(out, err, fixedEnvironment(environment), vault);
  return {out.str(), err.str(), allStored};
}

TEST(KeyImport, StoresEachSetKeyAndSkipsTheRest) {
  auto file = makeTempFolder("vault") / "vault.vl";
  auto vault = vaultOf(file);
  // GEMINI_API_KEY is empty on purpose: the import must move on to GOOGLE_API_KEY and name that
  // variable in its report.
  Variables environment{{"OPENAI_API_KEY", "sk-o"},
                        {"GEMINI_API_KEY", ""},
                        {"GOOGLE_API_KEY", "sk-g"},
                        {"VELTA_CUSTOM_API_KEY", "sk-c"}};
  // The whole report is compared, including provider order, so a new built-in provider needs a
  // line here.
  const std::string expected = std::string(kTitle) +
                               "  stored   openai (from OPENAI_API_KEY)\n"
                               "  skipped  anthropic — no ANTHROPIC_API_KEY set\n"
                               "  skipped  xai — no XAI_API_KEY set\n"
                               "  skipped  mistral — no MISTRAL_API_KEY set\n"
                               "  stored   gemini (from GOOGLE_API_KEY)\n"
                               "  skipped  qwen — no QWEN_API_KEY/DASHSCOPE_API_KEY set\n"
                               "  skipped  deepseek — no DEEPSEEK_API_KEY set\n"
                               "  skipped  kimi — no KIMI_API_KEY/MOONSHOT_API_KEY set\n"
                               "  skipped  perplexity — no PERPLEXITY_API_KEY set\n"
                               "  skipped  together — no TOGETHER_API_KEY set\n"
                               "  skipped  deepinfra — no DEEPINFRA_API_KEY set\n"
                               "  skipped  cerebras — no CEREBRAS_API_KEY set\n"
                               "Vault: " + file.string() + "\n";
  const SecureKeyStore::KeyMap imported{{"gemini", "sk-g"}, {"openai", "sk-o"}};

  Imported first = importInto(vault, environment);
  EXPECT_EQ(first.out, expected);
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(first.allStored);
  EXPECT_EQ(vault.loadKeys(), imported);  // custom is never imported
  // A second import overwrites with equal values.
  EXPECT_EQ(importInto(vault, environment).out, expected);
  EXPECT_EQ(vault.loadKeys(), imported);
}

TEST(KeyImport, ReplacesAStoredKeyAndKeepsTheOthers) {
  auto vault = vaultOf(makeTempFolder("vault") / "vault.vl");
  // The import has to merge into what is stored: openai changes from "old" to "new", while
  // anthropic, which has no variable set, must survive.
  vault.saveKeys({{"openai", "old"}, {"anthropic", "kept"}});
  importInto(vault, {{"OPENAI_API_KEY", "new"}});
  EXPECT_EQ(vault.loadKeys(), (SecureKeyStore::KeyMap{{"anthropic", "kept"}, {"openai", "new"}}));
}

TEST(KeyImport, WithNothingSetCreatesNoVault) {
  auto file = makeTempFolder("vault") / "vault.vl";
  Imported imported = importInto(vaultOf(file), {});
  EXPECT_TRUE(imported.allStored);
  const std::string& out = imported.out;
  EXPECT_TRUE(out.starts_with(kTitle));
  EXPECT_TRUE(out.ends_with("Vault: " + file.string() + "\n"));
  size_t skipped = 0;
  // The newline in the pattern is the end of the line before, and the title supplies it for the
  // first provider. Continuing from at + 1 therefore still finds a skipped line that follows
  // directly.
  for (size_t at = out.find("\n  skipped  "); at != std::string::npos; at = out.find("\n  skipped  ", at + 1)) ++skipped;
  // Comparing with the provider list keeps this count right when a provider is added.
  EXPECT_EQ(skipped, builtInProviders().size());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A vault that cannot be opened must not be replaced by a new one, as that would destroy the keys
// of the machine that owns it. Both set variables are tried and reported, so the first failure
// does not stop the import, and providers without a variable are still listed as skipped.
TEST(KeyImport, ForeignVaultFailsPerProviderAndIsLeftUntouched) {
  auto file = makeTempFolder("vault") / "vault.vl";
  vaultOf(file, "machine-b").saveKeys({{"openai", "theirs"}});
  std::string before = readFile(file);

  Imported imported = importInto(vaultOf(file), {{"OPENAI_API_KEY", "sk-o"}, {"XAI_API_KEY", "sk-x"}});

  // The failures go to the error stream, and the import is no success.
  EXPECT_FALSE(imported.allStored);
  EXPECT_EQ(imported.err,
            "  FAILED   openai — The key vault is damaged or belongs to another machine.\n"
            "  FAILED   xai — The key vault is damaged or belongs to another machine.\n");
  EXPECT_NE(imported.out.find("\n  skipped  anthropic — no ANTHROPIC_API_KEY set\n"), std::string::npos);
  EXPECT_EQ(imported.out.find("FAILED"), std::string::npos);
  // Both imported values start with "sk-", so one search over the two streams covers them.
  EXPECT_EQ((imported.out + imported.err).find("sk-"), std::string::npos);  // no key is ever printed
  // Comparing the raw contents shows that the file was not rewritten, which a failed load could
  // not tell.
  EXPECT_EQ(readFile(file), before);
}

}  // namespace
}  // namespace api_keys_test
}  // namespace velta::AgentCLI
