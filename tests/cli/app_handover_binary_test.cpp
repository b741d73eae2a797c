// velta-agent hands the windowed app's modes over to velta-agent-app beside its own executable:
// run from copies of the program in folders of their own, with a stand-in app that reports what
// it was given, and with none.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <filesystem>

#include "cli/agent_process.h"
#include "platform/process_signal.h"
#include "platform/single_instance.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta {
namespace app_handover_binary_test {
namespace {

using namespace velta::testing;
namespace fs = std::filesystem;

// A folder holding a copy of velta-agent, and `app` as velta-agent-app when given.
fs::path programFolder(const std::string& app) {
  fs::path folder = makeTempFolder("bin");
  fs::copy_file(VELTA_AGENT_BINARY, folder / "velta-agent");
  if (!app.empty()) {
    writeFile(folder / "velta-agent-app", app);
    fs::permissions(folder / "velta-agent-app", fs::perms::owner_all);
  }
  return folder;
}

// Prints each argument on a line of its own, then the one API key variable the sandbox sets.
constexpr const char* kStandIn =
    "#!/bin/sh\n"
    "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done\n"
    "printf 'key=%s\\n' \"$ANTHROPIC_API_KEY\"\n"
    "exit 7\n";

TEST(AppHandover, TheAppsModesReachTheAppWithTheSameArgumentsAndEnvironment) {
  const fs::path folder = programFolder(kStandIn);
  const auto environment = AgentSandbox({"ANTHROPIC_API_KEY=placeholder-key"}).environment;
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"no switch", {}},
      {"unknown arguments", {"--mode", "guarded", "a task with spaces"}},
      {"smoke run", {"--run-ui-smoke"}},
      {"smoke run before key import", {"--load-vault", "--run-ui-smoke"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Finished finished = runAgent(row.arguments, environment, folder / "velta-agent");
    EXPECT_EQ(finished.exitCode, 7) << finished.err;
    std::string expected;
    for (const std::string& argument : row.arguments) expected += argument + "\n";
    EXPECT_EQ(finished.out, expected + "key=placeholder-key\n");
    EXPECT_EQ(finished.err, "");
  }
}

TEST(AppHandover, CommandLineModesComeBeforeTheSmokeRun) {
  const fs::path folder = programFolder(kStandIn);
  Finished finished = runAgent({"--run-ui-smoke", "--verify-policy"}, AgentSandbox().environment, folder / "velta-agent");
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  // The gate's checks, then the containment's (whatever this kernel offers, none may fail).
  EXPECT_NE(finished.out.find("\n56 passed, 0 failed\n"), std::string::npos) << finished.out;
  EXPECT_TRUE(finished.out.ends_with(" passed, 0 failed\n")) << finished.out;
  EXPECT_NE(finished.out.find("\ncontainment: "), std::string::npos) << finished.out;
}

TEST(AppHandover, AMissingAppIsOneLineNamingThePath) {
  const fs::path folder = programFolder("");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--run-ui-smoke"}}) {
    Finished finished = runAgent(arguments, AgentSandbox().environment, folder / "velta-agent");
    EXPECT_EQ(finished.exitCode, 1);
    EXPECT_EQ(finished.err, "The app program is missing: " + (folder / "velta-agent-app").string() +
                              " (to build it, run `make build`)\n");
    EXPECT_EQ(finished.out, "");
  }
}

// Two real apps over one data folder: the second hands over to the first and ends with 0; the
// first goes on, ends with 0 on SIGTERM, and its lock goes with it however it ends.
TEST(AppHandover, ASecondAppOnTheSameDataFolderHandsOverToTheFirst) {
  const AgentSandbox sandbox({"QT_QPA_PLATFORM=offscreen"});
  if (const std::string missing = appMissing(); !missing.empty()) GTEST_FAIL() << missing;
  const fs::path app = appProgram();
  AgentProcess first = startAgent(makeTempFolder("first_app"), {}, sandbox.environment, -1, app);
  ASSERT_TRUE(first.started()) << first.problem;
  // Up once it answers a hand-over itself.
  ASSERT_TRUE(waitUntil([&] { return SingleInstance::handOver(sandbox.dataFolder(), 1) == SingleInstance::HandOver::raised; }, std::chrono::seconds(60)))
      << first.err();

  Finished second = runAgent({}, sandbox.environment, app);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err, "Velta Agent is already running on " + sandbox.dataFolder().string() +
                            "; its window was brought forward.\n");
  EXPECT_FALSE(processGone(first.pid));
  EXPECT_EQ(SingleInstance::claim(sandbox.dataFolder()).state(), SingleInstance::Claim::taken);

  // SIGTERM ends it as Quit does, with 0.
  signalProcess(first.pid, SIGTERM);
  EXPECT_EQ(waitForExit(first.pid, std::chrono::seconds(30)), 0);
  EXPECT_EQ(SingleInstance::claim(sandbox.dataFolder()).state(), SingleInstance::Claim::owner);

  // A start while the app is ending never hands over to it: it waits for it to be gone and becomes
  // the app itself.
  AgentProcess ending = startAgent(makeTempFolder("ending_app"), {}, sandbox.environment, -1, app);
  ASSERT_TRUE(ending.started()) << ending.problem;
  ASSERT_TRUE(waitUntil([&] { return SingleInstance::handOver(sandbox.dataFolder(), 1) == SingleInstance::HandOver::raised; }, std::chrono::seconds(60)))
      << ending.err();
  signalProcess(ending.pid, SIGTERM);
  // It stops listening as it begins to end, before it is gone.
  ASSERT_TRUE(waitUntil([&] { return SingleInstance::handOver(sandbox.dataFolder(), 1) == SingleInstance::HandOver::noListener; }, std::chrono::seconds(30)));
  AgentProcess next = startAgent(makeTempFolder("next_app"), {}, sandbox.environment, -1, app);
  ASSERT_TRUE(next.started()) << next.problem;
  EXPECT_EQ(waitForExit(ending.pid, std::chrono::seconds(30)), 0);
  ASSERT_TRUE(waitUntil([&] { return SingleInstance::handOver(sandbox.dataFolder(), 1) == SingleInstance::HandOver::raised; }, std::chrono::seconds(60)))
      << next.err();
  EXPECT_EQ(next.err().find("no window was brought forward"), std::string::npos) << next.err();
  EXPECT_FALSE(processGone(next.pid));
  signalProcess(next.pid, SIGINT);
  EXPECT_EQ(waitForExit(next.pid, std::chrono::seconds(30)), 0);

  // Killed outright, it leaves no lock behind either.
  AgentProcess killed = startAgent(makeTempFolder("killed_app"), {}, sandbox.environment, -1, app);
  ASSERT_TRUE(killed.started()) << killed.problem;
  ASSERT_TRUE(waitUntil([&] { return SingleInstance::handOver(sandbox.dataFolder(), 1) == SingleInstance::HandOver::raised; }, std::chrono::seconds(60)))
      << killed.err();
  signalProcess(killed.pid, SIGKILL);
  waitForExit(killed.pid, std::chrono::seconds(20));
  EXPECT_EQ(SingleInstance::claim(sandbox.dataFolder()).state(), SingleInstance::Claim::owner);
}

// A listener on the hand-over name that is not the app (here one that never answers): the app
// says it cannot listen, and a later start says no window was brought forward and fails.
TEST(AppHandover, ASocketTakenBeforeTheAppIsSaidAtBothEnds) {
  const AgentSandbox sandbox({"QT_QPA_PLATFORM=offscreen"});
  if (const std::string missing = appMissing(); !missing.empty()) GTEST_FAIL() << missing;
  const fs::path app = appProgram();
  std::filesystem::create_directories(sandbox.dataFolder());
  const std::string name = SingleInstance::socketName(sandbox.dataFolder());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address),
                   socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  ASSERT_EQ(::listen(squatter, 8), 0);

  AgentProcess first = startAgent(makeTempFolder("first_app"), {}, sandbox.environment, -1, app);
  ASSERT_TRUE(first.started()) << first.problem;
  const std::string cannotListen = "Velta Agent cannot listen for later starts: the hand-over socket @" + name;
  EXPECT_TRUE(waitUntil([&] { return readFile(first.errFile).find(cannotListen) != std::string::npos; },
                        std::chrono::seconds(60)))
      << first.err();

  Finished second = runAgent({}, sandbox.environment, app);
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_EQ(second.err, "Velta Agent is already running on " + sandbox.dataFolder().string() +
                            ", but it did not answer; no window was brought forward.\n");
  signalProcess(first.pid, SIGTERM);
  EXPECT_EQ(waitForExit(first.pid, std::chrono::seconds(30)), 0);
  ::close(squatter);
}

}  // namespace
}  // namespace app_handover_binary_test
}  // namespace velta
