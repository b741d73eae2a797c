// ExclusiveTurn: lets one caller at a time through a section that may block for long (a prompt
// waiting for the user's answer), without holding a mutex while it blocks.
//
// Thread rule: any thread may take() the turn; whoever holds a Turn holds it until the Turn is
// destroyed. take() waits while another thread holds it and gives up (nullopt) as soon as its
// stop token is requested.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velta {

class ExclusiveTurn {
 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (owner_) owner_->release();
    }

   private:
    friend class ExclusiveTurn;
    explicit Turn(ExclusiveTurn* owner) : owner_(owner) {}
    ExclusiveTurn* owner_;
  };

  std::optional<Turn> take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!released_.wait(lock, stop, [this] { return !taken_; })) return std::nullopt;
    taken_ = true;
    return Turn(this);
  }

 private:
  void release() {
    {
      std::lock_guard lock(mutex_);
      taken_ = false;
    }
    released_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable_any released_;
  // Guarded by mutex.
  bool taken_ = false;
};

}  // namespace velta
