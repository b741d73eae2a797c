// StreamingService: the HTTP service both provider clients share. It reads a streamed response
// as server-sent events, and sends one-shot requests with a bounded retry on rate limits and
// server errors. The clients build the whole request; the transport adds only its user agent.
//
// Thread rule: immutable after construction; any number of calls may run at once, each on its
// caller's thread. Outcomes: every failure is a ProviderError:
//   - a status outside 200-299 gives ProviderError::from(status, body, provider), with at most
//     kMaxErrorBodyBytes of the body read (401/403 invalid key, 429 rate limited without delay,
//     400/404/422 bad request, anything else a server error);
//   - a transport failure or time-out gives networkError carrying the transport's description;
//   - the caller's stop gives `cancelled` (sseEvents instead ends normally, see there).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "model/provider_error.h"
#include "model/provider_id.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "providers/sse_parser.h"

namespace velta {

class StreamingService {
 public:
  // The longest part of an error body read for its message; the rest is not waited for.
  static constexpr size_t kMaxErrorBodyBytes = size_t(1) << 20;

  StreamingService(HttpTransport& transport, Sleeper& sleeper) : transport_(transport), sleeper_(sleeper) {}

  // The process's one service over the shared transport and real sleeps; created on first use.
  static const StreamingService& shared();

  // Sends `request` on the calling thread and hands each event of a 2xx body to `onEvent` in
  // order, as soon as it is complete. Returns at the end of the body (after a last unfinished
  // line and a pending event), or early, normally, when `stop` is requested. Throws the
  // ProviderError of a failed status or transport, invalidResponse for a line longer than
  // SSEReader::kMaxLineBytes, and whatever `onEvent` throws; events handed over stay delivered.
  void sseEvents(const HttpRequest& request, ProviderID provider, std::stop_token stop,
                 const std::function<void(SSEEvent&&)>& onEvent) const;

  // Sends `request` (whatever its method) and returns the body of the first 2xx response. A 429
  // or 5xx response is retried after a wait, up to three attempts: the response's Retry-After
  // seconds when it gives a usable number, else 4 s after the first attempt and 8 s after the
  // second. Other statuses and transport failures fail at once.
  std::string postJSON(const HttpRequest& request, ProviderID provider, std::stop_token stop) const;

  // The wait after a retryable attempt (1 or 2) given the response's Retry-After value.
  static std::chrono::milliseconds retryDelay(int attempt, const std::optional<std::string>& retryAfter);

 private:
  HttpTransport& transport_;
  Sleeper& sleeper_;
};

}  // namespace velta
