#include "exec/after_command.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velta {

namespace {

// How often what runs meanwhile runs, in microseconds, and never more than one part in
// `roundShare` of the time.
std::atomic<int64_t> roundPeriod{100'000};
std::atomic<int> roundShare{20};

bool ended(int pidfd) {
  pollfd said{pidfd, POLLIN, 0};
  return ::poll(&said, 1, 0) > 0;
}

class AfterWork {
 public:
  // Work run every so often; `next` guarded by mutex_, `live` by running_.
  struct Round {
    std::function<void()> run;
    std::chrono::steady_clock::time_point next;
    bool live = true;
  };

  static AfterWork& instance() {
    // Never destroyed: its thread may be waiting when static objects go.
    static AfterWork* work = new AfterWork;
    return *work;
  }

  void add(UniqueFd pidfd, std::function<void()> then, const void* owner, int stopSignal,
           std::function<void()> meanwhile, bool release = false) {
    {
      std::lock_guard lock(mutex_);
      auto entry = std::make_unique<Pending>(Pending{std::move(pidfd), std::move(then), owner, stopSignal});
      entry->release = release;
      if (meanwhile) entry->meanwhile = roundOf(std::move(meanwhile));
      pending_.push_back(std::move(entry));
      if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    }
    wake();
  }

  std::shared_ptr<Round> addRounds(std::function<void()> run) {
    std::shared_ptr<Round> round = roundOf(std::move(run));
    {
      std::lock_guard lock(mutex_);
      rounds_.push_back(round);
      if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    }
    wake();
    return round;
  }

  // After this, `round` runs no more: one under way has ended.
  void removeRounds(const std::shared_ptr<Round>& round) {
    {
      std::lock_guard lock(mutex_);
      std::erase(rounds_, round);
    }
    std::lock_guard running(running_);
    round->live = false;
  }

  // Runs what is due, each piece once; returns whether anything is still pending. A piece stays
  // listed until it has run, so that a wait for it ends only then. Checks run one at a time, and
  // a call waits for one running elsewhere (a launch must find what the last check left);
  // releases (what a preparation made, given back) run beside them, and only with
  // `releasesToo`: a launch leaves them to the watcher.
  bool runDue(bool releasesToo = true) {
    std::vector<std::pair<Pending*, std::function<void()>>> checks, releases;
    {
      std::lock_guard lock(mutex_);
      for (auto& entry : pending_) {
        if (entry->taken || (entry->pidfd.valid() && !ended(entry->pidfd.get()))) continue;
        if (entry->release && !releasesToo) continue;
        entry->taken = true;
        (entry->release ? releases : checks).emplace_back(entry.get(), std::move(entry->then));
      }
    }
    {
      std::lock_guard running(running_);
      for (auto& [entry, then] : checks) then();
    }
    if (!releases.empty()) {
      std::lock_guard releasing(releasing_);
      for (auto& [entry, then] : releases) then();
    }
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const std::unique_ptr<Pending>& entry) {
      const auto ran = [&](const auto& d) { return d.first == entry.get(); };
      return std::any_of(checks.begin(), checks.end(), ran) || std::any_of(releases.begin(), releases.end(), ran);
    });
    ran_.notify_all();
    return !pending_.empty();
  }

  // At exit: what is due runs here, and what runs elsewhere is waited for.
  void runDueAtExit() {
    runDue();
    std::lock_guard running(running_);
    std::lock_guard releasing(releasing_);
  }

  bool await(const void* owner, std::chrono::milliseconds within) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      runDue();
      std::vector<pollfd> polled;
      bool waiting = false;
      {
        std::lock_guard lock(mutex_);
        for (const auto& entry : pending_) {
          if (owner != nullptr && entry->owner != owner) continue;
          waiting = true;
          // One being run elsewhere is waited for below; one with no process was run above.
          if (!entry->taken && entry->pidfd.valid()) polled.push_back({entry->pidfd.get(), POLLIN, 0});
        }
      }
      if (!waiting) return true;
      // In milliseconds: the largest `within` would overflow a finer unit.
      if (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) >= within) {
        return false;
      }
      if (polled.empty()) {
        // Only work being run elsewhere: until it has run, a tick at most.
        std::unique_lock lock(mutex_);
        ran_.wait_for(lock, std::chrono::milliseconds(20), [&] {
          return std::none_of(pending_.begin(), pending_.end(), [&](const std::unique_ptr<Pending>& entry) {
            return entry->taken && (owner == nullptr || entry->owner == owner);
          });
        });
        continue;
      }
      ::poll(polled.data(), polled.size(), 20);
    }
  }

  void finish() {
    // The sweep first: a keeper killed outright sweeps nothing, and what it kept (a setsid job)
    // would live on under init. One that does not end in time is killed all the same.
    signalPending(false);
    if (await(nullptr, kSweepWait)) return;
    signalPending(true);
    await(nullptr, std::chrono::milliseconds::max());
  }

 private:
  struct Pending {
    UniqueFd pidfd;
    std::function<void()> then;
    const void* owner = nullptr;
    int stopSignal = SIGKILL;
    bool taken = false;  // being run
    bool release = false;  // what a preparation made, given back: no check waits for it
    std::shared_ptr<Round> meanwhile = nullptr;
  };

  static std::chrono::microseconds period() { return std::chrono::microseconds(roundPeriod.load()); }

  static std::shared_ptr<Round> roundOf(std::function<void()> run) {
    return std::make_shared<Round>(Round{std::move(run), std::chrono::steady_clock::now() + period()});
  }

  void wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
  }

  // Runs what is due meanwhile, for the processes still running and the rounds listed; returns
  // how long until the next is due (-1: none).
  int runMeanwhile() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Round>> due;
    auto soonest = std::chrono::steady_clock::time_point::max();
    auto consider = [&](const std::shared_ptr<Round>& round) {
      if (round->next <= now) {
        due.push_back(round);
      } else {
        soonest = std::min(soonest, round->next);
      }
    };
    {
      std::lock_guard lock(mutex_);
      for (auto& entry : pending_) {
        if (entry->meanwhile && !entry->taken && !ended(entry->pidfd.get())) consider(entry->meanwhile);
      }
      for (const auto& round : rounds_) consider(round);
    }
    for (const auto& round : due) {
      const auto start = std::chrono::steady_clock::now();
      {
        std::lock_guard running(running_);
        if (round->live) round->run();
      }
      const auto end = std::chrono::steady_clock::now();
      const auto next = end + std::max<std::chrono::steady_clock::duration>(period(), (end - start) * roundShare.load());
      std::lock_guard lock(mutex_);
      round->next = next;
      soonest = std::min(soonest, next);
    }
    if (soonest == std::chrono::steady_clock::time_point::max()) return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - std::chrono::steady_clock::now());
    return int(std::max<long long>(wait.count(), 0) + 1);
  }

  static constexpr std::chrono::milliseconds kSweepWait{5000};

  void signalPending(bool kill) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : pending_) {
      if (!entry->pidfd.valid()) continue;
      ::syscall(SYS_pidfd_send_signal, entry->pidfd.get(), kill ? SIGKILL : entry->stopSignal, nullptr, 0);
    }
  }

  AfterWork() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void watch() {
    // Signals are for the program's own threads that wait for them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::vector<pollfd> polled{{wake_.get(), POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const auto& entry : pending_) {
          if (!entry->taken) polled.push_back({entry->pidfd.get(), POLLIN, 0});
        }
      }
      ::poll(polled.data(), polled.size(), runMeanwhile());
      uint64_t count;
      ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
      (void)ignored;
      runDue();
    }
  }

  UniqueFd wake_;
  std::mutex mutex_;
  std::mutex running_;    // held while checks run
  std::mutex releasing_;  // held while releases run
  std::condition_variable ran_;  // a piece has run; with mutex_
  std::vector<std::unique_ptr<Pending>> pending_;  // Guarded by mutex_.
  std::vector<std::shared_ptr<Round>> rounds_;      // Guarded by mutex_.
  std::thread watcher_;           // Guarded by mutex_.
};

}  // namespace

void afterLastProcess(UniqueFd pidfd, std::function<void()> then, const void* owner, int stopSignal,
                      std::function<void()> meanwhile) {
  if (!pidfd.valid() || ended(pidfd.get())) {
    then();
    return;
  }
  AfterWork::instance().add(std::move(pidfd), std::move(then), owner, stopSignal, std::move(meanwhile));
}

void afterResult(std::function<void()> then, const void* owner) {
  // Registered at the first use, after the static objects the work uses: it runs before they go.
  static const bool atExit = std::atexit([] { AfterWork::instance().runDueAtExit(); }) == 0;
  (void)atExit;
  AfterWork::instance().add(UniqueFd(), std::move(then), owner, SIGKILL, {}, true);
}

RoundsWhile::RoundsWhile(std::function<void()> round) : round_(AfterWork::instance().addRounds(std::move(round))) {}

RoundsWhile::~RoundsWhile() {
  AfterWork::instance().removeRounds(std::static_pointer_cast<AfterWork::Round>(round_));
}

void paceRoundsForTests(std::chrono::microseconds period, int share) {
  roundPeriod = period.count();
  roundShare = share;
}

void runDueAfterWork() { AfterWork::instance().runDue(false); }
bool awaitAfterWork(const void* owner, std::chrono::milliseconds within) {
  return AfterWork::instance().await(owner, within);
}
void finishAfterWork() { AfterWork::instance().finish(); }

}  // namespace velta
