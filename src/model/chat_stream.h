// ChatStream: the consumer's handle on one streamed model turn. A producer thread fills a
// Channel<ChatEvent>; the consumer takes the events with next().
//
// Thread rule: one consumer thread calls next(); the producer runs on the stream's own thread.
// Outcomes of next(): an event; nullopt once the turn is complete (or when the consumer's own
// stop token is requested); or it throws the ProviderError that ended the turn, once, after the
// events before it. Destroying (or cancel()ing) the stream requests the producer's stop token;
// the destructor then waits for the producer to return, so no producer outlives its stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "model/chat_request.h"
#include "platform/channel.h"

namespace velta {

class ChatStream {
 public:
  // Pushes the turn's events into the channel, watching `stop`; throws on failure. Returning
  // ends the stream normally; a ProviderError thrown ends it with that error, any other
  // exception with a networkError carrying its description.
  using Producer = std::function<void(std::stop_token stop, Channel<ChatEvent>& events)>;

  // Starts `producer` on a new thread and returns at once.
  static ChatStream start(Producer producer);

  ChatStream(ChatStream&&) = default;
  ChatStream& operator=(ChatStream&&) = default;
  ~ChatStream() = default;  // the jthread member requests stop and joins

  // Blocks until the next event; see the outcomes above.
  std::optional<ChatEvent> next(std::stop_token consumerStop = {});

  // Asks the producer to stop; the stream then ends (possibly after some buffered events).
  void cancel();

 private:
  ChatStream() = default;

  std::shared_ptr<Channel<ChatEvent>> channel_;
  std::jthread producer_;  // declared last: stopped and joined before the channel is released
};

}  // namespace velta
