// bash through the registry: output and status notes, the gate in each mode, audit entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include "exec/kernel/containment.h"
#include "platform/folders.h"
#include "safety/analysis/shell_analyzer.h"
#include "support/kernel_lack.h"
#include "support/process_watch.h"
#include "tcp_listener.h"
#include "tool_harness.h"

namespace velta {
namespace shell_tool_test {
namespace {

using velta::testing::TcpListener;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;

TEST(ShellTool, RunsInTheWorkspaceAndStreamsItsLines) {
  ToolHarness harness(SafetyMode::autonomous);
  harness.file("here.txt", "");
  EXPECT_EQ(harness.call("bash", Json{{"command", "echo hi; ls; echo oops >&2"}}),
            okResult("hi\nhere.txt\noops\n\n[exit code: 0]"));
  EXPECT_THAT(harness.chunks(), ElementsAre(ToolOutputChunk::ofStdout("hi"), ToolOutputChunk::ofStdout("here.txt"),
                                            ToolOutputChunk::ofStderr("oops")));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actionKind, "bash");
  EXPECT_EQ(entries[0].payload, "echo hi; ls; echo oops >&2");
  EXPECT_EQ(entries[0].cwd, harness.workspace.string());
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_EQ(entries[0].exitCode, 0);
  EXPECT_EQ(entries[0].outputExcerpt, "hi\nhere.txt\noops\n");
}

TEST(ShellTool, NonZeroExitIsAnError) {
  ToolHarness harness(SafetyMode::autonomous);
  EXPECT_EQ(harness.call("bash", Json{{"command", "exit 3"}}), errorResult("\n[exit code: 3]"));
  EXPECT_EQ(harness.entries().at(0).exitCode, 3);
}

TEST(ShellTool, TimeoutNamesTheSecondsApplied) {
  ToolHarness harness(SafetyMode::autonomous);
  auto result = harness.call("bash", Json{{"command", "sleep 30"}, {"timeout_seconds", 1}});
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.content, StartsWith("\n[timed out after 1s — process was killed]\n[exit code: "));
}

TEST(ShellTool, NonPositiveTimeoutMeansTheDefault) {
  ToolHarness harness(SafetyMode::autonomous);
  // Through the tool itself, which also reads a fractional timeout.
  auto& bash = *harness.registry.tool("bash");
  auto quick = bash.execute(JSONValue::fromJSON(Json{{"command", "echo ok"}, {"timeout_seconds", 0}}), harness.context());
  EXPECT_EQ(quick, ToolExecutionResult::success("ok\n\n[exit code: 0]"));
  auto slow = bash.execute(JSONValue::fromJSON(Json{{"command", "sleep 30"}, {"timeout_seconds", 1.9}}),
                           harness.context());
  EXPECT_THAT(slow.text, StartsWith("\n[timed out after 1s — process was killed]"));
}

TEST(ShellTool, StopWhileRunningCancels) {
  ToolHarness harness(SafetyMode::autonomous);
  // The marker file says the command is running, so the stop cancels a live process.
  auto run = std::async(std::launch::async,
                        [&] { return harness.call("bash", Json{{"command", "echo 1 > started && sleep 30"}}); });
  ASSERT_TRUE(waitForFile(harness.workspace / "started", std::chrono::seconds(10)));
  harness.stop.request_stop();
  auto result = run.get();
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.content, StartsWith("\n[cancelled by the user]\n[exit code: "));
}

TEST(ShellTool, LaunchFailureIsAnsweredAndAudited) {
  ToolHarness harness(SafetyMode::autonomous);
  std::filesystem::remove_all(harness.workspace);
  auto result = harness.call("bash", Json{{"command", "echo hi"}});
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.content, StartsWith("bash failed to launch: Could not launch /bin/bash: "));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_EQ(entries[0].exitCode, std::nullopt);
  EXPECT_EQ("bash failed to launch: " + entries[0].outputExcerpt.value_or(""), result.content);
}

struct ShellGateCase {
  const char* name;
  SafetyMode mode;
  std::string command;
  std::vector<ApprovalResolution> answers;
  size_t asked;
  std::string expected;  // the result's start
  Ruling ruling;
  std::string auditedPayload;
};

void PrintTo(const ShellGateCase& row, std::ostream* os) { *os << row.name; }

class ShellGate : public ::testing::TestWithParam<ShellGateCase> {};

TEST_P(ShellGate, RulesBeforeRunning) {
  const auto& row = GetParam();
  ToolHarness harness(row.mode, row.answers);
  auto result = harness.call("bash", Json{{"command", row.command}, {"explanation", "why"}});
  EXPECT_THAT(result.content, StartsWith(row.expected));
  auto asked = harness.approvals->asked();
  ASSERT_EQ(asked.size(), row.asked);
  if (!asked.empty()) {
    ActionRequest expected{ActionRequest::Kind::shellCommand, row.command, harness.workspace, std::string("why")};
    expected.rememberPatterns = asked[0].request.rememberPatterns;  // the gate's own addition
    EXPECT_EQ(asked[0].request, expected);
  }
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ruling, row.ruling);
  EXPECT_EQ(entries[0].payload, row.auditedPayload);
  EXPECT_EQ(std::filesystem::exists(harness.workspace / "d"), row.ruling != Ruling::denied);
  // The step's record keeps the command that ran when the user edited it.
  EXPECT_EQ(harness.record->editedPayload,
            row.ruling == Ruling::editedAndApproved ? std::optional(row.auditedPayload) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellGate,
    ::testing::Values(
        ShellGateCase{"ManualAsks", SafetyMode::manual, "mkdir d; echo made", {ApprovalResolution::approve()},
                      1, "made\n", Ruling::approvedByUser, "mkdir d; echo made"},
        ShellGateCase{"GuardedAsksForAWrite", SafetyMode::guarded, "mkdir d", {ApprovalResolution::deny()}, 1,
                      "Command not run — denied by the safety policy: User denied the action.", Ruling::denied,
                      "mkdir d"},
        ShellGateCase{"AutonomousRunsUnasked", SafetyMode::autonomous, "mkdir d; echo made", {}, 0, "made\n",
                      Ruling::autoAllowed, "mkdir d; echo made"},
        ShellGateCase{"EditedCommandRuns", SafetyMode::manual, "mkdir x",
                      {ApprovalResolution::approveEdited("mkdir d && echo edited")}, 1, "edited\n",
                      Ruling::editedAndApproved, "mkdir d && echo edited"},
        ShellGateCase{"HardDenyNeverAsks", SafetyMode::autonomous, "rm -rf /", {}, 0,
                      "Command not run — denied by the safety policy: ", Ruling::denied, "rm -rf /"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellTool, DenialIsAuditedWithItsReason) {
  ToolHarness harness(SafetyMode::manual, {ApprovalResolution::deny()});
  harness.call("bash", Json{{"command", "ls"}});
  EXPECT_EQ(harness.entries().at(0).outputExcerpt, "User denied the action.");
  EXPECT_EQ(harness.entries().at(0).exitCode, std::nullopt);
}

// Tokens in the program's environment reach a command only when a person approved it.
TEST(ShellTool, SecretShapedVariablesReachOnlyWhatAPersonApproved) {
  const std::pair<const char*, const char*> variables[] = {
      {"GITHUB_TOKEN", "ghp_never-shown-1"}, {"AWS_SECRET_ACCESS_KEY", "never-shown-2"}, {"VELTA_TEST_PLAIN", "plain"}};
  for (const auto& [name, value] : variables) ::setenv(name, value, 1);
  struct Case {
    const char* name;
    SafetyMode mode;
    std::vector<ApprovalResolution> answers;
    bool seen;
  };
  const Case cases[] = {
      {"unasked", SafetyMode::guarded, {}, false},
      {"autonomous", SafetyMode::autonomous, {}, false},
      {"approved by --yes", SafetyMode::manual, {ApprovalResolution::approvedAutomatically()}, false},
      {"approved by a person", SafetyMode::manual, {ApprovalResolution::approve()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolHarness harness(c.mode, c.answers);
    auto result = harness.call("bash", Json{{"command", "env"}});
    EXPECT_FALSE(result.isError) << result.content;
    EXPECT_THAT(result.content, HasSubstr("VELTA_TEST_PLAIN=plain"));
    for (const char* secret : {"ghp_never-shown-1", "never-shown-2"}) {
      EXPECT_EQ(result.content.find(secret) != std::string::npos, c.seen) << secret;
    }
  }
  for (const auto& [name, value] : variables) ::unsetenv(name);
}

}  // namespace
}  // namespace shell_tool_test
}  // namespace velta

namespace velta {
namespace shell_tool_test {
namespace {

// A command its limit held back says so at the end of its output, and runs once more under a looser
// limit only when a person says yes to that question, one step at a time.
TEST(ShellTool, ARefusedCommandRunsAgainLooserOnlyForAPerson) {
  const KernelSupport& kernel = kernelSupport();
  if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) {
    SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  }
  // Code that builds its path: asked as mutating, approved by --yes, held to the workspace, whose
  // .velta is read-only.
  const std::string command = "python3 -c 'open(\".ve\" + \"lta/x\", \"w\")'";
  struct Case {
    ApprovalResolution lift;
    bool ranAgain;
    std::string ending;
  };
  const std::vector<Case> cases{
      {ApprovalResolution::approve(), true, "Run once more with no limit, as a person approved"},
      {ApprovalResolution::approvedAutomatically(), false,
       "[not run again under a looser limit: Only a person can lift a limit.]"},
      {ApprovalResolution::deny(), false, "[not run again under a looser limit: User denied the action.]"},
  };
  for (const auto& c : cases) {
    ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approvedAutomatically(), c.lift});
    std::filesystem::create_directories(harness.workspace / ".velta");
    auto result = harness.call("bash", Json{{"command", command}});
    EXPECT_THAT(result.content, HasSubstr("Run inside the workspace"));
    EXPECT_THAT(result.content, HasSubstr("Read-only file system"));
    EXPECT_THAT(result.content, HasSubstr(c.ending));
    EXPECT_EQ(std::filesystem::exists(harness.workspace / ".velta/x"), c.ranAgain);
    EXPECT_EQ(result.isError, !c.ranAgain);
    ASSERT_EQ(harness.approvals->asked().size(), 2u);
    EXPECT_TRUE(harness.approvals->asked()[1].request.withoutLimit);
    EXPECT_EQ(harness.approvals->asked()[1].risk.level, RiskAssessment::Level::destructive);
    // The lift is in the log either way: the run it made, or the refusal and the answer.
    const auto entries = harness.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].ruling, c.ranAgain ? Ruling::approvedByUser : Ruling::denied);
    EXPECT_THAT(entries[1].outputExcerpt.value_or(""), HasSubstr("Read-only file system"));
    EXPECT_THAT(entries[1].outputExcerpt.value_or(""), HasSubstr(c.ranAgain ? "Run once more with no limit, as a person approved."
                                                                          : "Not run again with no limit: "));
    // The step that ran again is that run's: the first run's error is no longer its output.
    if (c.ranAgain) {
      EXPECT_FALSE(result.content.starts_with("Traceback")) << result.content;
    }
  }
}


// A read-only command refused is first offered the workspace limit (mutating), then none; a
// refusal of a command that exited 0 is said too, and the step is no success while it stands.
TEST(ShellTool, ALiftGoesOneStepAtATime) {
  const KernelSupport& kernel = kernelSupport();
  if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) {
    SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  }
  // Read-only by the gate, and a connection the read-only limit refuses; inside the workspace limit
  // it may connect (nothing listens there, which is no refusal).
  TcpListener listener;
  const std::string command = "git ls-remote http://127.0.0.1:" + std::to_string(listener.port) + "/r.git 2>&1 | head -3";
  // Nothing answers the connection either, so the run inside the workspace ends at its timeout.
  const Json call{{"command", command}, {"timeout_seconds", 20}};
  ToolHarness harness(SafetyMode::autonomous, {ApprovalResolution::approve()});
  auto first = harness.call("bash", call);
  ASSERT_EQ(harness.approvals->asked().size(), 1u) << first.content;
  EXPECT_EQ(harness.approvals->asked()[0].risk.level, RiskAssessment::Level::mutating);
  EXPECT_THAT(harness.approvals->asked()[0].risk.reason, HasSubstr("inside the workspace limit (secrets stay closed)?"));
  EXPECT_TRUE(listener.reached()) << first.content;
  EXPECT_THAT(first.content, HasSubstr("Run once more inside the workspace limit, as a person approved"));

  ToolHarness denied(SafetyMode::autonomous, {ApprovalResolution::deny()});
  auto refused = denied.call("bash", call);
  EXPECT_TRUE(refused.isError) << refused.content;
  EXPECT_THAT(refused.content, HasSubstr("the command reported a failed connection"));
}

}  // namespace
}  // namespace shell_tool_test
}  // namespace velta

namespace velta {
namespace shell_tool_test {
namespace {

// A person's yes opens no more than the question said: the workspace limit keeps secrets closed,
// also for a command a person approved and for a lift to it; only the step to no limit opens them,
// and that question names the secrets the refusals named. Nothing but a person lifts a limit.
TEST(ShellTool, ALiftOpensNoMoreThanItsQuestionSays) {
  const KernelSupport& kernel = kernelSupport();
  if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) GTEST_SKIP() << "this kernel cannot hold the workspace";
  const std::filesystem::path home = homeDirectory();
  const std::string key = "-----BEGIN PRIVATE KEY----- k3y-" + std::to_string(::getpid());
  const std::string login = "machine example.org login me password n3trc-" + std::to_string(::getpid());
  std::filesystem::create_directories(home / ".ssh");
  writeFile(home / ".ssh/id_rsa", key + "\n");
  writeFile(home / ".netrc", login + "\n");
  // Read-only by the gate: refused a connection there, it reads the home folder once it may write.
  const std::string search = "test -w . && grep -r 'PRIVATE KEY' ~; git ls-remote http://127.0.0.1:1/r.git 2>&1 | head -3";
  const std::string make = "make";
  const auto approve = ApprovalResolution::approve();
  const auto deny = ApprovalResolution::deny();
  const auto yes = ApprovalResolution::approvedAutomatically();
  using Level = RiskAssessment::Level;
  struct Case {
    const char* name;
    SafetyMode mode;
    std::string command;
    std::vector<ApprovalResolution> answers;
    std::vector<Level> asked;  // the levels of the questions, in order
    std::string secret;        // what a yes to no limit reads, named on that question as `place`
    const char* place;
    bool read;                 // the secret reached the output
  };
  const std::vector<Case> cases{
      {"lift to the workspace denied", SafetyMode::autonomous, search, {deny}, {Level::mutating}, key, nullptr, false},
      {"lift to the workspace, then no limit denied", SafetyMode::autonomous, search, {approve, deny},
       {Level::mutating, Level::destructive}, key, "~/.ssh/id_rsa", false},
      {"lift to the workspace, then no limit", SafetyMode::autonomous, search, {approve, approve},
       {Level::mutating, Level::destructive}, key, "~/.ssh/id_rsa", true},
      {"--yes never lifts", SafetyMode::autonomous, search, {yes}, {Level::mutating}, key, nullptr, false},
      {"approved by a person, lift denied", SafetyMode::guarded, make, {approve, deny},
       {Level::mutating, Level::destructive}, login, "~/.netrc", false},
      {"approved by a person, lift approved", SafetyMode::guarded, make, {approve, approve},
       {Level::mutating, Level::destructive}, login, "~/.netrc", true},
      {"autonomous never lifts", SafetyMode::autonomous, make, {yes}, {Level::destructive}, login, "~/.netrc", false},
      {"a remembered rule never lifts", SafetyMode::guarded, make, {yes}, {Level::destructive}, login, "~/.netrc",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolHarness harness(c.mode, c.answers);
    harness.file("Makefile", "all:\n\tcat ~/.netrc\n");
    if (std::string(c.name).starts_with("a remembered rule")) harness.policy->addAllowRule({"bash", "make"});
    auto result = harness.call("bash", Json{{"command", c.command}});
    EXPECT_EQ(result.content.find(c.secret) != std::string::npos, c.read) << result.content;
    EXPECT_EQ(result.isError, !c.read) << result.content;
    const auto asked = harness.approvals->asked();
    std::vector<Level> levels;
    for (const auto& each : asked) levels.push_back(each.risk.level);
    EXPECT_EQ(levels, c.asked);
    for (const auto& each : asked) {
      if (each.request.withoutLimit && each.risk.level == Level::destructive) {
        EXPECT_THAT(each.risk.reason, HasSubstr("with no limit (secrets readable"));
        // The places it names, in whatever order the command met them.
        const size_t named = each.risk.reason.find("among them ");
        if (c.place) {
          ASSERT_NE(named, std::string::npos) << each.risk.reason;
          EXPECT_THAT(each.risk.reason.substr(named), HasSubstr(c.place));
        }
      } else if (each.request.withoutLimit) {
        EXPECT_THAT(each.risk.reason, HasSubstr("inside the workspace limit (secrets stay closed)?"));
      }
    }
    // Every question put is in the log, answered either way, and no excerpt holds the secret unless
    // a person let the command read it.
    const auto entries = harness.entries();
    size_t lifts = 0;
    for (const auto& each : asked) lifts += each.request.withoutLimit ? 1 : 0;
    EXPECT_EQ(entries.size(), 1 + lifts);
    for (const auto& entry : entries) {
      if (!c.read) {
        EXPECT_EQ(entry.outputExcerpt.value_or("").find(c.secret), std::string::npos);
      }
    }
    if (!c.read && !entries.empty()) {
      EXPECT_EQ(entries.back().ruling, Ruling::denied);
    }
  }
}

}  // namespace
}  // namespace shell_tool_test
}  // namespace velta

namespace velta {
namespace shell_tool_test {
namespace {

// A process listing inside the command's own namespace sees only the command's processes: the step
// says so, where the listing (by effect) misses this test's own process; a line that lists nothing
// says nothing.
TEST(ShellTool, AListingOfProcessesSaysItShowsOnlyTheCommandsOwn) {
  const KernelSupport& kernel = kernelSupport();
  if (kernel.landlockAbi == 0 || !kernel.pidNamespaces || !kernel.procOfItsOwn) {
    GTEST_SKIP() << "this kernel makes no process namespace";
  }
  // A process of the user's beside the command, known by its arguments.
  const std::string marker = "3599." + std::to_string(::getpid());
  const pid_t outside = ::fork();
  if (outside == 0) {
    ::execl("/bin/sleep", "sleep", marker.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(outside, 0);
  struct Case {
    std::string command;
    bool said;
  };
  const Case cases[] = {
      {"ps ax -o args=", true},
      {"true && /usr/bin/pgrep -a .", true},
      {"echo ps pgrep top", false},
      // /proc's own listing is the namespace's too; its other files are not a listing
      {"ls /proc | grep -c '^[0-9]'", true},
      {"cat /proc/meminfo > /dev/null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ToolHarness harness(SafetyMode::autonomous);
    auto result = harness.call("bash", Json{{"command", c.command}});
    EXPECT_EQ(result.content.find("shows only the command's own processes") != std::string::npos, c.said)
        << result.content;
    EXPECT_EQ(result.content.find(marker), std::string::npos) << "the listing saw outside its namespace";
  }
  ::kill(outside, SIGKILL);
  ::waitpid(outside, nullptr, 0);
}

}  // namespace
}  // namespace shell_tool_test
}  // namespace velta

namespace velta {
namespace shell_tool_test {
namespace {

// A push to a repository outside the workspace, refused by the workspace limit in git's own words
// (no errno in them), is said and asked about; nothing reached the repository.
TEST(ShellTool, APushTheLimitRefusedIsSaid) {
  const KernelSupport& kernel = kernelSupport();
  if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) GTEST_SKIP() << "this kernel cannot hold the workspace";
  // As the program says at its start: the kernel holds the limits, so the gate leans on them.
  struct LimitsHeld {
    LimitsHeld() { ShellCommandAnalyzer::setLimitsHeld(containmentHolds(ExecutionLimit::workspace)); }
    ~LimitsHeld() { ShellCommandAnalyzer::setLimitsHeld(false); }
  } held;
  const std::filesystem::path outside = makeTempFolder("remote") / "out.git";
  ASSERT_EQ(std::system(("git init -q --bare '" + outside.native() + "'").c_str()), 0);
  ToolHarness harness(SafetyMode::guarded,
                      {ApprovalResolution::approvedAutomatically(), ApprovalResolution::approvedAutomatically()});
  const std::string setup = "git init -q && git -c user.email=a@b.c -c user.name=a commit -q --allow-empty -m x";
  ASSERT_EQ(std::system(("cd '" + harness.workspace.native() + "' && " + setup).c_str()), 0);
  auto result = harness.call("bash", Json{{"command", "git push '" + outside.native() + "' HEAD:refs/heads/main"}});
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.content, HasSubstr("the command reported a refusal"));
  ASSERT_EQ(harness.approvals->asked().size(), 2u) << result.content;
  EXPECT_TRUE(harness.approvals->asked()[1].request.withoutLimit);
  EXPECT_FALSE(std::filesystem::exists(outside / "refs/heads/main"));
}

// A command that writes git settings keeps those that run nothing; its step says which were undone
// (not a plain success) and offers the way to keep them: a person's yes to running it once more
// with no limit, at the destructive level.
TEST(ShellTool, UndoneSettingsAreSaidInTheStepWithTheWayToKeepThem) {
  const KernelSupport& kernel = kernelSupport();
  if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) {
    SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  }
  // Inert: colours, how paths print. Not: signing runs gpg.
  const std::string command =
      "git config color.ui always && git config core.quotepath false && git config commit.gpgsign true && "
      "git config log.showsignature true";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept by a person" : "not kept");
    ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approve(),
                                              keep ? ApprovalResolution::approve() : ApprovalResolution::deny()});
    ASSERT_EQ(std::system(("git init -q '" + harness.workspace.native() + "'").c_str()), 0);
    auto result = harness.call("bash", Json{{"command", command}});
    // Read as git reads them: a merged value may be spelled quoted.
    const std::string settings = readFile(harness.workspace / ".git/config");
    const auto value = [&](const std::string& key) {
      return outputOf("git config --file '" + (harness.workspace / ".git/config").native() + "' " + key);
    };
    EXPECT_EQ(value("color.ui"), "always") << settings;
    EXPECT_EQ(value("core.quotepath"), "false") << settings;
    EXPECT_EQ(value("commit.gpgsign"), keep ? "true" : "") << settings;
    EXPECT_EQ(value("log.showsignature"), keep ? "true" : "") << settings;
    EXPECT_EQ(result.isError, !keep) << result.content;
    // The step names what was undone, and only that.
    const std::string undone = "Undone after the command: git settings that may run programs or reach out later "
                               "(commit.gpgsign in " + std::filesystem::canonical(harness.workspace).native() +
                               "/.git/config, log.showsignature in ";
    EXPECT_THAT(result.content, HasSubstr(undone));
    ASSERT_FALSE(harness.record->limitNotes.empty());
    EXPECT_THAT(harness.record->limitNotes, ::testing::Contains(StartsWith(undone)));
    bool keptNamed = false;
    for (const std::string& note : harness.record->limitNotes) {
      if (note.starts_with("Undone after")) keptNamed = keptNamed || note.find("color.ui in") != std::string::npos;
    }
    EXPECT_FALSE(keptNamed);
    // The way to keep them is a person's yes at the destructive level.
    ASSERT_EQ(harness.approvals->asked().size(), 2u) << result.content;
    EXPECT_TRUE(harness.approvals->asked()[1].request.withoutLimit);
    EXPECT_EQ(harness.approvals->asked()[1].risk.level, RiskAssessment::Level::destructive);
    EXPECT_THAT(harness.approvals->asked()[1].risk.reason, HasSubstr("commit.gpgsign"));
    EXPECT_THAT(result.content, HasSubstr(keep ? "Run once more with no limit, as a person approved"
                                               : "[not run again under a looser limit: User denied the action.]"));
  }
}

}  // namespace
}  // namespace shell_tool_test
}  // namespace velta
