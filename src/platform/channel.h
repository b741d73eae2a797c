// Channel<T>: an unbounded stream of values from producers to one consumer.
//
// Thread rule: any thread may push() or close(); one consumer calls next(). Values arrive in
// push order. After close() the consumer still receives every value pushed before it, then the
// end (nullopt). After closeWithError() it receives the buffered values, then next() throws the
// error once; later calls return nullopt. Pushes after a close are dropped (push returns false),
// so a producer racing with a cancelled consumer needs no extra check.
//
// A consumer that stops (its stop token is requested) sees the end of the stream, not an error.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velta {

template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Returns false when the channel was already closed and the value was dropped.
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      buffer_.push_back(std::move(value));
    }
    ready_.notify_all();
    return true;
  }

  void close() { finish(nullptr); }

  // Ends the stream with an error that next() rethrows after the buffered values.
  void closeWithError(std::exception_ptr error) { finish(std::move(error)); }

  // Blocks until a value, the end of the stream, or a stop request. Returns nullopt at the end
  // and when `stop` is requested; throws the error of closeWithError() once.
  std::optional<T> next(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return !buffer_.empty() || closed_; });
    if (!buffer_.empty()) {
      T value = std::move(buffer_.front());
      buffer_.pop_front();
      return value;
    }
    if (error_) {
      auto error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

  // Takes a value without waiting, if one is buffered.
  std::optional<T> tryNext() {
    std::lock_guard lock(mutex_);
    if (buffer_.empty()) return std::nullopt;
    T value = std::move(buffer_.front());
    buffer_.pop_front();
    return value;
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void finish(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      error_ = std::move(error);
    }
    ready_.notify_all();
  }

  // Guarded by mutex.
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> buffer_;
  bool closed_ = false;
  std::exception_ptr error_;
};

}  // namespace velta
