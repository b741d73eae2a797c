#include "providers/streaming_service.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace velta {

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Collects a response head and body; an error body stops at the cap.
struct BodyCollector : HttpResponseHandler {
  HttpResponseHead head;
  std::string body;

  void onHead(const HttpResponseHead& h) override { head = h; }
  bool onBody(std::string_view bytes) override {
    if (isSuccess(head.status)) {
      body.append(bytes);
      return true;
    }
    size_t room = StreamingService::kMaxErrorBodyBytes - body.size();
    body.append(bytes.substr(0, room));
    return body.size() < StreamingService::kMaxErrorBodyBytes;
  }
};

// Reads a 2xx body as events; any other status as a capped error body.
class EventHandler : public HttpResponseHandler {
 public:
  EventHandler(ProviderID provider, const std::function<void(SSEEvent&&)>& onEvent)
      : provider_(provider), onEvent_(onEvent) {}

  void onHead(const HttpResponseHead& head) override { errors_.head = head; }

  bool onBody(std::string_view bytes) override {
    if (!isSuccess(errors_.head.status)) return errors_.onBody(bytes);
    if (!reader_.feed(bytes, events_)) {
      throw ProviderError::invalidResponse(provider_, "an event stream line is longer than 8 MiB");
    }
    deliver();
    return true;
  }

  // At the end of the body, or after a stop: the unfinished line and the pending event.
  void finish() {
    if (!isSuccess(errors_.head.status)) {
      throw ProviderError::from(errors_.head.status, errors_.body, provider_);
    }
    reader_.finish(events_);
    deliver();
  }

  bool gotHead() const { return errors_.head.status != 0; }

 private:
  void deliver() {
    for (auto& event : events_) onEvent_(std::move(event));
    events_.clear();
  }

  ProviderID provider_;
  const std::function<void(SSEEvent&&)>& onEvent_;
  BodyCollector errors_;
  SSEReader reader_;
  std::vector<SSEEvent> events_;
};

ProviderError fromTransport(const HttpError& error) {
  if (error.kind() == HttpError::Kind::cancelled) return ProviderError::cancelled();
  return ProviderError::networkError(error.what());
}

}  // namespace

const StreamingService& StreamingService::shared() {
  static const StreamingService service(sharedHttpTransport(), RealSleeper::instance());
  return service;
}

void StreamingService::sseEvents(const HttpRequest& request, ProviderID provider, std::stop_token stop,
                                 const std::function<void(SSEEvent&&)>& onEvent) const {
  EventHandler handler(provider, onEvent);
  try {
    transport_.perform(request, handler, stop);
  } catch (const HttpError& error) {
    // A stop while a 2xx body streams ends the events like the end of the body does.
    if (error.kind() != HttpError::Kind::cancelled || !handler.gotHead()) throw fromTransport(error);
  }
  handler.finish();
}

std::string StreamingService::postJSON(const HttpRequest& request, ProviderID provider, std::stop_token stop) const {
  for (int attempt = 1;; ++attempt) {
    BodyCollector response;
    try {
      transport_.perform(request, response, stop);
    } catch (const HttpError& error) {
      throw fromTransport(error);
    }
    int status = response.head.status;
    if (isSuccess(status)) return std::move(response.body);
    auto error = ProviderError::from(status, response.body, provider);
    bool retryable = status == 429 || status >= 500;
    if (attempt >= 3 || !retryable) throw error;
    if (!sleeper_.sleepFor(retryDelay(attempt, response.head.header("Retry-After")), stop)) {
      throw ProviderError::cancelled();
    }
  }
}

std::chrono::milliseconds StreamingService::retryDelay(int attempt, const std::optional<std::string>& retryAfter) {
  auto computed = std::chrono::milliseconds(2000 << attempt);
  if (!retryAfter) return computed;
  double seconds = 0;
  const char* begin = retryAfter->data();
  const char* end = begin + retryAfter->size();
  auto [stopped, problem] = std::from_chars(begin, end, seconds);
  // An HTTP date, a negative or non-finite number, or one too large for a wait falls back.
  if (problem != std::errc() || stopped != end || !std::isfinite(seconds) || seconds < 0 || seconds > 9.2e9) {
    return computed;
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace velta
