// Child processes through the execution service, against the real /bin/bash.
#include "exec/execution_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "exec/child_environment.h"
#include "platform/process_signal.h"
#include "model/provider_id.h"
#include "platform/process_signal.h"
#include "support/process_watch.h"
#include "support/test_support.h"
#include "tools/chunk_printing.h"

namespace velta {
namespace execution_service_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using velta::testing::makeTempFolder;
using velta::testing::processGoneWithin;
using velta::testing::waitForFile;

// Pairs the final result with the chunks handed to the callback, so a test can check captured and
// streamed text separately. Assertions on lines() hold however the output was cut into chunks.
struct ProcessRun {
  ExecutionResult result;
  std::vector<ToolOutputChunk> chunks;  // as they came
  std::vector<ToolOutputChunk> lines() const { return linesOf(chunks); }
};

ExecutionConfiguration quick() {
  ExecutionConfiguration configuration;
  configuration.defaultTimeout = 20;
  configuration.killGracePeriod = 1;
  return configuration;
}

ProcessRun bash(ExecutionService& service, const std::string& command, std::optional<double> timeout,
                const std::filesystem::path& cwd) {
  ProcessRun run;
  std::mutex mutex;
  // The call returns only once the result is ready, so the callback may hold references to these
  // locals. The lock keeps push_back whole should the callback be entered from more than one
  // thread.
  run.result = service.runProcess("/bin/bash", {"-c", command}, cwd, timeout, [&](const ToolOutputChunk& chunk) {
    std::lock_guard lock(mutex);
    run.chunks.push_back(chunk);
  });
  return run;
}

// Default arguments are evaluated afresh on each call, so a call that names no folder makes its
// own temporary one. The service lives for this one run.
ProcessRun bash(const std::string& command, std::optional<double> timeout = std::nullopt,
                const std::filesystem::path& cwd = makeTempFolder("exec"),
                const ExecutionConfiguration& configuration = quick()) {
  ExecutionService service(configuration);
  return bash(service, command, timeout, cwd);
}

// Gone, or a zombie waiting for a parent that is not us.
pid_t readPid(const std::filesystem::path& file) {
  // Zero means that no pid could be read: the file did not appear in time, or it held no number.
  // Callers check for a positive value before they use the pid, since kill(2) takes 0 as the
  // caller's own process group.
  if (!waitForFile(file, std::chrono::seconds(5))) return 0;
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(ExecutionService, StreamsLinesAndCapturesBothStreams) {
  // The b has no line feed, so it becomes a line only when its stream ends. That gives a, oops, b,
  // although printf wrote both letters before oops.
  ProcessRun run = bash("printf 'a\\nb'; echo oops >&2; exit 3");
  EXPECT_EQ(run.result.termination, ExecutionTermination::exited(3));
  EXPECT_EQ(run.result.exitCode, 3);
  EXPECT_EQ(run.result.stdout_, "a\nb");
  EXPECT_EQ(run.result.stderr_, "oops\n");
  EXPECT_THAT(run.result.combinedOutput, HasSubstr("a\nb"));
  EXPECT_THAT(run.result.combinedOutput, HasSubstr("oops\n"));
  EXPECT_FALSE(run.result.wasTruncated);
  EXPECT_EQ(run.lines(), (std::vector<ToolOutputChunk>{ToolOutputChunk::ofStdout("a"),
                                                      ToolOutputChunk::ofStderr("oops"),
                                                      ToolOutputChunk::ofStdout("b")}));
}

TEST(ExecutionService, CharacterSplitBetweenWritesArrivesWhole) {
  // The bytes C3 A9 are one UTF-8 character, and the sleep makes them arrive in separate reads, so
  // the first must be held until the second comes. FF can never occur in UTF-8 and turns into
  // U+FFFD, the bytes EF BF BD.
  ProcessRun run = bash("printf 'caf\\xc3'; sleep 0.2; printf '\\xa9 \\xff\\r\\n'");
  EXPECT_EQ(run.result.stdout_, "caf\xC3\xA9 \xEF\xBF\xBD\r\n");
  // The captured text keeps the carriage return and line feed; the streamed line carries neither.
  EXPECT_EQ(run.lines(), std::vector<ToolOutputChunk>{ToolOutputChunk::ofStdout("caf\xC3\xA9 \xEF\xBF\xBD")});
}

TEST(ExecutionService, ChildGetsItsFolderMarkerAndNoKeysOrInput) {
  auto cwd = makeTempFolder("env");
  // The second constructor argument supplies the parent environment, so the result does not hang
  // on the machine's own variables. PWD and VELTA_AGENT start with wrong values to show that the
  // service overrides what it inherits.
  ExecutionService service(quick(), [] {
    return std::vector<std::string>{"PATH=/usr/bin:/bin", "KEEP=yes", "PWD=/elsewhere", "VELTA_AGENT=0",
                                    "OPENAI_API_KEY=sk-one", "ANTHROPIC_API_KEY=sk-two",
                                    "VELTA_CUSTOM_API_KEY=sk-three"};
  });
  // grep -c prints 0 when no key got through. cat ends at once only if standard input is already
  // at its end; with an open input it would block and read-done would be missing.
  ProcessRun run = bash(service, "echo \"$VELTA_AGENT|$PWD|$KEEP\"; env | grep -c sk- ; cat; echo read-done", {},
                        cwd);
  EXPECT_EQ(run.result.stdout_, "1|" + cwd.string() + "|yes\n0\nread-done\n");
}

TEST(ExecutionService, ChildEnvironmentDropsEveryProviderKey) {
  std::vector<std::string> parent{"HOME=/h", "PWD=/old"};
  // Taking the names from the provider list means that a key added there is covered without a
  // change here.
  for (auto name : allAPIKeyEnvironmentVariables()) parent.push_back(std::string(name) + "=secret");
  EXPECT_EQ(childEnvironment(parent, "/work/here"),
            (std::vector<std::string>{"HOME=/h", "PWD=/work/here", "VELTA_AGENT=1"}));
}

// The names a secret is kept under, and names that only look like them.
TEST(ExecutionService, SecretShapedVariablesReachOnlyAPersonApprovedChild) {
  // The list mixes lower case, names with no separator such as PGPASSWORD, and secret words in the
  // middle of a name such as OP_SESSION_my, so matching whole upper-case words would not be
  // enough.
  const std::vector<std::string> secret{
      "GITHUB_TOKEN", "GH_TOKEN", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AZURE_CLIENT_SECRET",
      "PGPASSWORD", "MYSQL_PWD", "DB_PASS", "DOCKER_PASSWORD", "TWINE_PASSWORD", "SSHPASS", "GPG_PASSPHRASE",
      "STRIPE_KEY", "DJANGO_SECRET_KEY", "SECRETS_FILE", "GOOGLE_APPLICATION_CREDENTIALS", "NPM_CONFIG__AUTH",
      "npm_config_//registry.npmjs.org/:_authToken", "REDISCLI_AUTH", "RABBITMQ_ERLANG_COOKIE", "BW_SESSION",
      "OP_SESSION_my", "HF_TOKEN", "CI_JOB_TOKEN", "vault_token", "SENDGRID_APIKEY", "AWS_ACCESS_KEY_ID"};
  // These share fragments with the secrets: KEYBOARD_LAYOUT contains KEY, TOKENIZERS_PARALLELISM
  // contains TOKEN, OLDPWD ends in PWD. A bare substring test would take them from the child and
  // fail here.
  const std::vector<std::string> plain{
      "HOME", "PATH", "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "GPG_TTY", "XAUTHORITY", "XDG_SESSION_TYPE",
      "XDG_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "DESKTOP_SESSION", "OLDPWD", "SSH_ASKPASS", "GIT_ASKPASS",
      "TOKENIZERS_PARALLELISM", "KEYBOARD_LAYOUT", "GNOME_KEYRING_CONTROL", "PASSENGER_ENV", "KEYTIMEOUT"};
  std::vector<std::string> parent;
  for (const auto& name : secret) parent.push_back(name + "=s");
  for (const auto& name : plain) parent.push_back(name + "=p");
  const auto unapproved = childEnvironment(parent, "/w");
  // The third argument stands for a person's approval. With it each secret must be passed on
  // exactly once, neither dropped nor doubled.
  const auto approved = childEnvironment(parent, "/w", true);
  for (const auto& name : secret) {
    EXPECT_EQ(std::count(unapproved.begin(), unapproved.end(), name + "=s"), 0) << name;
    EXPECT_EQ(std::count(approved.begin(), approved.end(), name + "=s"), 1) << name;
  }
  for (const auto& name : plain) {
    EXPECT_EQ(std::count(unapproved.begin(), unapproved.end(), name + "=p"), 1) << name;
  }
}

TEST(ExecutionService, CapsCapturesButStreamsEveryLine) {
  // 25,000 lines of ten characters each.
  ProcessRun run = bash("yes aaaaaaaaa | head -c 250000");
  // A pipeline's status in bash is that of its last command, here head, so the way yes ends when
  // its pipe closes does not show.
  EXPECT_EQ(run.result.termination, ExecutionTermination::exited(0));
  // The command writes 250,000 bytes and the capture stops at 200,000. The limit applies to the
  // capture alone: the callback still gets all 25,000 lines.
  EXPECT_EQ(run.result.stdout_.size(), 200000u);
  EXPECT_TRUE(run.result.wasTruncated);
  // The note is added to the combined output only; stdout_ stays pure process output.
  EXPECT_EQ(run.result.combinedOutput, run.result.stdout_ + OutputCollector::truncationNote(200000));
  std::vector<ToolOutputChunk> lines = run.lines();
  EXPECT_EQ(lines.size(), 25000u);
  EXPECT_EQ(lines.back(), ToolOutputChunk::ofStdout("aaaaaaaaa"));
}

TEST(ExecutionService, AFloodComesInBatchesWithEveryLineInOrder) {
  ProcessRun run = bash("seq 1 100000; echo done >&2");
  std::vector<ToolOutputChunk> expected;
  for (int i = 1; i <= 100000; ++i) expected.push_back(ToolOutputChunk::ofStdout(std::to_string(i)));
  expected.push_back(ToolOutputChunk::ofStderr("done"));
  EXPECT_EQ(run.lines(), expected);
  // Fewer than 10,000 chunks for 100,001 lines means that a chunk carries more than ten lines on
  // average.
  EXPECT_LT(run.chunks.size(), 10000u) << "one chunk per line or so: no batching";
}

TEST(ExecutionService, ATrickleGoesOutWithoutWaitingForTheEnd) {
  // The command waits for a file that the callback makes on seeing its first line: a line held
  // back until the end would leave it waiting until its timeout.
  auto cwd = makeTempFolder("trickle");
  ProcessRun run;
  run.result = ExecutionService(quick()).runProcess(
      "/bin/bash", {"-c", "echo first; while [ ! -e go ]; do sleep 0.01; done; echo second"}, cwd, {},
      [&](const ToolOutputChunk& chunk) {
        run.chunks.push_back(chunk);
        // The temporary stream closes at the end of this statement. Later chunks merely write the
        // file again, which is harmless as the shell tests only that it exists.
        std::ofstream(cwd / "go") << "go";
      });
  EXPECT_EQ(run.result.termination, ExecutionTermination::exited(0));
  EXPECT_EQ(run.lines(), (std::vector<ToolOutputChunk>{ToolOutputChunk::ofStdout("first"),
                                                       ToolOutputChunk::ofStdout("second")}));
}

// Each stream keeps its own order however fast the two alternate; a stream that closes early
// leaves the other going.
TEST(ExecutionService, InterleavedAndEarlyClosedStreamsKeepTheirLines) {
  // exec 1>&- closes the shell's standard output while standard error stays open, and the sleep
  // leaves time for that end to be noticed before late is written.
  ProcessRun run = bash("for i in $(seq 1 20000); do echo o$i; echo e$i >&2; done; exec 1>&-; sleep 0.2; echo late >&2");
  EXPECT_EQ(run.result.termination, ExecutionTermination::exited(0));
  std::vector<std::string> out, err;
  for (const auto& line : run.lines()) (line.kind == ToolOutputChunk::Kind::stdout_ ? out : err).push_back(line.text);
  // The sizes are asserted first because the loop below indexes err by the length of out. The
  // extra error line is late.
  ASSERT_EQ(out.size(), 20000u);
  ASSERT_EQ(err.size(), 20001u);
  for (size_t i = 0; i < out.size(); ++i) {
    // Appended, not "o" + …: g++ 12 at -O3 warns falsely (-Wrestrict) on that form here.
    ASSERT_EQ(out[i], std::string("o").append(std::to_string(i + 1)));
    ASSERT_EQ(err[i], std::string("e").append(std::to_string(i + 1)));
  }
  EXPECT_EQ(err.back(), "late");
}

TEST(ExecutionService, OutputWithoutLineFeedsStaysBounded) {
  ProcessRun run = bash("head -c 3000000 /dev/zero | tr '\\0' a");
  size_t streamed = 0;
  for (const auto& chunk : run.chunks) {
    // With no line feed no line ever completes, so unfinished text must be passed on in pieces. At
    // 265,536 bytes at most, 3,000,000 bytes need at least twelve chunks.
    EXPECT_LE(chunk.text.size(), 200000u + 65536u);
    streamed += chunk.text.size();
  }
  // An exact sum shows that the cutting neither loses nor repeats a byte, nor adds a line feed.
  EXPECT_EQ(streamed, 3000000u);
  EXPECT_EQ(run.result.stdout_.size(), 200000u);
}

// The timeouts leave a loaded machine time to start the group before it is ended.
TEST(ExecutionService, TimeoutEndsTheWholeProcessGroup) {
  auto cwd = makeTempFolder("group");
  auto pidFile = cwd / "grandchild.pid";
  // The subshell reads its own pid from /proc because $$ would give the outer shell's, and exec
  // keeps that pid for sleep. The mv makes the pid file appear already complete, so no reader
  // finds it half written.
  ProcessRun run = bash("(read -r p _ < /proc/self/stat; echo $p > grandchild.pid.tmp; mv grandchild.pid.tmp grandchild.pid; exec sleep 100) & while [ ! -e grandchild.pid ]; do sleep 0.05; done; echo waiting; wait", 3.0, cwd);
  EXPECT_EQ(run.result.termination, ExecutionTermination::timedOut());
  // For a process ended by a signal, exitCode holds the signal number. SIGTERM here shows that the
  // shell ended on the first signal.
  EXPECT_EQ(run.result.exitCode, SIGTERM);
  EXPECT_EQ(run.result.stdout_, "waiting\n");
  EXPECT_LT(run.result.duration, 10);
  pid_t grandchild = readPid(pidFile);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(processGoneWithin(grandchild, std::chrono::seconds(5)));
}

// The program running a command is killed outright (kill -9, a crash): it cannot stop the
// command, which must not go on without it.
TEST(ExecutionService, ACommandEndsWithTheProgramThatRunsIt) {
  auto cwd = makeTempFolder("orphan");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The forked copy plays the program that runs the command. Its timeout of 60 seconds outlasts
    // the waits below, so a timeout cannot be what ends the command.
    ExecutionService service(quick());
    service.runProcess("/bin/bash", {"-c", "read -r p _ < /proc/self/stat; echo $p > command.pid; exec sleep 100"}, cwd, 60.0,
                       [](const ToolOutputChunk&) {});
    ::_exit(0);
  }
  const pid_t command = readPid(cwd / "command.pid");
  // SIGKILL cannot be caught, so no cleanup code in the program gets to run. The pid is read
  // first, which shows that the command had started.
  ASSERT_TRUE(signalProcess(program, SIGKILL));
  int status = 0;
  waitForProcess(program, &status, 0);
  ASSERT_GT(command, 1);
  EXPECT_TRUE(processGoneWithin(command, std::chrono::seconds(5)));
  // Tidies up when the expectation above failed, so that a stray sleep does not outlive the test.
  if (!processGoneWithin(command, std::chrono::seconds(0))) signalProcess(command, SIGKILL);
}

TEST(ExecutionService, KillFollowsForAGroupThatIgnoresTerm) {
  auto cwd = makeTempFolder("stubborn");
  // An ignored signal stays ignored across fork and exec, so the subshell and its sleep disregard
  // TERM as the shell does. TERM comes at 3 seconds, and KILL must follow after the grace period
  // of one second.
  ProcessRun run = bash("trap '' TERM; (read -r p _ < /proc/self/stat; echo $p > sleeper.pid.tmp; mv sleeper.pid.tmp sleeper.pid; exec sleep 100) & while [ ! -e sleeper.pid ]; do sleep 0.05; done; wait", 3.0, cwd);
  EXPECT_EQ(run.result.termination, ExecutionTermination::timedOut());
  EXPECT_EQ(run.result.exitCode, SIGKILL);
  pid_t sleeper = readPid(cwd / "sleeper.pid");
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(processGoneWithin(sleeper, std::chrono::seconds(5)));
}

TEST(ExecutionService, TimeoutOfZeroOrTheDefaultStopsTheProcess) {
  ExecutionConfiguration oneSecond = quick();
  oneSecond.defaultTimeout = 1;
  // Zero, negative and NaN timeouts must still stop the process, and no timeout means the default,
  // here one second. The bound of 8 seconds stays below the sleep of 10.
  for (std::optional<double> timeout : {std::optional<double>(0.0), std::optional<double>(-5.0),
                                        std::optional<double>(std::nan("")), std::optional<double>()}) {
    ProcessRun run = bash("sleep 10", timeout, makeTempFolder("zero"), oneSecond);
    EXPECT_EQ(run.result.termination, ExecutionTermination::timedOut());
    EXPECT_LT(run.result.duration, 8);
  }
}

TEST(ExecutionService, CancellationMidOutputKeepsWhatCameSoFar) {
  ExecutionService service(quick());
  std::stop_source stop;
  std::vector<ToolOutputChunk> chunks;
  ExecutionResult result = service.runProcess(
      "/bin/bash", {"-c", "echo started; sleep 100; echo never"}, makeTempFolder("cancel"), {},
      [&](const ToolOutputChunk& chunk) {
        chunks.push_back(chunk);
        // The stop is requested from inside the callback, while runProcess is still at work, so
        // the service must accept it there without blocking. The 10-second bound lies below the
        // default timeout of 20.
        stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(result.termination, ExecutionTermination::cancelled());
  EXPECT_EQ(result.stdout_, "started\n");
  EXPECT_EQ(linesOf(chunks), std::vector<ToolOutputChunk>{ToolOutputChunk::ofStdout("started")});
  EXPECT_LT(result.duration, 10);
}

TEST(ExecutionService, AlreadyCancelledStartsNothing) {
  auto cwd = makeTempFolder("precancelled");
  std::stop_source stop;
  stop.request_stop();
  bool called = false;
  ExecutionResult result = ExecutionService(quick()).runProcess(
      "/bin/bash", {"-c", "touch ran"}, cwd, {}, [&](const ToolOutputChunk&) { called = true; }, stop.get_token());
  EXPECT_EQ(result.termination, ExecutionTermination::cancelled());
  // No process ran, so there is no exit code at all rather than a zero, which would read as
  // success.
  EXPECT_EQ(result.exitCode, std::nullopt);
  EXPECT_EQ(result.combinedOutput, "");
  EXPECT_EQ(result.duration, 0);
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran"));
}

TEST(ExecutionService, LaunchFailuresThrowWithTheirReason) {
  auto cwd = makeTempFolder("launch");
  // Each case must throw instead of returning a result. In the last one bash exists and only the
  // folder is missing, so the message has to name the folder; the system's error text alone would
  // seem to be about bash.
  struct Case {
    const char* name;
    std::string path;
    std::filesystem::path cwd;
    std::string message;
  } cases[] = {
      {"missing executable", "/no/such/tool", cwd, "Could not launch /no/such/tool: No such file or directory"},
      {"folder as executable", cwd.string(), cwd, "Could not launch " + cwd.string() + ": Permission denied"},
      {"missing working folder", "/bin/bash", cwd / "gone",
       "Could not launch /bin/bash: cannot enter the working folder " + (cwd / "gone").string() +
           ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    try {
      ExecutionService(quick()).runProcess(c.path, {}, c.cwd, {}, [&](const ToolOutputChunk&) { called = true; });
      ADD_FAILURE() << "no error";
    } catch (const ExecutionLaunchError& error) {
      EXPECT_EQ(error.reason(), c.message);
    }
    EXPECT_FALSE(called);
  }
}

TEST(ExecutionService, BackgroundJobHoldingThePipesDelaysTheResultAtMostTheDrainWait) {
  auto cwd = makeTempFolder("background");
  // The background sleep inherits the output pipes, so they stay open for 30 seconds after bash
  // exits. Waiting for their end would break the 10-second bound; the result must follow the
  // shell's exit after a limited wait.
  ProcessRun run = bash("(read -r p _ < /proc/self/stat; echo $p > job.pid.tmp; mv job.pid.tmp job.pid; exec sleep 30) & while [ ! -e job.pid ]; do sleep 0.05; done; echo done", {}, cwd);
  EXPECT_EQ(run.result.termination, ExecutionTermination::exited(0));
  EXPECT_EQ(run.result.stdout_, "done\n");
  EXPECT_LT(run.result.duration, 10);
  pid_t job = readPid(cwd / "job.pid");
  ASSERT_GT(job, 0);
  // The job outlives a normal exit of its shell, so the test ends it itself.
  signalProcess(job, SIGKILL);
}

TEST(ExecutionService, ProcessesOfOneServiceRunSideBySide) {
  ExecutionService service(quick());
  auto cwd = makeTempFolder("parallel");
  // Each waits for the other's file, so both end well only when they run at once.
  auto waitFor = [](const char* mine, const char* theirs) {
    // A hundred tries of 0.1 seconds give about ten seconds, below the default timeout of 20, so
    // runs made one after the other show up as exit 1 and not as a timeout.
    return std::string("touch ") + mine + "; for i in $(seq 100); do [ -e " + theirs +
           " ] && exit 0; sleep 0.1; done; exit 1";
  };
  ProcessRun second;
  std::thread other([&] { second = bash(service, waitFor("b", "a"), {}, cwd); });
  ProcessRun first = bash(service, waitFor("a", "b"), {}, cwd);
  // The join comes before second is read and before the locals that the thread refers to go out of
  // scope.
  other.join();
  EXPECT_EQ(first.result.termination, ExecutionTermination::exited(0));
  EXPECT_EQ(second.result.termination, ExecutionTermination::exited(0));
}

}  // namespace
}  // namespace execution_service_test
}  // namespace velta
