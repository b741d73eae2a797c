// The built velta-agent running the offline mock run end to end, as a user would start it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "cli/agent_process.h"
#include "model/json_coding.h"
#include "platform/process_signal.h"
#include "workspace/workspace_state.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta {
namespace mock_run_binary_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

// Starts the program in `folder` with `arguments` and a sandboxed environment plus `extra`.
AgentProcess start(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                   std::vector<std::string> extra = {}) {
  return startAgent(folder, arguments, AgentSandbox(std::move(extra)).environment);
}

TEST(MockRunBinary, RunsTheScriptedTaskToCompletion) {
  auto folder = makeTempFolder("mock");
  AgentProcess run = start(folder, {"--run-mock"});
  ASSERT_TRUE(run.started()) << run.problem;
  int code = waitForExit(run.pid, 60s);
  std::string out = readFile(run.outFile);
  EXPECT_EQ(code, 0) << out << readFile(run.errFile);

  auto workspace = headerWorkspace(out);
  ASSERT_FALSE(workspace.empty()) << out;
  EXPECT_TRUE(workspace.filename().string().starts_with("VeltaAgent-mockrun-")) << workspace;
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "demo"));
  auto transcript = decodeJSONText(readFile(workspace / ".velta" / "transcript.json"));
  EXPECT_TRUE(transcript.contains("steps")) << transcript.dump();
  std::string audit = readFile(workspace / ".velta" / "audit.jsonl");
  EXPECT_NE(audit.find("echo hello && mkdir demo && ls"), std::string::npos) << audit;

  EXPECT_TRUE(out.starts_with("Velta Agent — headless run\n")) << out;
  EXPECT_NE(out.find("\n  mode:      Guarded  [--yes]\n"), std::string::npos);
  EXPECT_NE(out.find("  ✓ auto-approved (--yes)\n"), std::string::npos);
  EXPECT_NE(out.find("  │ hello\n"), std::string::npos);
  EXPECT_NE(out.find("\n✔ Task complete\n  Done. I ran `echo hello && mkdir demo && ls`"), std::string::npos);
  EXPECT_NE(out.find("\n  steps: 3   tokens: 3250 in / 270 out   duration: "), std::string::npos);
  EXPECT_NE(out.find("\n  transcript: " + workspace.string() + "/.velta/transcript.json\n"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);  // not a terminal: no colour
  EXPECT_EQ(readFile(run.errFile), "");
}

// The mock run's own data folder goes with the run; a scratch workspace stays for the user to see.
TEST(MockRunBinary, LeavesNoTemporaryDataFolderBehind) {
  auto mockFolders = [](const std::filesystem::path& temporary) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
      if (entry.path().filename().string().starts_with("VeltaAgent-mockrun-")) found.push_back(entry.path());
    }
    return found;
  };
  for (bool ownWorkspace : {true, false}) {
    AgentSandbox sandbox;
    auto folder = makeTempFolder("no-leftovers");
    std::vector<std::string> arguments{"--run-mock"};
    if (ownWorkspace) arguments.insert(arguments.end(), {"--workspace", "ws"});
    AgentProcess run = startAgent(folder, arguments, sandbox.environment);
    ASSERT_TRUE(run.started()) << run.problem;
    EXPECT_EQ(waitForExit(run.pid, 60s), 0) << run.out() << run.err();
    auto left = mockFolders(sandbox.home);  // the sandbox's TMPDIR
    if (ownWorkspace) {
      EXPECT_TRUE(left.empty()) << left.front();
    } else {
      EXPECT_EQ(left, std::vector<std::filesystem::path>{headerWorkspace(run.out())});
    }
  }
}

// A file whose name is not UTF-8, there before the first run, is never reported as created.
TEST(MockRunBinary, AFileNameThatIsNotUtf8IsNotTrackedAsCreated) {
  auto folder = makeTempFolder("latin1");
  std::filesystem::create_directories(folder / "ws");
  writeFile(folder / "ws" / "caf\xE9.txt", "there before");
  for (int run = 0; run < 2; ++run) {
    AgentProcess process = start(folder, {"--run-mock", "--workspace", "ws"}, {"VELTA_MOCK_BASH=echo hi > note.txt"});
    ASSERT_TRUE(process.started()) << process.problem;
    ASSERT_EQ(waitForExit(process.pid, 60s), 0) << process.out() << process.err();
  }
  const Json stored = decodeJSONText(readFile(folder / "ws" / ".velta" / "state.json"));
  auto state = WorkspacePersistedState::fromJSON(stored);
  std::vector<std::string> tracked;
  for (const auto& [path, entry] : state.tracked) tracked.push_back(path);
  EXPECT_EQ(tracked, (std::vector<std::string>{"MEMORY.md", "note.txt"}));
  // The baseline may lie in a file of its own, which the state file names.
  if (stored.contains("baselineFile"))
    state = WorkspacePersistedState::fromJSON(
        decodeJSONText(readFile(folder / "ws" / ".velta" / stored.at("baselineFile").get<std::string>())));
  EXPECT_TRUE(state.baseline.contains("caf\xE9.txt"));
}

TEST(MockRunBinary, RelativeWorkspaceIsCreatedInTheCurrentFolder) {
  auto folder = makeTempFolder("relative");
  AgentProcess run = start(folder, {"--run-mock", "--workspace", "out/ws"});
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 60s), 0) << readFile(run.outFile) << readFile(run.errFile);
  EXPECT_EQ(headerWorkspace(readFile(run.outFile)), folder / "out" / "ws");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "out" / "ws" / "demo"));
}

TEST(MockRunBinary, GuardTripUnderYesStopsTheRun) {
  auto folder = makeTempFolder("trip");
  AgentProcess run = start(folder, {"--run-mock", "--max-steps", "1", "--workspace", "ws"});
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 60s), 1);
  std::string out = readFile(run.outFile);
  EXPECT_NE(out.find("  ⏸ LOOP GUARD [maxSteps] at step 2: "), std::string::npos) << out;
  EXPECT_NE(out.find("  Guard trip auto-answered with STOP (--yes runs never raise their own budgets).\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n■ Task stopped — "), std::string::npos);
  EXPECT_NE(out.find("\n  steps: 1   tokens: "), std::string::npos);
}

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }

class MockRunSignal : public ::testing::TestWithParam<SignalCase> {};

// Ctrl-C, a termination request and a hang-up alike: the run is cancelled, the command's process
// group ends, and the run's records say so.
TEST_P(MockRunSignal, CancelsASlowCommandAndEndsItsProcessGroup) {
  auto folder = makeTempFolder("interrupt");
  // The command's process group, as seen from here: a contained command sees its own numbers.
  AgentProcess run = start(folder, {"--run-mock", "--workspace", "ws"}, {"VELTA_MOCK_BASH=sleep 30"});
  ASSERT_TRUE(run.started()) << run.problem;
  pid_t group = 0;
  processBelow(run.pid, "sleep", 30s, &group);
  ASSERT_GT(group, 1) << readFile(run.outFile) << readFile(run.errFile);

  signalProcess(run.pid, GetParam().signal);
  int code = waitForExit(run.pid, 20s);
  std::string out = readFile(run.outFile);
  EXPECT_EQ(code, 1) << out << readFile(run.errFile);
  EXPECT_NE(out.find("\n■ Task cancelled\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  steps: "), std::string::npos);
  EXPECT_NE(out.find("\n  transcript: "), std::string::npos);
  EXPECT_TRUE(groupEnds(group, 10s)) << "process group " << group << " still has members";

  auto transcript = decodeJSONText(readFile(folder / "ws" / ".velta" / "transcript.json"));
  EXPECT_TRUE(transcript["outcome"].contains("cancelled")) << transcript["outcome"].dump();
  EXPECT_NE(readFile(folder / "ws" / ".velta" / "audit.jsonl").find("sleep 30"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, MockRunSignal,
                         ::testing::Values(SignalCase{"interrupt", SIGINT}, SignalCase{"terminate", SIGTERM},
                                           SignalCase{"hang_up", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away (`… | head`) ends the rendering, not the run: the command finishes and
// the records are written.
TEST(MockRunBinary, AClosedOutputPipeLetsTheRunFinishItsRecords) {
  auto folder = makeTempFolder("closed-pipe");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  AgentProcess run = startAgent(folder, {"--run-mock", "--workspace", "ws"},
                                AgentSandbox({"VELTA_MOCK_BASH=sleep 1 && echo done > marker"}).environment, ends[1]);
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 60s), 0) << run.err();
  EXPECT_EQ(readFile(folder / "ws" / "marker"), "done\n");
  auto transcript = decodeJSONText(readFile(folder / "ws" / ".velta" / "transcript.json"));
  EXPECT_TRUE(transcript["outcome"].contains("completed")) << transcript["outcome"].dump();
  EXPECT_NE(readFile(folder / "ws" / ".velta" / "audit.jsonl").find("echo done > marker"), std::string::npos);
}

// Two runs in one workspace would write over each other's transcript and state: the second is
// refused, naming the folder, and the folder is free again once the first has ended.
TEST(MockRunBinary, ASecondRunInOneWorkspaceIsRefused) {
  auto folder = makeTempFolder("two-runs");
  AgentProcess first = start(folder, {"--run-mock", "--workspace", "ws"},
                             {"VELTA_MOCK_BASH=read -r _ _ _ _ g _ < /proc/self/stat; echo $g > group.pid && sleep 30"});
  ASSERT_TRUE(first.started()) << first.problem;
  ASSERT_TRUE(waitForFile(folder / "ws" / "group.pid", 30s)) << readFile(first.outFile) << readFile(first.errFile);
  const std::string transcriptPath = (folder / "ws" / ".velta" / "transcript.json").string();

  AgentProcess second = start(folder, {"--run-mock", "--workspace", "ws"});
  ASSERT_TRUE(second.started()) << second.problem;
  EXPECT_EQ(waitForExit(second.pid, 30s), 1);
  EXPECT_EQ(readFile(second.errFile), "Another run is already using the workspace " + (folder / "ws").string() +
                                          "; wait for it to end or choose another workspace.\n");
  EXPECT_EQ(readFile(second.outFile), "");

  signalProcess(first.pid, SIGTERM);
  EXPECT_EQ(waitForExit(first.pid, 20s), 1);
  AgentProcess third = start(folder, {"--run-mock", "--workspace", "ws"});
  EXPECT_EQ(waitForExit(third.pid, 60s), 0) << readFile(third.errFile);
}

// The workspace's state file cannot be written (a folder in its place): the run's records say
// so and the run does not end as a success.
TEST(MockRunBinary, AStateFileThatCannotBeWrittenFailsTheRun) {
  auto folder = makeTempFolder("state-blocked");
  std::filesystem::create_directories(folder / "ws" / ".velta" / "state.json");
  AgentProcess run = start(folder, {"--run-mock", "--workspace", "ws"});
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 60s), 1) << readFile(run.errFile);
  const std::string out = readFile(run.outFile);
  EXPECT_NE(out.find("\n  ✘ workspace state not saved: " + (folder / "ws").string() + "/.velta/state.json\n"),
            std::string::npos)
      << out;
  EXPECT_NE(readFile(run.errFile).find("WorkspaceManager state save failed: "), std::string::npos);
}

TEST(MockRunBinary, UsageErrorsCreateNothing) {
  auto folder = makeTempFolder("refused");
  AgentProcess run = start(folder, {"--run", "t", "--model", "nosuch", "--workspace", "ws"});
  ASSERT_TRUE(run.started()) << run.problem;
  EXPECT_EQ(waitForExit(run.pid, 30s), 64);
  EXPECT_EQ(readFile(run.errFile),
            "No model matches “nosuch”. Use --model <id> or <provider>/<id> from the shared catalog.\n");
  EXPECT_EQ(readFile(run.outFile), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "ws"));
}

// However much a command prints, the program's memory stays within a fixed bound over a quiet
// run's: output waits for the terminal instead of piling up. The 30 MB flood piled up would pass
// the bound; a sanitizer's quarantine of freed memory is turned off, so its allocator counts
// what is held, not what was freed.
TEST(MockRunBinary, AFloodOfOutputKeepsMemoryBounded) {
  constexpr long kBoundOverQuietKiB = 16 * 1024;
  const std::string unquarantined = "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  auto peakOf = [&](const std::string& command) -> long {
    auto folder = makeTempFolder("flood");
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return -1;
    AgentProcess run = startAgent(folder, {"--run-mock", "--workspace", "ws"},
                                  AgentSandbox({"VELTA_MOCK_BASH=" + command, unquarantined}).environment, devNull);
    ::close(devNull);
    if (!run.started()) {
      ADD_FAILURE() << run.problem;
      return -1;
    }
    AgentExit exit = waitForExitAndUsage(run.pid, 300s);
    EXPECT_EQ(exit.code, 0) << command << ": " << run.err();
    return exit.peakKiB;
  };
  const long quiet = peakOf("true");
  const long flood = peakOf("yes 'line of flooding output, sixty-four bytes long with its line feed' | head -c 30000000");
  ASSERT_GT(quiet, 0);
  EXPECT_LT(flood, quiet + kBoundOverQuietKiB) << "quiet run: " << quiet << " KiB";
}

TEST(MockRunBinary, InterruptDuringAFloodCancelsAndEndsTheProcessGroup) {
  auto folder = makeTempFolder("flood-interrupt");
  AgentProcess run = start(folder, {"--run-mock", "--workspace", "ws"}, {"VELTA_MOCK_BASH=yes"});
  ASSERT_TRUE(run.started()) << run.problem;
  pid_t group = 0;
  processBelow(run.pid, "yes", 30s, &group);
  ASSERT_GT(group, 1) << run.err();
  // The flood has reached the screen.
  waitUntil([&] { return std::filesystem::file_size(run.outFile) >= 1'000'000; }, 30s);
  ASSERT_GE(std::filesystem::file_size(run.outFile), 1'000'000u);

  signalProcess(run.pid, SIGINT);
  EXPECT_EQ(waitForExit(run.pid, 60s), 1) << run.err();
  std::string out = run.out();
  EXPECT_NE(out.find("\n■ Task cancelled\n"), std::string::npos) << out.substr(out.size() - std::min<size_t>(out.size(), 2000));
  EXPECT_TRUE(groupEnds(group, 10s)) << "process group " << group << " still has members";
}

}  // namespace
}  // namespace mock_run_binary_test
}  // namespace velta
