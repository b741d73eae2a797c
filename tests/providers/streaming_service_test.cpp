/*
 * Checks the service that posts JSON with retries and streams server-sent events, and how failures
 * of either call become a ProviderError. Most tests queue scripted responses on a loopback server
 * through Harness, make one call, then compare the outcome with the recorded waits and the number
 * of requests. Responses have to be queued before the call that uses them. FakeTransport takes the
 * server's place where a test needs an exact transport failure or drives the response handler
 * piece by piece.
 */
#include "providers/streaming_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "provider_fakes.h"
#include "support/loopback_server.h"

namespace velta {
namespace streaming_service_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransport;
using testing::LoopbackServer;
using testing::RecordingSleeper;
using testing::ScriptedResponse;

constexpr ProviderID kProvider = ProviderID::anthropic;

using testing::captureError;

// Members are initialised in the order they are declared, so service has to come after the sleeper
// it is built with.
struct Harness {
  LoopbackServer server;
  RecordingSleeper sleeper;
  StreamingService service{sharedHttpTransport(), sleeper};

  HttpRequest request(std::string path = "/v1/messages") { return {"POST", server.baseURL() + path, {}, "{}"}; }

  // Collects a stream's events and returns them once it ends. If sseEvents throws, the events
  // gathered so far are lost with the local vector, so a test that needs both the error and the
  // events passes its own callback.
  std::vector<SSEEvent> events(std::stop_token stop = {}) {
    std::vector<SSEEvent> got;
    service.sseEvents(request(), kProvider, stop, [&](SSEEvent&& e) { got.push_back(std::move(e)); });
    return got;
  }
};

TEST(PostJSON, RetrySchedule) {
  struct Row {
    const char* name;
    std::vector<ScriptedResponse> responses;
    std::vector<std::chrono::milliseconds> waits;
    std::optional<ProviderError> error;  // else the last response's body is returned
  };
  // The code is repeated inside the message, so a row can tell that the text was taken out of the
  // JSON: 503 must give "m503", not the whole body.
  auto status = [](int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return ScriptedResponse::whole(code, "{\"error\":{\"message\":\"m" + std::to_string(code) + "\"}}", headers);
  };
  auto ok = ScriptedResponse::whole(200, "{\"ok\":true}");
  // Without a usable Retry-After, the first failure waits 4 s and the second 8 s; a third failure
  // is reported without another wait. The delay follows the attempt number, not the number of
  // computed waits: after a first wait of 1 s set by the header, the next is still 8 s. The header
  // is sent in two spellings, since its name is not case-sensitive.
  const Row rows[] = {
      {"server errors then success", {status(500), status(500), ok}, {4000ms, 8000ms}, std::nullopt},
      {"three server errors", {status(503), status(503), status(503)}, {4000ms, 8000ms},
       ProviderError::serverError(kProvider, 503, "m503")},
      {"rate limit with a fractional Retry-After", {status(429, {{"retry-after", "1.5"}}), ok}, {1500ms}, std::nullopt},
      {"rate limit three times carries no delay",
       {status(429, {{"Retry-After", "1"}}), status(429), status(429)}, {1000ms, 8000ms},
       ProviderError::rateLimited(kProvider)},
      {"Retry-After as a date uses the computed wait",
       {status(529, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), ok}, {4000ms}, std::nullopt},
      {"bad request fails at once", {status(400), ok}, {}, ProviderError::badRequest(kProvider, "m400")},
      {"invalid key fails at once", {status(401), ok}, {}, ProviderError::invalidAPIKey(kProvider)},
      {"not found fails at once", {status(404), ok}, {}, ProviderError::badRequest(kProvider, "m404")},
      {"other 4xx fails at once as a server error", {status(402), ok}, {}, ProviderError::serverError(kProvider, 402, "m402")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    // Rows that fail at once still queue a good reply behind the bad one, so an unwanted retry
    // would succeed and show up as a missing error.
    for (const auto& response : row.responses) h.server.enqueue(response);
    if (row.error) {
      EXPECT_EQ(captureError([&] { h.service.postJSON(h.request(), kProvider, {}); }), *row.error);
    } else {
      EXPECT_EQ(h.service.postJSON(h.request(), kProvider, {}), "{\"ok\":true}");
    }
    EXPECT_EQ(h.sleeper.waits(), row.waits);
    // Each wait leads to one more request after the first, so two waits mean three requests.
    EXPECT_EQ(h.server.requests().size(), row.waits.size() + 1);
  }
}

TEST(PostJSON, RetryDelayFallsBackForUnusableValues) {
  struct Row {
    const char* value;
    int attempt;
    std::chrono::milliseconds expected;
  };
  // Zero is a usable value and gives no wait at all, unlike a missing header. Negative,
  // non-finite, huge or partly numeric text falls back to the attempt's own delay: "2 s" on
  // attempt 1 gives 4 s, not 2 s.
  const Row rows[] = {
      {"2", 1, 2000ms},     {"0", 2, 0ms},       {"0.25", 1, 250ms},  {"-1", 1, 4000ms},
      {"inf", 2, 8000ms},   {"nan", 1, 4000ms},  {"1e99", 1, 4000ms}, {"", 1, 4000ms},
      {"2 s", 1, 4000ms},   {"abc", 2, 8000ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(StreamingService::retryDelay(row.attempt, std::string(row.value)), row.expected);
  }
  EXPECT_EQ(StreamingService::retryDelay(1, std::nullopt), 4000ms);
  EXPECT_EQ(StreamingService::retryDelay(2, std::nullopt), 8000ms);
}

TEST(PostJSON, StopDuringTheWaitIsCancelled) {
  Harness h;
  // The stop token passed below is empty and can never fire, so the cancelled result has to come
  // from the interrupted wait.
  h.sleeper.interrupt = true;
  h.server.enqueue(ScriptedResponse::whole(500, "busy"));
  EXPECT_EQ(captureError([&] { h.service.postJSON(h.request(), kProvider, {}); }).kind(),
            ProviderError::Kind::cancelled);
  // One request shows that the interrupted wait ends the call instead of going on to the next
  // attempt.
  EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST(PostJSON, TransportFailureIsANetworkErrorWithoutRetry) {
  RecordingSleeper sleeper;
  // Throws before onHead, so the service has no status to judge by and must build its error from
  // the exception alone.
  FakeTransport transport([](HttpResponseHandler&) {
    throw HttpError(HttpError::Kind::connectionLost, "Connection reset by peer");
  });
  StreamingService service(transport, sleeper);
  auto error = captureError([&] { service.postJSON({"GET", "http://127.0.0.1:1/models"}, kProvider, {}); });
  EXPECT_EQ(error, ProviderError::networkError("Connection reset by peer"));
  // Unlike a 500, a lost connection is not tried again: the request may already have reached the
  // other side.
  EXPECT_EQ(transport.requests, 1);
  EXPECT_TRUE(sleeper.waits().empty());
}

TEST(PostJSON, ErrorBodyIsReadOnlyUpToTheCap) {
  RecordingSleeper sleeper;
  size_t offered = 0;
  FakeTransport transport([&](HttpResponseHandler& handler) {
    handler.onHead({400, {}});
    std::string piece(64 * 1024, 'e');
    for (int i = 0; i < 64; ++i) {  // 4 MiB on offer
      // Counted before the handler answers, so a refused piece is included. The total matches the
      // cap only if the handler refuses on the very piece that reaches it; one piece later would
      // add another 65536 bytes.
      offered += piece.size();
      if (!handler.onBody(piece)) return;
    }
  });
  StreamingService service(transport, sleeper);
  auto error = captureError([&] { service.postJSON({"GET", "http://127.0.0.1:1/"}, kProvider, {}); });
  // The message is shorter than what was read: a body that is not JSON is quoted only up to 300
  // characters.
  EXPECT_EQ(error, ProviderError::badRequest(kProvider, std::string(300, 'e')));
  EXPECT_EQ(offered, StreamingService::kMaxErrorBodyBytes);
}

TEST(SSEEvents, FailedStatusesBecomeProviderErrors) {
  struct Row {
    int status;
    const char* body;
    ProviderError expected;
  };
  // Held in a named string because its row keeps only the c_str() pointer, which must stay valid
  // while the rows are in use.
  const std::string overloaded = "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}";
  // The message comes from the JSON's error object when there is one, otherwise from the plain
  // body, as in the 500 row. For 401, 403 and 429 the error carries no text, whatever the body
  // says.
  const Row rows[] = {
      {401, "{\"error\":{\"message\":\"invalid x-api-key\"}}", ProviderError::invalidAPIKey(kProvider)},
      {403, "", ProviderError::invalidAPIKey(kProvider)},
      {404, "{\"error\":{\"message\":\"no such model\"}}", ProviderError::badRequest(kProvider, "no such model")},
      {429, "{}", ProviderError::rateLimited(kProvider)},
      {500, "upstream broke", ProviderError::serverError(kProvider, 500, "upstream broke")},
      {529, overloaded.c_str(), ProviderError::serverError(kProvider, 529, "Overloaded")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    Harness h;
    // Each reply asks for a 3 s delay, so the empty wait list below shows that the header is not
    // acted on for streams.
    h.server.enqueue(ScriptedResponse::whole(row.status, row.body, {{"Retry-After", "3"}}));
    EXPECT_EQ(captureError([&] { h.events(); }), row.expected);
    EXPECT_EQ(h.server.requests().size(), 1u);  // a stream is never retried here
    EXPECT_TRUE(h.sleeper.waits().empty());
  }
}

TEST(SSEEvents, EventsArriveAcrossChunksAndABodyWithoutEventsEndsQuietly) {
  Harness h;
  // The last event has no closing empty line, yet it arrives because the response itself ended
  // properly.
  h.server.enqueue(ScriptedResponse::eventStream("event: a\r\ndata: caf\xC3\xA9\r\n\r\ndata: tail", 3));
  EXPECT_EQ(h.events(), (std::vector<SSEEvent>{{"a", "caf\xC3\xA9"}, {std::nullopt, "tail"}}));

  // A successful reply that is not an event stream gives no events and no error, so a caller that
  // needs at least one must check for that itself.
  h.server.enqueue(ScriptedResponse::whole(200, "{\"not\":\"an event stream\"}"));
  EXPECT_TRUE(h.events().empty());
}

TEST(SSEEvents, CutStreamFailsAfterTheEventsBeforeTheCut) {
  Harness h;
  // The half line "data: tw" must not come out as an event: when the connection is cut, the
  // pending text is dropped and the call throws.
  auto response = ScriptedResponse::eventStream("data: one\n\ndata: tw", 5);
  response.ending = ScriptedResponse::Ending::cut;
  h.server.enqueue(response);
  std::vector<SSEEvent> got;
  auto error = captureError([&] {
    h.service.sseEvents(h.request(), kProvider, {}, [&](SSEEvent&& e) { got.push_back(std::move(e)); });
  });
  EXPECT_EQ(error.kind(), ProviderError::Kind::networkError);
  EXPECT_EQ(got, (std::vector<SSEEvent>{{std::nullopt, "one"}}));
}

TEST(SSEEvents, StopEndsTheEventsNormallyAndClosesTheConnection) {
  Harness h;
  auto response = ScriptedResponse::eventStream("data: one\n\n", 64);
  // The server keeps the connection open after the only event, so the call can return only because
  // of the stop.
  response.ending = ScriptedResponse::Ending::holdOpen;
  h.server.enqueue(response);
  std::stop_source stop;
  std::vector<SSEEvent> got;
  h.service.sseEvents(h.request(), kProvider, stop.get_token(), [&](SSEEvent&& e) {
    got.push_back(std::move(e));
    // Stops from inside the callback, while the service is still delivering. The call must then
    // return without throwing, or the test fails here.
    stop.request_stop();
  });
  EXPECT_EQ(got.size(), 1u);
  // The server notices the closed connection some time after the call returns, so the check waits
  // for it instead of looking once.
  EXPECT_TRUE(h.server.waitForClientToLeave(10s));
}

TEST(SSEEvents, OverlongLineIsAnInvalidResponse) {
  RecordingSleeper sleeper;
  FakeTransport transport([](HttpResponseHandler& handler) {
    handler.onHead({200, {}});
    std::string piece(1 << 20, 'x');
    handler.onBody("data: ");
    for (int i = 0; i < 9; ++i) {
      // The fake returns normally after a refusal, as if the transfer were over, so the service
      // has to remember why it refused and raise the error itself.
      if (!handler.onBody(piece)) return;
    }
  });
  StreamingService service(transport, sleeper);
  auto error = captureError([&] { service.sseEvents({"GET", "http://127.0.0.1:1/"}, kProvider, {}, [](SSEEvent&&) {}); });
  EXPECT_EQ(error.kind(), ProviderError::Kind::invalidResponse);
}

}  // namespace
}  // namespace streaming_service_test
}  // namespace velta
