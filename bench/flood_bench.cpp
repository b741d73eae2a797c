// A command that floods its output through a whole run of the built program (`velta-agent
// --run-mock`, its scripted command set by VELTA_MOCK_BASH): 50 MB in 64-byte lines rendered to
// /dev/null and to a pseudo-terminal, against the same command with its output sent to /dev/null
// (alone, and inside a run); and how long Ctrl-C takes to end a run in the middle of a flood.
// Times are wall-clock; peak memory is the program's own (its children excluded).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_signal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 63 characters and the line feed; 50 MB of them.
const std::string kFlood = "yes 'line of flooding command output, sixty-four bytes with its LF' | head -c 50000000";

// A throw-away home for every run, so nothing touches the user's files; removed at exit.
struct Sandbox {
  fs::path folder;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "velta-flood-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const fs::path& sandbox() {
  static const Sandbox made;
  return made.folder;
}

struct Child {
  pid_t pid = -1;
  fs::path workspace;
};

// Starts the program on `command` with its standard output on `outputFd`.
Child startRun(const std::string& command, int outputFd) {
  static int runs = 0;
  Child child;
  child.workspace = sandbox() / ("ws" + std::to_string(++runs));
  std::vector<std::string> environment{"HOME=" + sandbox().string(), "XDG_DATA_HOME=" + (sandbox() / "data").string(),
                                       "TMPDIR=" + sandbox().string(), "PATH=/usr/bin:/bin",
                                       "VELTA_MOCK_BASH=" + command};
  std::vector<std::string> arguments{VELTA_AGENT_BINARY, "--run-mock", "--workspace", child.workspace.string()};
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&child.pid, VELTA_AGENT_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

struct Ended {
  int code = -1;
  double peakMB = 0;
};

Ended waitFor(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  pid_t reaped;
  while ((reaped = velta::waitForProcess(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) return {-1, 0};  // never started
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, double(usage.ru_maxrss) / 1024.0};
}

// Each whole run is one iteration; seven of them give the median.
void wholeRuns(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
}

struct DevNull {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~DevNull() { ::close(fd); }
};

// One whole run per iteration, its output to /dev/null.
void runToDevNull(benchmark::State& state, const std::string& command) {
  DevNull devNull;
  double peak = 0;
  for (auto _ : state) {
    Child child = startRun(command, devNull.fd);
    Ended ended = waitFor(child.pid);
    if (ended.code != 0) state.SkipWithError("the run did not complete");
    peak = std::max(peak, ended.peakMB);
  }
  state.counters["peak_rss_MB"] = peak;
}

// The reference: the command alone, its output sent to /dev/null.
void BM_CommandAloneToDevNull(benchmark::State& state) {
  for (auto _ : state) {
    int status = std::system(("/bin/bash -c \"" + kFlood + "\" > /dev/null").c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_CommandAloneToDevNull)->Apply(wholeRuns)->UseRealTime();

// A whole run whose command sends its output to /dev/null itself: the run's own cost.
void BM_RunWithOutputDiscarded(benchmark::State& state) { runToDevNull(state, kFlood + " > /dev/null"); }
BENCHMARK(BM_RunWithOutputDiscarded)->Apply(wholeRuns)->UseRealTime();

// The flood through the run, rendered to /dev/null.
void BM_RunRenderingFloodToDevNull(benchmark::State& state) { runToDevNull(state, kFlood); }
BENCHMARK(BM_RunRenderingFloodToDevNull)->Apply(wholeRuns)->UseRealTime();

// A pseudo-terminal whose other end is read, and thrown away, as fast as it comes.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      // Ends with EIO once no one holds the terminal side any more.
      while (::read(master_, buffer.data(), buffer.size()) > 0 || errno == EINTR) {
      }
    });
  }
  ~Pty() {
    closeTerminal();
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }
  bool valid() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }
  // Once the writers have their own copies.
  void closeTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::thread reader_;
};

// The reference on a terminal: the command alone writing to the pseudo-terminal.
void BM_CommandAloneToPty(benchmark::State& state) {
  for (auto _ : state) {
    Pty pty;
    if (!pty.valid()) {
      state.SkipWithError("no pseudo-terminal");
      break;
    }
    pid_t pid = -1;
    std::string command = kFlood;
    char bash[] = "/bin/bash";
    char dashC[] = "-c";
    char* argv[] = {bash, dashC, command.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pty.terminal(), 1);
    posix_spawn(&pid, bash, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    pty.closeTerminal();
    waitFor(pid);
  }
}
BENCHMARK(BM_CommandAloneToPty)->Apply(wholeRuns)->UseRealTime();

// The flood through the run, rendered to the pseudo-terminal.
void BM_RunRenderingFloodToPty(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) {
    Pty pty;
    if (!pty.valid()) {
      state.SkipWithError("no pseudo-terminal");
      break;
    }
    Child child = startRun(kFlood, pty.terminal());
    pty.closeTerminal();
    Ended ended = waitFor(child.pid);
    if (ended.code != 0) state.SkipWithError("the run did not complete");
    peak = std::max(peak, ended.peakMB);
  }
  state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_RunRenderingFloodToPty)->Apply(wholeRuns)->UseRealTime();

// A group no child of ours can lead counts as gone: it is never probed.
bool groupGone(pid_t group) {
  return !velta::isSignallablePid(group) || (!velta::signalProcessGroup(group, 0) && errno == ESRCH);
}

// From SIGINT in the middle of an endless flood until the program has exited and the command's
// process group is gone. Each iteration's time is that span alone.
void BM_InterruptDuringFlood(benchmark::State& state) {
  DevNull devNull;
  for (auto _ : state) {
    Child child = startRun("echo $$ > group.pid; yes 'line of flooding command output, sixty-four bytes with its LF'",
                           devNull.fd);
    fs::path pidFile = child.workspace / "group.pid";
    pid_t group = 0;
    for (auto deadline = Clock::now() + std::chrono::seconds(30); group == 0 && Clock::now() < deadline;) {
      std::ifstream(pidFile) >> group;
      if (group == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the flood
    auto sent = Clock::now();
    velta::signalProcess(child.pid, SIGINT);
    Ended ended = waitFor(child.pid);
    while (group > 0 && !groupGone(group)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    state.SetIterationTime(seconds);
    if (ended.code != 1 || group <= 0) state.SkipWithError("the run did not end cancelled");
  }
}
double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }
BENCHMARK(BM_InterruptDuringFlood)->Apply(wholeRuns)->UseManualTime()->ComputeStatistics("max", largest);

}  // namespace

BENCHMARK_MAIN();
