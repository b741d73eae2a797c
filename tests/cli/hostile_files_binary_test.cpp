// The built velta-agent meeting hostile files where it keeps its own: a FIFO (whose open would
// block) or a link to an endless device, which must not hang it (a run that does not end by
// itself is sent SIGTERM by the wait and counts as hung); and a folder where a record belongs,
// which must not let a run, an import or a sweep pass for a success.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "cli/agent_process.h"
#include "safety/policy/audit_log.h"
#include "support/test_support.h"

namespace velta {
namespace hostile_files_binary_test {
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
  ASSERT_TRUE(run.started()) << run.problem;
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
  ASSERT_TRUE(import.started()) << import.problem;
  EXPECT_EQ(waitForExit(import.pid, 30s), 1) << import.out() << import.err();
  EXPECT_TRUE(import.err().starts_with("  FAILED   anthropic — ")) << import.err();

  AgentSandbox keyless;
  plant(keyless.dataFolder() / "vault.vl", Plant::fifo);
  AgentProcess run = startAgent(folder, {"--run", "t", "--workspace", "ws"}, keyless.environment);
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 30s), 64) << run.err();
  EXPECT_TRUE(run.err().starts_with("The key vault exists but cannot be opened (" +
                                    (keyless.dataFolder() / "vault.vl").string() + "): "))
      << run.err();
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
}

struct BlockedRecord {
  const char* name;
  const char* file;  // a folder stands where the run writes this file
  const char* summaryLine;
};

void PrintTo(const BlockedRecord& row, std::ostream* os) { *os << row.name; }

class UnwritableRecord : public ::testing::TestWithParam<BlockedRecord> {};

// The task's answer is still shown, without the tick, the summary names the record that is
// missing, and the run is no success, its last line saying so.
TEST_P(UnwritableRecord, FailsTheMockRun) {
  auto folder = makeTempFolder("blocked-record");
  std::filesystem::create_directories(folder / "ws" / GetParam().file / "inside");
  AgentProcess run = startAgent(folder, {"--run-mock", "--workspace", "ws"}, AgentSandbox().environment);
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 60s), 1) << run.out() << run.err();
  EXPECT_NE(run.out().find("\nAnswer:\n"), std::string::npos) << run.out();
  EXPECT_EQ(run.out().find("✔ Task complete"), std::string::npos) << run.out();
  const std::string out = run.out();
  const size_t lastLine = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0) + 1;
  EXPECT_TRUE(out.substr(lastLine).starts_with("✘ run completed, but not all of it was kept (")) << out.substr(lastLine);
  EXPECT_NE(run.out().find(std::string("\n") + GetParam().summaryLine + (folder / "ws").string() + "/" +
                           GetParam().file + "\n"),
            std::string::npos)
      << run.out();
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnwritableRecord,
    ::testing::Values(BlockedRecord{"transcript", ".velta/transcript.json", "  ✘ transcript not saved: "},
                      BlockedRecord{"audit_log", ".velta/audit.jsonl", "  ✘ audit log incomplete: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TornAuditLine, DoesNotSwallowTheRunsEntry) {
  auto folder = makeTempFolder("torn-audit");
  std::filesystem::create_directories(folder / "ws" / ".velta");
  writeFile(folder / "ws" / ".velta" / "audit.jsonl", "{\"id\":\"cut off by a crash");
  AgentProcess run = startAgent(folder, {"--run-mock", "--workspace", "ws"}, AgentSandbox().environment);
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 60s), 0) << run.out() << run.err();
  auto entries = AuditLog(AuditLog::fileIn(folder / "ws")).entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].payload, "echo hello && mkdir demo && ls");
}

TEST(UnwritableReport, FailsTheSweepAndNamesThePath) {
  auto folder = makeTempFolder("blocked-report");
  writeFile(folder / "docs", "a file where the report's folder belongs");
  AgentProcess sweep = startAgent(folder, {"--verify", "--provider", "kimi"}, AgentSandbox().environment);
  ASSERT_TRUE(sweep.started()) << sweep.problem;
  EXPECT_EQ(waitForExit(sweep.pid, 30s), 1) << sweep.out() << sweep.err();
  EXPECT_EQ(sweep.out().find("Full table:"), std::string::npos) << sweep.out();
  EXPECT_TRUE(sweep.err().starts_with("The report was not written: ")) << sweep.err();
  EXPECT_NE(sweep.err().find("docs"), std::string::npos) << sweep.err();
}

TEST(DamagedVault, FailsTheImportOnStandardError) {
  AgentSandbox sandbox({"OPENAI_API_KEY=sk-damaged"});
  std::filesystem::create_directories(sandbox.dataFolder());
  writeFile(sandbox.dataFolder() / "vault.vl", "not a vault");
  AgentProcess import = startAgent(makeTempFolder("damaged-vault"), {"--load-vault"}, sandbox.environment);
  ASSERT_TRUE(import.started()) << import.problem;
  EXPECT_EQ(waitForExit(import.pid, 30s), 1);
  EXPECT_EQ(import.err(), "  FAILED   openai — The key vault is damaged or belongs to another machine.\n");
  EXPECT_EQ(import.out().find("FAILED"), std::string::npos) << import.out();
}

}  // namespace
}  // namespace hostile_files_binary_test
}  // namespace velta
