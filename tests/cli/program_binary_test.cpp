// Runs the built velta-agent as a child process, as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/test_support.h"

namespace velta {
namespace {

using namespace velta::testing;

struct Finished {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with `arguments` and only the given environment.
Finished runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  auto folder = makeTempFolder("run");
  auto outFile = folder / "stdout", errFile = folder / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv{VELTA_AGENT_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers, envPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> env = environment;
  for (auto& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, VELTA_AGENT_BINARY, &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (spawned != 0) return finished;
  int status = 0;
  waitpid(pid, &status, 0);
  finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.out = readFile(outFile);
  finished.err = readFile(errFile);
  return finished;
}

std::vector<std::string> sandboxEnvironment(std::vector<std::string> extra = {}) {
  auto home = makeTempFolder("home");
  extra.push_back("HOME=" + home.string());
  extra.push_back("XDG_DATA_HOME=" + (home / "data").string());
  extra.push_back("TMPDIR=" + home.string());
  return extra;
}

const std::string kUsage =
    "Usage: velta-agent --run \"<task>\" [--model <id | provider/id>] [--mode manual|guarded|autonomous]\n"
    "                   [--workspace <path>] [--max-steps N] [--yes] [--allow-destructive]\n";

TEST(ProgramBinary, VerifyPolicyPassesEveryCheck) {
  auto finished = runAgent({"--verify-policy"}, sandboxEnvironment());
  EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
  EXPECT_TRUE(finished.out.ends_with("\n38 passed, 0 failed\n")) << finished.out;
}

TEST(ProgramBinary, UsageErrorsExitWith64) {
  auto noMode = runAgent({}, sandboxEnvironment());
  EXPECT_EQ(noMode.exitCode, 64);
  EXPECT_EQ(noMode.err, "The windowed app is not part of this build; use one of the command-line modes.\n" + kUsage);
  EXPECT_EQ(noMode.out, "");

  auto noTask = runAgent({"--mode", "guarded", "--run"}, sandboxEnvironment());
  EXPECT_EQ(noTask.exitCode, 64);
  EXPECT_EQ(noTask.err, "--run requires a task string.\n" + kUsage);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class RunRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused before anything is made: the message alone on standard error, 64, no workspace.
TEST_P(RunRefusal, ExitsWith64AndCreatesNothing) {
  auto folder = makeTempFolder("refused");
  auto arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--workspace", (folder / "ws").string()});
  auto finished = runAgent(arguments, sandboxEnvironment());
  EXPECT_EQ(finished.exitCode, 64);
  EXPECT_EQ(finished.err, GetParam().message + "\n");
  EXPECT_EQ(finished.out, "");
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunRefusal,
    ::testing::Values(
        RefusalCase{"unknown_model", {"--run", "t", "--model", "nosuch/claude-sonnet-5"},
                    "No model matches “nosuch/claude-sonnet-5”. Use --model <id> or <provider>/<id> from the shared "
                    "catalog."},
        RefusalCase{"not_agent_capable", {"--run", "t", "--model", "openai/o1"},
                    "OpenAI o1 is not in the agent-capable subset (docs/PROVIDER-REUSE.md §3) — it cannot run agent "
                    "tasks reliably."},
        RefusalCase{"missing_key", {"--run", "t"},
                    "No API key for Anthropic. Set ANTHROPIC_API_KEY, or store one in the vault."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramBinary, AWorkspaceThatCannotBeMadeExitsWith1) {
  auto folder = makeTempFolder("blocked");
  writeFile(folder / "file", "x");
  auto finished = runAgent({"--run-mock", "--workspace", (folder / "file" / "ws").string()}, sandboxEnvironment());
  EXPECT_EQ(finished.exitCode, 1);
  EXPECT_TRUE(finished.err.starts_with("Could not prepare the workspace: ")) << finished.err;
  EXPECT_EQ(finished.out, "");
}

TEST(ProgramBinary, LoadVaultImportsAndExitsZero) {
  auto env = sandboxEnvironment({"ANTHROPIC_API_KEY=sk-test"});
  auto finished = runAgent({"--load-vault"}, env);
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_TRUE(finished.out.starts_with("Velta Agent — importing API keys from the environment into the vault\n"));
  // Stored where the machine has an identity; either way the key itself is never shown.
  EXPECT_EQ(finished.out.find("sk-test"), std::string::npos);
  EXPECT_NE(finished.out.find("/data/VeltaAgent/vault.vl\n"), std::string::npos) << finished.out;
}

}  // namespace
}  // namespace velta
