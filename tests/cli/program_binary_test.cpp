// Runs the built velta-agent as a child process, as a user would.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/agent_process.h"
#include "model/secure_key_store.h"
#include "platform/machine_id.h"
#include "support/test_support.h"

namespace velta {
namespace program_binary_test {
namespace {

using namespace velta::testing;

// Hands back the variables alone; the sandbox object ends with this statement. Tests that look
// into the data folder or need the home path keep an AgentSandbox of their own.
std::vector<std::string> sandboxEnvironment(std::vector<std::string> extra = {}) {
  return AgentSandbox(std::move(extra)).environment;
}

// Written out in full rather than taken from usageText(), so a change to the program's text has to
// be made here as well.
const std::string kUsage =
    "Usage: velta-agent --run \"<task>\" [--model <id | provider/id>] [--mode manual|guarded|autonomous]\n"
    "                   [--workspace <path>] [--max-steps N] [--yes] [--allow-destructive]\n";

TEST(ProgramBinary, VerifyPolicyPassesEveryCheck) {
  auto finished = runAgent({"--verify-policy"}, sandboxEnvironment());
  EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
  // The gate's checks, then the containment's (whatever this kernel offers, none may fail).
  EXPECT_NE(finished.out.find("\n56 passed, 0 failed\n"), std::string::npos) << finished.out;
  // Leaves the last summary's count open but fixes its failures at zero: "9 passed, 0 failed"
  // matches, "9 passed, 10 failed" does not, since the 0 must directly follow the comma and space.
  EXPECT_TRUE(finished.out.ends_with(" passed, 0 failed\n")) << finished.out;
  EXPECT_NE(finished.out.find("\ncontainment: "), std::string::npos) << finished.out;
}

TEST(ProgramBinary, UsageErrorsExitWith64) {
  // "--run" comes last so that no task can follow it; the mode before it is a valid one and adds
  // no message.
  auto noTask = runAgent({"--mode", "guarded", "--run"}, sandboxEnvironment());
  EXPECT_EQ(noTask.exitCode, 64);
  EXPECT_EQ(noTask.err, "--run requires a task string.\n" + kUsage);
}

TEST(ProgramBinary, MisreadOptionSpellingsAreUsageErrors) {
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  };
  // The first two messages spell the option back with a space and are followed by the usage. The
  // unknown provider lists the accepted names instead, without the usage, and is refused before
  // the sweep prints anything.
  const Row rows[] = {
      {{"--run-mock", "--mode=manual"}, "Use --mode manual instead of --mode=manual.\n" + kUsage},
      {{"--run-mock", "--workspace=dir"}, "Use --workspace dir instead of --workspace=dir.\n" + kUsage},
      {{"--verify", "--provider", "anthropc"},
       "No provider is called “anthropc”. Use one of: openai, anthropic, xai, mistral, gemini, qwen, deepseek, kimi, "
       "perplexity, together, deepinfra, cerebras, custom.\n"},
  };
  for (const auto& row : rows) {
    auto finished = runAgent(row.arguments, sandboxEnvironment());
    EXPECT_EQ(finished.exitCode, 64) << row.arguments.back();
    EXPECT_EQ(finished.err, row.err);
    EXPECT_EQ(finished.out, "");
  }
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  // Held without its final line feed, which the test adds before comparing the whole error stream.
  std::string message;
};

void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class RunRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused before anything is made: the message alone on standard error, 64, no workspace.
TEST_P(RunRefusal, ExitsWith64AndCreatesNothing) {
  auto folder = makeTempFolder("refused");
  auto arguments = GetParam().arguments;
  // Appending works because every row ends with a complete option and value. The folder is a fresh
  // one, so a "ws" inside it could come from this run alone.
  arguments.insert(arguments.end(), {"--workspace", (folder / "ws").string()});
  auto finished = runAgent(arguments, sandboxEnvironment());
  EXPECT_EQ(finished.exitCode, 64);
  EXPECT_EQ(finished.err, GetParam().message + "\n");
  EXPECT_EQ(finished.out, "");
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
}

const std::string kNotAgentCapable =
    "OpenAI o1 is not in the agent-capable subset — it cannot run agent tasks reliably. Choose another model with "
    "--model (`velta-agent --verify` checks every agent-capable model that has a key).";

// "--workspce" is unknown, so the "ws" after it is not taken as its value and gets a line of its
// own. In the missing_key row no model is named and the sandbox sets no key, so the refusal names
// the provider the default choice needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunRefusal,
    ::testing::Values(
        RefusalCase{"unknown_model", {"--run", "t", "--model", "nosuch/claude-sonnet-5"},
                    "No model matches “nosuch/claude-sonnet-5”. Use --model <id> or <provider>/<id> from the shared "
                    "catalog."},
        RefusalCase{"not_agent_capable", {"--run", "t", "--model", "openai/o1"}, kNotAgentCapable},
        // Skipped arguments are named, each on its own line, before anything else.
        RefusalCase{"unknown_options_named", {"--run", "t", "--workspce", "ws", "--model", "openai/o1"},
                    "Ignored unknown option “--workspce”.\nIgnored unexpected argument “ws”.\n" + kNotAgentCapable},
        RefusalCase{"missing_key", {"--run", "t"},
                    "No API key for Anthropic. Set ANTHROPIC_API_KEY, or store one in the vault."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramBinary, AWorkspaceThatCannotBeMadeExitsWith1) {
  auto folder = makeTempFolder("blocked");
  // A regular file as the parent makes creating "ws" fail whatever the user's rights, where a
  // read-only folder would not stop root. The exit code is 1, not 64, as the command line itself
  // is well formed.
  writeFile(folder / "file", "x");
  auto finished = runAgent({"--run-mock", "--workspace", (folder / "file" / "ws").string()}, sandboxEnvironment());
  EXPECT_EQ(finished.exitCode, 1);
  EXPECT_TRUE(finished.err.starts_with("Could not prepare the workspace: ")) << finished.err;
  EXPECT_EQ(finished.out, "");
}

TEST(ProgramBinary, LoadVaultImportsAndExitsZero) {
  AgentSandbox sandbox({"ANTHROPIC_API_KEY=sk-test"});
  // A data folder made earlier, open to others: the program restricts it to the user.
  std::filesystem::create_directories(sandbox.dataFolder());
  // Set explicitly because create_directories is subject to the umask: under 077 the folder would
  // already be 0700, and the check after the run would prove nothing.
  std::filesystem::permissions(sandbox.dataFolder(), std::filesystem::perms(0755));
  auto finished = runAgent({"--load-vault"}, sandbox.environment);
  EXPECT_EQ(std::filesystem::status(sandbox.dataFolder()).permissions(), std::filesystem::perms(0700));
  // Stored, exit 0, where the machine has an identity to bind the vault to; else FAILED, exit 1.
  EXPECT_EQ(finished.exitCode, readMachineID() ? 0 : 1) << finished.err;
  EXPECT_TRUE(finished.out.starts_with("Velta Agent — importing API keys from the environment into the vault\n"));
  // Either way the key itself is never shown.
  EXPECT_EQ((finished.out + finished.err).find("sk-test"), std::string::npos);
  EXPECT_NE(finished.out.find("/data/VeltaAgent/vault.vl\n"), std::string::npos) << finished.out;
}

// "HOME=/home/u/" names the same home as "HOME=/home/u": a key imported under one opens under the other.
TEST(ProgramBinary, AKeyImportedWithATrailingSlashOnHomeOpensUnderTheUsualHome) {
  auto machine = readMachineID();
  if (!machine) GTEST_SKIP() << "no machine identity to bind a vault to";
  AgentSandbox sandbox({"MISTRAL_API_KEY=key-m"});
  auto environment = sandbox.environment;
  // Changes the copy handed to the child; sandbox.home keeps the usual spelling used to open the
  // vault below.
  for (auto& variable : environment) {
    if (variable.starts_with("HOME=")) variable += "/";
  }
  AgentProcess import = startAgent(makeTempFolder("slash-home"), {"--load-vault"}, environment);
  ASSERT_TRUE(import.started()) << import.problem;
  ASSERT_EQ(waitForExit(import.pid, std::chrono::seconds(30)), 0) << import.err();
  // The vault opens with the machine identity followed by the home path. Had the import kept the
  // slash, it would have bound the vault to "<id>/home/u/" rather than "<id>/home/u", and the key
  // would not be readable here.
  SecureKeyStore vault(sandbox.dataFolder() / "vault.vl", [&] { return *machine + sandbox.home.string(); });
  EXPECT_EQ(vault.key(ProviderID::mistral), "key-m");
}

// A rules file that exists but does not read stops the run before anything is made, rather than
// running it without the user's deny rules.
TEST(ProgramBinary, UnusablePolicyRulesStopTheRunBeforeItStarts) {
  // With a key present, a missing key cannot be what stops the run.
  AgentSandbox sandbox({"ANTHROPIC_API_KEY=sk-unused"});
  std::filesystem::create_directories(sandbox.dataFolder());
  const auto rules = sandbox.dataFolder() / "policy-rules.json";
  writeFile(rules, "{\"deny\": [ garbage");
  auto folder = makeTempFolder("rules");
  AgentProcess run = startAgent(folder, {"--run", "t", "--workspace", "ws"}, sandbox.environment);
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, std::chrono::seconds(30)), 1);
  const std::string err = run.err();
  EXPECT_TRUE(err.starts_with("The stored policy rules cannot be used: " + rules.string() + " does not decode: "))
      << err;
  // Exactly one line feed means the message stands alone, with no usage after it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(run.out(), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
  // The broken file must survive byte for byte, so the user can still repair the deny rules in it.
  EXPECT_EQ(readFile(rules), "{\"deny\": [ garbage");
}

// Two imports at once, each with another provider's key: both keys are in the vault afterwards.
TEST(ProgramBinary, ConcurrentImportsKeepEveryKey) {
  auto machine = readMachineID();
  if (!machine) GTEST_SKIP() << "no machine identity to bind a vault to";
  // Whether the two imports overlap depends on timing, hence the repeats. Each round gets a new
  // sandbox, so a vault from an earlier round cannot hide a lost key.
  for (int round = 0; round < 12; ++round) {
    AgentSandbox sandbox;
    auto folder = makeTempFolder("imports");
    // Works on a copy of the environment, so each child sees one provider's key and not the
    // other's. The value carries the round, "key-3" in round 3.
    auto withKey = [&](const std::string& variable) {
      auto environment = sandbox.environment;
      environment.push_back(variable + "=key-" + std::to_string(round));
      return startAgent(folder, {"--load-vault"}, environment);
    };
    AgentProcess first = withKey("ANTHROPIC_API_KEY");
    // Started before the first is waited for, so that both can be updating the vault together; an
    // import that wrote back a stale copy would drop the other's key.
    AgentProcess second = withKey("OPENAI_API_KEY");
    ASSERT_TRUE(first.started()) << first.problem;
    ASSERT_TRUE(second.started()) << second.problem;
    EXPECT_EQ(waitForExit(first.pid, std::chrono::seconds(30)), 0);
    EXPECT_EQ(waitForExit(second.pid, std::chrono::seconds(30)), 0);

    SecureKeyStore vault(sandbox.dataFolder() / "vault.vl", [&] { return *machine + sandbox.home.string(); });
    // Compared as a whole map, so a missing key, a wrong value and an extra entry each fail the
    // round.
    SecureKeyStore::KeyMap expected{{"anthropic", "key-" + std::to_string(round)},
                                    {"openai", "key-" + std::to_string(round)}};
    ASSERT_EQ(vault.loadKeys(), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace program_binary_test
}  // namespace velta
