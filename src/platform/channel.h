// Channel<T>: a stream of values from producers to one consumer. Values pushed with push() are
// never held back; values pushed with pushWeighted() count their weight against the channel's
// weight limit, so a producer of bulky values (live tool output) waits for a consumer that falls
// behind instead of the buffer growing without end.
//
// Thread rule: any thread may push(), pushWeighted() or close(); one consumer calls next().
// Values arrive in push order. After close() the consumer still receives every value pushed
// before it, then the end (nullopt). After closeWithError() it receives the buffered values, then
// next() throws the error once; later calls return nullopt. Pushes after a close are dropped (push
// returns false), so a producer racing with a cancelled consumer needs no extra check, and a
// consumer that leaves may close the channel to release producers that wait for it.
//
// A consumer that stops (its stop token is requested) sees the end of the stream, not an error.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velta {

template <typename T>
class Channel {
 public:
  // `weightLimit`: the buffered weight at which pushWeighted() waits; unlimited by default.
  explicit Channel(size_t weightLimit = std::numeric_limits<size_t>::max()) : weightLimit_(weightLimit) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Returns false when the channel was already closed and the value was dropped.
  bool push(T value) { return pushWeighted(std::move(value), 0, {}); }

  // Waits while the buffered weight is at or above the limit, until the consumer has taken enough,
  // the channel is closed, or `stop` is requested; then buffers the value. So the buffered weight
  // stays below the limit plus one value's weight. Returns false when the value was dropped: the
  // channel was closed, or `stop` came while it was still full.
  bool pushWeighted(T value, size_t weight, std::stop_token stop) {
    {
      std::unique_lock lock(mutex_);
      if (weight > 0) room_.wait(lock, stop, [this] { return closed_ || weight_ < weightLimit_; });
      if (closed_ || (weight > 0 && weight_ >= weightLimit_)) return false;
      buffer_.push_back({std::move(value), weight});
      weight_ += weight;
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
    if (!buffer_.empty()) return takeFront(lock);
    if (error_) {
      auto error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

  // Takes a value without waiting, if one is buffered.
  std::optional<T> tryNext() {
    std::unique_lock lock(mutex_);
    if (buffer_.empty()) return std::nullopt;
    return takeFront(lock);
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The weight of the values buffered now.
  size_t bufferedWeight() const {
    std::lock_guard lock(mutex_);
    return weight_;
  }

 private:
  struct Entry {
    T value;
    size_t weight;
  };

  // Requires: `lock` holds mutex_ and the buffer is not empty. Releases the lock.
  T takeFront(std::unique_lock<std::mutex>& lock) {
    Entry entry = std::move(buffer_.front());
    buffer_.pop_front();
    weight_ -= entry.weight;
    lock.unlock();
    if (entry.weight > 0) room_.notify_all();
    return std::move(entry.value);
  }

  void finish(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      error_ = std::move(error);
    }
    ready_.notify_all();
    room_.notify_all();
  }

  const size_t weightLimit_;
  // Guarded by mutex.
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::condition_variable_any room_;
  std::deque<Entry> buffer_;
  size_t weight_ = 0;
  bool closed_ = false;
  std::exception_ptr error_;
};

}  // namespace velta
