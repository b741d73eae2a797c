// The built velta-agent meeting files planted where it keeps its own: a FIFO (whose open would
// block) or a link to an endless device. Each run must end by itself; one that does not is sent
// SIGTERM by the wait and counts as hung.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "cli/agent_process.h"
#include "support/test_support.h"

namespace velta {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

enum class Plant { fifo, endlessDevice };

void plant(const std::filesystem::path& path, Plant kind) {
  std::filesystem::create_directories(path.parent_path());
  if (kind == Plant::fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    std::filesystem::create_symlink("/dev/zero", path);
  }
}

struct WorkspacePlant {
  const char* name;
  const char* file;  // relative to the workspace
  Plant kind;
};

void PrintTo(const WorkspacePlant& row, std::ostream* os) { *os << row.name; }

class PlantedWorkspaceFile : public ::testing::TestWithParam<WorkspacePlant> {};

TEST_P(PlantedWorkspaceFile, MockRunStillCompletes) {
  auto folder = makeTempFolder("planted");
  plant(folder / "ws" / GetParam().file, GetParam().kind);
  AgentProcess run = startAgent(folder, {"--run-mock", "--workspace", "ws"}, AgentSandbox().environment);
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(waitForExit(run.pid, 60s), 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("\n✔ Task complete\n"), std::string::npos) << run.out();
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedWorkspaceFile,
    ::testing::Values(WorkspacePlant{"plan_fifo", ".velta/plan.json", Plant::fifo},
                      WorkspacePlant{"state_fifo", ".velta/state.json", Plant::fifo},
                      WorkspacePlant{"state_endless_device", ".velta/state.json", Plant::endlessDevice},
                      WorkspacePlant{"memory_fifo", "MEMORY.md", Plant::fifo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlantedVault, AFifoAtTheVaultPathNeitherHangsTheImportNorTheKeyLookup) {
  AgentSandbox sandbox({"ANTHROPIC_API_KEY=sk-planted"});
  plant(sandbox.dataFolder() / "vault.vl", Plant::fifo);
  auto folder = makeTempFolder("planted-vault");

  AgentProcess import = startAgent(folder, {"--load-vault"}, sandbox.environment);
  ASSERT_GT(import.pid, 0);
  EXPECT_GE(waitForExit(import.pid, 30s), 0) << import.out() << import.err();
  EXPECT_NE((import.out() + import.err()).find("  FAILED   anthropic — "), std::string::npos) << import.out();

  AgentSandbox keyless;
  plant(keyless.dataFolder() / "vault.vl", Plant::fifo);
  AgentProcess run = startAgent(folder, {"--run", "t", "--workspace", "ws"}, keyless.environment);
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(waitForExit(run.pid, 30s), 64) << run.err();
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
}

}  // namespace
}  // namespace velta
