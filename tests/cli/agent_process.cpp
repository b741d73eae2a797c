/*
 * Starts the program under test as a child process, collects its output through files, and waits
 * for it with a bounded time. runAgent is the one-call path: startAgent spawns, waitForExit reaps,
 * and then the output files are read. The wait functions share a guard on the pid, so the -1 left
 * by a failed start can be passed on without reaching a wait or a signal. A child is reaped by the
 * wait, so its pid should not be used again afterwards.
 */
#include "cli/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process_signal.h"

#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta::testing {

using namespace std::chrono_literals;

AgentSandbox::AgentSandbox(std::vector<std::string> extra) : home(makeTempFolder("home")) {
  environment = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(), "TMPDIR=" + home.string(),
                 "PATH=/usr/bin:/bin"};
  // Extras are appended, not merged: a name already set above stays in the list as a second entry.
  environment.insert(environment.end(), extra.begin(), extra.end());
}

Finished runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::filesystem::path& program) {
  AgentProcess process = startAgent(makeTempFolder("run"), arguments, environment, -1, program);
  // The reason for a failed start travels in err, so a test that prints err shows it without a
  // separate check.
  if (!process.started()) return {.exitCode = -1, .out = {}, .err = process.problem};
  Finished finished;
  finished.exitCode = waitForExit(process.pid, std::chrono::seconds(60));
  // Read after the wait, when the child can write no more; reading earlier could give part of the
  // output.
  finished.out = process.out();
  finished.err = process.err();
  return finished;
}

std::string AgentProcess::out() const { return readFile(outFile); }
std::string AgentProcess::err() const { return readFile(errFile); }

AgentProcess startAgent(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, int stdoutFd,
                        const std::filesystem::path& program) {
  AgentProcess started{-1, folder / "stdout", folder / "stderr"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added. The change of folder comes after the opens so that a
  // relative `folder` still resolves from the caller's directory.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // posix_spawn takes arrays of non-const char pointers ending in null. These copies own the
  // characters, so neither vector of strings may change once the pointers are taken.
  std::vector<std::string> env = environment;
  std::vector<char*> argvPointers, envPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  for (auto& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);
  // As a shell starts it: default signal handling and nothing blocked, whatever this test process
  // set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the signal sets stored above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int failed = posix_spawn(&started.pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                                 envPointers.data());
  // posix_spawn returns the error number instead of setting errno. The pid is reset because its
  // value is unspecified after a failure.
  if (failed != 0) {
    started.pid = -1;
    started.problem = "cannot start " + program.string() + ": " + std::strerror(failed);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

namespace {

// Whether the process ended within `limit`; `status` then holds how.
bool endsWithin(pid_t pid, std::chrono::seconds limit, int& status, struct rusage& usage) {
  // With WNOHANG a result of 0 means the child is still running, so anything else ends the
  // polling.
  return waitUntil([&] { return waitForProcess(pid, &status, WNOHANG, &usage) != 0; }, limit);
}

}  // namespace

AgentExit waitForExitAndUsage(pid_t pid, std::chrono::seconds limit) {
  if (!isSignallablePid(pid)) return {};
  int status = 0;
  struct rusage usage {};
  // An exit with code 3 gives 3, while a death by signal has no exit code and gives -1.
  if (endsWithin(pid, limit, status, usage)) return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
  signalProcess(pid, SIGTERM);
  if (!endsWithin(pid, 10s, status, usage)) {
    signalProcess(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it also reaps the child and fills in its
    // usage.
    waitForProcess(pid, &status, 0, &usage);
  }
  // Even a program that answers SIGTERM by exiting with 0 counts as -1, because it overran its
  // limit.
  return {-1, usage.ru_maxrss};
}

int waitForExit(pid_t pid, std::chrono::seconds limit) { return waitForExitAndUsage(pid, limit).code; }

bool groupEnds(pid_t group, std::chrono::seconds limit) {
  if (!isSignallablePid(group)) return false;  // no group of ours: nothing to wait for
  // Signal 0 delivers nothing and only probes. ESRCH means the group is empty; another error, such
  // as EPERM, keeps the wait going.
  return waitUntil([group] { return !signalProcessGroup(group, 0) && errno == ESRCH; }, limit);
}

std::filesystem::path appProgram() {
  return std::filesystem::path(VELTA_AGENT_BINARY).parent_path() / "velta-agent-app";
}

std::string appMissing() {
  if (::access(appProgram().c_str(), X_OK) == 0) return {};
  return "velta-agent-app is missing beside velta-agent (" + appProgram().string() +
         "): this test needs the windowed app; build it with `make build`";
}

std::filesystem::path headerWorkspace(const std::string& out) {
  const std::string label = "\n  workspace: ";
  size_t at = out.find(label);
  if (at == std::string::npos) return {};
  size_t end = out.find('\n', at + label.size());
  // For "T\n  workspace: /w\n" the label is found at 1 and is 14 long, so the value starts at 15,
  // ends at 17 and is "/w". With no closing newline, end is npos and substr stops at the end of
  // the text.
  return out.substr(at + label.size(), end - at - label.size());
}

}  // namespace velta::testing
