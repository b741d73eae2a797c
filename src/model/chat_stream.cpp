#include "model/chat_stream.h"

#include "model/provider_error.h"

namespace velta {

ChatStream ChatStream::start(Producer producer) {
  ChatStream stream;
  stream.channel_ = std::make_shared<Channel<ChatEvent>>();
  stream.producer_ = std::jthread(
      [channel = stream.channel_, producer = std::move(producer)](std::stop_token stop) {
        try {
          producer(stop, *channel);
          channel->close();
        } catch (const ProviderError&) {
          channel->closeWithError(std::current_exception());
        } catch (const std::exception& e) {
          channel->closeWithError(std::make_exception_ptr(ProviderError::networkError(e.what())));
        } catch (...) {
          channel->closeWithError(std::make_exception_ptr(ProviderError::networkError("unknown error")));
        }
      });
  return stream;
}

std::optional<ChatEvent> ChatStream::next(std::stop_token consumerStop) {
  if (!channel_) return std::nullopt;  // moved from
  return channel_->next(consumerStop);
}

void ChatStream::cancel() { producer_.request_stop(); }

}  // namespace velta
