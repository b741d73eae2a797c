#include "exec/after_command.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velta {

namespace {

bool ended(int pidfd) {
  pollfd said{pidfd, POLLIN, 0};
  return ::poll(&said, 1, 0) > 0;
}

class AfterWork {
 public:
  static AfterWork& instance() {
    // Never destroyed: its thread may be waiting when static objects go.
    static AfterWork* work = new AfterWork;
    return *work;
  }

  void add(UniqueFd pidfd, std::function<void()> then, const void* owner) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::make_unique<Pending>(Pending{std::move(pidfd), std::move(then), owner}));
      if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
  }

  // Runs what is due, each piece once; returns whether anything is still pending. A piece stays
  // listed until it has run, so that a wait for it ends only then.
  bool runDue() {
    std::vector<std::pair<Pending*, std::function<void()>>> due;
    {
      std::lock_guard lock(mutex_);
      for (auto& entry : pending_) {
        if (entry->taken || (entry->pidfd.valid() && !ended(entry->pidfd.get()))) continue;
        entry->taken = true;
        due.emplace_back(entry.get(), std::move(entry->then));
      }
    }
    {
      std::lock_guard running(running_);
      for (auto& [entry, then] : due) then();
    }
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const std::unique_ptr<Pending>& entry) {
      return std::any_of(due.begin(), due.end(), [&](const auto& d) { return d.first == entry.get(); });
    });
    return !pending_.empty();
  }

  bool await(const void* owner, std::chrono::milliseconds within) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      std::vector<pollfd> polled;
      bool waiting = false;
      {
        std::lock_guard lock(mutex_);
        for (const auto& entry : pending_) {
          if (owner != nullptr && entry->owner != owner) continue;
          waiting = true;
          // One being run elsewhere is waited for by the next round.
          if (!entry->taken) polled.push_back({entry->pidfd.get(), POLLIN, 0});
        }
      }
      if (!waiting) return true;
      runDue();
      // In milliseconds: the largest `within` would overflow a finer unit.
      if (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) >= within) {
        return false;
      }
      ::poll(polled.data(), polled.size(), 20);
    }
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : pending_) {
        if (entry->pidfd.valid()) ::syscall(SYS_pidfd_send_signal, entry->pidfd.get(), SIGKILL, nullptr, 0);
      }
    }
    await(nullptr, std::chrono::milliseconds::max());
  }

 private:
  struct Pending {
    UniqueFd pidfd;
    std::function<void()> then;
    const void* owner = nullptr;
    bool taken = false;  // being run
  };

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
      ::poll(polled.data(), polled.size(), -1);
      uint64_t count;
      ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
      (void)ignored;
      runDue();
    }
  }

  UniqueFd wake_;
  std::mutex mutex_;
  std::mutex running_;
  std::vector<std::unique_ptr<Pending>> pending_;  // Guarded by mutex_.
  std::thread watcher_;           // Guarded by mutex_.
};

}  // namespace

void afterLastProcess(UniqueFd pidfd, std::function<void()> then, const void* owner) {
  if (!pidfd.valid() || ended(pidfd.get())) {
    then();
    return;
  }
  AfterWork::instance().add(std::move(pidfd), std::move(then), owner);
}

void runDueAfterWork() { AfterWork::instance().runDue(); }
bool awaitAfterWork(const void* owner, std::chrono::milliseconds within) {
  return AfterWork::instance().await(owner, within);
}
void finishAfterWork() { AfterWork::instance().finish(); }

}  // namespace velta
