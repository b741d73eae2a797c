// EventsShown: lets the approval card wait until the renderer has printed every event the run sent
// before the card was asked for, so a card never lands between them. The card is asked for on a
// tool's thread while the driver may still hold earlier events unprinted; the asker wakes the
// driver's wait for the next event, and the driver, once nothing is buffered and everything it
// took is printed, lets every asker that came before that moment go on.
//
// Thread rule: waitToken(), caughtUp() and end() on the driver's thread; waitUntilShown() on any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace velta {

class EventsShown {
 public:
  // Blocks until the driver has printed every event sent before this call, or the stream has
  // ended; false when `stop` comes first.
  bool waitUntilShown(std::stop_token stop);

  // The token the driver waits for its next event with: requested as soon as someone waits.
  std::stop_token waitToken();
  // The wait ended woken with nothing buffered, every event taken printed.
  void caughtUp();
  // The stream has ended: nobody waits for it any more.
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable_any shown_;
  // Guarded by mutex_.
  std::stop_source wake_;
  uint64_t asked_ = 0;    // asks so far
  uint64_t covered_ = 0;  // asks made before the driver's current wait began
  uint64_t answered_ = 0;
  bool ended_ = false;
};

}  // namespace velta
