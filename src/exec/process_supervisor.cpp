#include "exec/process_supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "exec/process_group.h"
#include "platform/process_signal.h"

namespace velta {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Longer timeouts count as none: their deadline would not fit the clock.
constexpr double kLongestTimeout = 1e9;
constexpr auto kDrainWait = std::chrono::seconds(2);
// How often the process is checked for its end where the kernel has no process descriptors.
constexpr auto kFallbackTick = std::chrono::milliseconds(50);
constexpr size_t kReadSize = 1 << 16;
// How long a stop waits for a keeper that sweeps the command's tree before it ends the group
// all the same.
constexpr auto kSweepWait = std::chrono::seconds(5);

SteadyClock::duration seconds(double value) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(value));
}

class Supervisor {
 public:
  Supervisor(LaunchedChild child, const SupervisionLimits& limits, const OutputCallback& onOutput)
      : pid_(child.pid),
        out_(std::move(child.stdoutRead)),
        err_(std::move(child.stderrRead)),
        ended_(std::move(child.ended)),
        keeperSweeps_(child.keeperSweeps),
        otherProcessesVisible_(child.otherProcessesVisible),
        limits_(limits),
        collector_(limits.outputLimit, onOutput),
        buffer_(new char[kReadSize]) {}

  // Leaving early (the output callback threw) must not leave the command running or unreaped.
  ~Supervisor() {
    if (terminated_) {
      if (keeperRunning_) keepUntilEnded(pid_);
      return;
    }
    endEverything();
    int ignored;
    while (waitForProcess(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  ExecutionResult run(std::stop_token stop, TimePoint started, KeeperAfterResult* after) {
    // With a keeper, the command's end is what it says, not its own end.
    UniqueFd processFd(ended_.valid() ? -1 : int(::syscall(SYS_pidfd_open, pid_, 0)));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::atomic<bool> stopRequested{false};
    std::stop_callback onStop(stop, [&] {
      stopRequested = true;
      uint64_t one = 1;
      ssize_t ignored = ::write(wake.get(), &one, sizeof one);
      (void)ignored;
    });

    double timeout = limits_.timeout > 0 ? limits_.timeout : 0;  // NaN and negatives stop at once
    std::optional<TimePoint> deadline;
    if (timeout <= kLongestTimeout) deadline = started + seconds(timeout);
    const std::optional<TimePoint> runDeadline = deadline;

    while (!terminated_) {
      TimePoint now = SteadyClock::now();
      if (stopRequested) requestKill(ExecutionTermination::cancelled(), now);
      if (deadline && now >= *deadline) {
        requestKill(ExecutionTermination::timedOut(), now);
        deadline.reset();
      }
      sendKillWhenDue(now);

      std::optional<TimePoint> wakeAt = earliest(earliest(deadline, killAt_), collector_.batchDue());
      if ((!processFd.valid() && !ended_.valid()) || !wake.valid()) wakeAt = earliest(wakeAt, now + kFallbackTick);
      std::vector<pollfd> fds;
      addPipes(fds);
      size_t processAt = fds.size();
      if (ended_.valid()) fds.push_back({ended_.get(), POLLIN, 0});
      else if (processFd.valid()) fds.push_back({processFd.get(), POLLIN, 0});
      if (wake.valid()) fds.push_back({wake.get(), POLLIN, 0});
      waitFor(fds, wakeAt);
      readReadyPipes(fds);
      collector_.sendDueBatch(SteadyClock::now());
      if (wake.valid() && fds.back().revents != 0) {
        uint64_t count;
        ssize_t ignored = ::read(wake.get(), &count, sizeof count);
        (void)ignored;
      }
      // With a process descriptor, only once it says the process has ended: a flood wakes this
      // loop for every write of the command.
      if (ended_.valid()) {
        if (fds[processAt].revents != 0) readEnded();
      } else if (!processFd.valid() || fds[processAt].revents != 0) {
        reapIfEnded();
      }
    }

    // The keeper may still say the command's background went past the process cap: it says so
    // before ending them, so before their ends close the pipes. While that background keeps
    // starting processes, the drain waits on, up to the timeout.
    TimePoint drainUntil = SteadyClock::now() + kDrainWait;
    while (out_.valid() || err_.valid()) {
      TimePoint now = SteadyClock::now();
      if (now >= drainUntil) break;
      std::vector<pollfd> fds;
      addPipes(fds);
      if (ended_.valid()) fds.push_back({ended_.get(), POLLIN, 0});
      waitFor(fds, earliest(drainUntil, collector_.batchDue()));
      readReadyPipes(fds);
      if (ended_.valid() && fds.back().revents != 0) readEnded();
      if (backgroundGrowing_) {
        backgroundGrowing_ = false;
        drainUntil = std::max(drainUntil, SteadyClock::now() + kDrainWait);
        if (runDeadline) drainUntil = std::min(drainUntil, std::max(*runDeadline, now));
      }
      collector_.sendDueBatch(SteadyClock::now());
    }
    if (ended_.valid()) {
      pollfd said{ended_.get(), POLLIN, 0};
      while (ended_.valid() && !noneLeft_ && ::poll(&said, 1, 0) > 0) readEnded();
    }
    if (after != nullptr) {
      after->reports = std::move(ended_);
      after->noneLeft = noneLeft_;
    }
    ended_.reset();
    out_.reset();
    err_.reset();
    double duration = std::chrono::duration<double>(SteadyClock::now() - started).count();
    finishGroupAfterKill();
    if (keeperRunning_) {
      int ignored;
      if (waitForProcess(pid_, &ignored, WNOHANG) != 0) keeperRunning_ = false;
    }

    CollectedOutput output = collector_.finish();
    ExecutionResult result;
    result.termination = override_.value_or(ExecutionTermination::exited(status_.value_or(-1)));
    result.exitCode = status_;
    result.stdout_ = std::move(output.stdout_);
    result.stderr_ = std::move(output.stderr_);
    result.combinedOutput = std::move(output.combinedOutput);
    result.wasTruncated = output.wasTruncated;
    result.duration = duration;
    result.endedAtProcessCap = overProcessCap_;
    result.otherProcessesVisible = otherProcessesVisible_;
    return result;
  }

 private:
  static std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
  }

  // The first request wins: a timeout after a cancellation, or the reverse, changes nothing.
  void requestKill(ExecutionTermination why, TimePoint now) {
    if (terminated_ || override_) return;
    override_ = why;
    // SIGTERM lets the whole group clean up; SIGKILL after the grace period ends one that won't.
    signalProcessGroup(pid_, SIGTERM);
    killAt_ = now + seconds(limits_.killGracePeriod);
  }

  void sendKillWhenDue(TimePoint now) {
    if (!killAt_ || now < *killAt_) return;
    endEverything();
    killAt_.reset();
  }

  // SIGKILL to the group; a keeper outside a pid namespace first ends what left the group (a
  // setsid job), and the group's SIGKILL would end it before it could.
  void endEverything() {
    if (keeperSweeps_ && ::kill(pid_, SIGUSR2) == 0) awaitKeeperEnd();
    signalProcessGroup(pid_, SIGKILL);
  }

  // Waits, at most kSweepWait, for the sweeping keeper to end: one that never does (stopped,
  // or stuck) must not hold the stop. Not reaped here: the keeper's pid names the group signalled
  // after.
  void awaitKeeperEnd() const {
    const TimePoint until = SteadyClock::now() + kSweepWait;
    UniqueFd processFd(int(::syscall(SYS_pidfd_open, pid_, 0)));
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT | WNOHANG) < 0) {
        if (errno == EINTR) continue;
        return;  // already reaped
      }
      if (info.si_pid != 0) return;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0) return;
      if (processFd.valid()) {
        pollfd ended{processFd.get(), POLLIN, 0};
        ::poll(&ended, 1, int(std::min<long long>(left, 1000)));
      } else {
        ::usleep(10000);
      }
    }
  }

  // The shell may end on SIGTERM while a process it started ignores it: such a member still gets
  // SIGKILL when the grace period is over.
  void finishGroupAfterKill() {
    while (killAt_ && processGroupHasLiveMembers(pid_)) {
      TimePoint now = SteadyClock::now();
      if (now >= *killAt_) {
        sendKillWhenDue(now);
        return;
      }
      ::usleep(50000);
    }
  }

  void addPipes(std::vector<pollfd>& fds) const {
    if (out_.valid()) fds.push_back({out_.get(), POLLIN, 0});
    if (err_.valid()) fds.push_back({err_.get(), POLLIN, 0});
  }

  static void waitFor(std::vector<pollfd>& fds, std::optional<TimePoint> until) {
    int waitMs = -1;
    if (until) {
      auto left = *until - SteadyClock::now();
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      waitMs = ms <= 0 ? 0 : ms > 60000 ? 60000 : int(ms);
    }
    if (::poll(fds.data(), fds.size(), waitMs) < 0) {
      for (auto& fd : fds) fd.revents = 0;  // EINTR: look again
    }
  }

  void readReadyPipes(const std::vector<pollfd>& fds) {
    for (const auto& fd : fds) {
      if (fd.revents == 0) continue;
      if (out_.valid() && fd.fd == out_.get()) readPipe(out_, OutputStream::standardOutput);
      else if (err_.valid() && fd.fd == err_.get()) readPipe(err_, OutputStream::standardError);
    }
  }

  void readPipe(UniqueFd& pipe, OutputStream stream) {
    ssize_t n = ::read(pipe.get(), buffer_.get(), kReadSize);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      collector_.endOfStream(stream);
      pipe.reset();
      return;
    }
    collector_.consume(std::string_view(buffer_.get(), size_t(n)), stream);
  }

  // One word of the keeper's: the command went past the process cap, or has ended; or the end
  // of its pipe, once the keeper has ended (killed, when the command's end was never said).
  void readEnded() {
    KeeperReport report;
    ssize_t n;
    do {
      n = ::read(ended_.get(), &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof report)) {
      ended_.reset();
      if (terminated_) return;
      int keeperStatus = 0;
      pid_t reaped;
      while ((reaped = waitForProcess(pid_, &keeperStatus, 0)) < 0 && errno == EINTR) {
      }
      terminated_ = true;
      if (reaped > 0 && WIFSIGNALED(keeperStatus)) status_ = WTERMSIG(keeperStatus);
      return;
    }
    if (report.kind == KeeperReport::Kind::overProcessCap) {
      overProcessCap_ = true;
      return;
    }
    if (report.kind == KeeperReport::Kind::backgroundGrowing) {
      backgroundGrowing_ = true;
      return;
    }
    if (report.kind == KeeperReport::Kind::noneLeft) {
      noneLeft_ = true;
      return;
    }
    if (terminated_) return;
    terminated_ = true;
    keeperRunning_ = true;
    record(report.waitStatus);
  }

  void record(int waitStatus) {
    if (WIFEXITED(waitStatus)) status_ = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus)) status_ = WTERMSIG(waitStatus);
  }

  void reapIfEnded() {
    int waitStatus = 0;
    pid_t reaped = waitForProcess(pid_, &waitStatus, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) return;
    terminated_ = true;
    if (reaped < 0) return;  // reaped elsewhere: the status is lost
    record(waitStatus);
  }

  pid_t pid_;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd ended_;
  bool keeperSweeps_ = false;
  bool otherProcessesVisible_ = false;
  bool overProcessCap_ = false;
  bool backgroundGrowing_ = false;
  bool noneLeft_ = false;
  SupervisionLimits limits_;
  OutputCollector collector_;
  // Left uninitialised: after a fork every page the parent first writes costs a fault.
  std::unique_ptr<char[]> buffer_;
  bool terminated_ = false;
  bool keeperRunning_ = false;  // the command has ended, the keeper not yet
  std::optional<int32_t> status_;
  std::optional<ExecutionTermination> override_;
  std::optional<TimePoint> killAt_;
};

}  // namespace

ExecutionResult superviseChild(LaunchedChild child, const SupervisionLimits& limits,
                               const OutputCallback& onOutput, std::stop_token stop, TimePoint started,
                               KeeperAfterResult* after) {
  return Supervisor(std::move(child), limits, onOutput).run(stop, started, after);
}

}  // namespace velta
