#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/curl_library.h"
#include "platform/curl_transport.h"
#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/process_watch.h"

namespace velta {
namespace http_test {
namespace {

using testing::LoopbackServer;
using testing::ScriptedResponse;
using testing::waitUntil;
using namespace std::chrono_literals;

// Records what the transport hands over; can stop after a number of body bytes.
struct Collector : HttpResponseHandler {
  std::optional<HttpResponseHead> head;
  std::string body;
  bool bodyBeforeHead = false;
  size_t stopAfterBytes = SIZE_MAX;
  std::function<void()> onFirstBody;

  void onHead(const HttpResponseHead& h) override { head = h; }
  bool onBody(std::string_view bytes) override {
    if (!head) bodyBeforeHead = true;
    bool first = body.empty();
    body.append(bytes);
    if (first && onFirstBody) onFirstBody();
    return body.size() < stopAfterBytes;
  }
};

HttpError::Kind failureKind(const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stop = {}) {
  try {
    sharedHttpTransport().perform(request, handler, stop);
  } catch (const HttpError& error) {
    return error.kind();
  }
  throw std::logic_error("the request did not fail");
}

TEST(Http, SendsTheRequestAndHandsOverHeadThenBody) {
  LoopbackServer server;
  server.enqueue(ScriptedResponse::whole(201, "hello", {{"Retry-After", "7"}, {"X-Trace", "abc"}}));
  HttpRequest request{"POST", server.baseURL() + "/v1/messages?x=1", {{"x-api-key", "k1"}, {"X-Empty", ""}}, "{\"a\":1}"};
  Collector collector;
  sharedHttpTransport().perform(request, collector, {});

  ASSERT_TRUE(collector.head);
  EXPECT_EQ(collector.head->status, 201);
  EXPECT_EQ(collector.head->header("retry-after"), "7");
  EXPECT_EQ(collector.head->header("X-TRACE"), "abc");
  EXPECT_EQ(collector.body, "hello");
  EXPECT_FALSE(collector.bodyBeforeHead);

  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/messages?x=1");
  EXPECT_EQ(recorded[0].body, "{\"a\":1}");
  EXPECT_EQ(recorded[0].header("User-Agent"), std::string(kHttpUserAgent));
  EXPECT_EQ(recorded[0].header("x-api-key"), "k1");
  EXPECT_EQ(recorded[0].header("X-Empty"), "");  // an empty value is sent, not dropped
  EXPECT_EQ(recorded[0].header("Expect"), std::nullopt);
}

TEST(Http, EmptyBodyStillDeliversTheHead) {
  LoopbackServer server;
  server.enqueue(ScriptedResponse::whole(204, ""));
  Collector collector;
  sharedHttpTransport().perform({"GET", server.baseURL() + "/models"}, collector, {});
  ASSERT_TRUE(collector.head);
  EXPECT_EQ(collector.head->status, 204);
  EXPECT_EQ(collector.body, "");
}

TEST(Http, RedirectIsHandedOverNotFollowed) {
  LoopbackServer server;
  server.enqueue(ScriptedResponse::whole(302, "moved", {{"Location", server.baseURL() + "/elsewhere"}}));
  server.enqueue(ScriptedResponse::whole(200, "followed"));
  Collector collector;
  sharedHttpTransport().perform({"GET", server.baseURL() + "/start"}, collector, {});
  EXPECT_EQ(collector.head->status, 302);
  EXPECT_EQ(collector.body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Http, BodyArrivesWhileTheResponseIsStillOpenAndStopClosesTheConnection) {
  LoopbackServer server;
  ScriptedResponse response = ScriptedResponse::eventStream("data: first\n\n", 64);
  response.ending = ScriptedResponse::Ending::holdOpen;
  server.enqueue(response);

  std::stop_source stop;
  Collector collector;
  collector.onFirstBody = [&] { stop.request_stop(); };  // the rest of the body never comes
  EXPECT_EQ(failureKind({"GET", server.baseURL() + "/stream"}, collector, stop.get_token()),
            HttpError::Kind::cancelled);
  EXPECT_EQ(collector.head->status, 200);
  EXPECT_EQ(collector.body, "data: first\n\n");
  EXPECT_TRUE(server.waitForClientToLeave(10s));
}

TEST(Http, StopWhileWaitingForDataEndsTheRequest) {
  LoopbackServer server;
  ScriptedResponse response = ScriptedResponse::eventStream("", 1);
  response.ending = ScriptedResponse::Ending::holdOpen;
  server.enqueue(response);
  std::stop_source stop;
  std::jthread stopper([&] {
    waitUntil([&] { return !server.requests().empty(); }, 10s);
    stop.request_stop();
  });
  Collector collector;
  EXPECT_EQ(failureKind({"GET", server.baseURL() + "/idle"}, collector, stop.get_token()), HttpError::Kind::cancelled);
  EXPECT_TRUE(server.waitForClientToLeave(10s));
}

TEST(Http, StopRequestedBeforehandSendsNothing) {
  LoopbackServer server;
  std::stop_source stop;
  stop.request_stop();
  Collector collector;
  EXPECT_EQ(failureKind({"GET", server.baseURL() + "/"}, collector, stop.get_token()), HttpError::Kind::cancelled);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Http, ConnectionCutMidBodyIsALostConnection) {
  LoopbackServer server;
  ScriptedResponse response = ScriptedResponse::eventStream("data: partial\n", 4);
  response.ending = ScriptedResponse::Ending::cut;
  server.enqueue(response);
  Collector collector;
  EXPECT_EQ(failureKind({"GET", server.baseURL() + "/"}, collector), HttpError::Kind::connectionLost);
  EXPECT_EQ(collector.body, "data: partial\n");
}

TEST(Http, RefusedConnectionIsAConnectFailure) {
  // A bound socket that never listens refuses every connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Collector collector;
  auto url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  EXPECT_EQ(failureKind({"GET", url}, collector), HttpError::Kind::connectFailed);
  ::close(fd);
}

TEST(Http, SilenceLongerThanTheRequestTimeoutTimesOut) {
  LoopbackServer server;
  ScriptedResponse response = ScriptedResponse::eventStream("", 1);
  response.ending = ScriptedResponse::Ending::holdOpen;
  server.enqueue(response);
  HttpRequest request{"GET", server.baseURL() + "/slow"};
  request.timeout = 1s;
  Collector collector;
  EXPECT_EQ(failureKind(request, collector), HttpError::Kind::timedOut);
}

TEST(Http, HandlerEndsTheTransferEarlyWithoutError) {
  LoopbackServer server;
  server.enqueue(ScriptedResponse::eventStream(std::string(100000, 'x'), 1000));
  Collector collector;
  collector.stopAfterBytes = 10;
  sharedHttpTransport().perform({"GET", server.baseURL() + "/"}, collector, {});
  EXPECT_GE(collector.body.size(), 10u);
  EXPECT_LT(collector.body.size(), 100000u);
}

TEST(Http, HandlerExceptionReachesTheCaller) {
  struct Throwing : Collector {
    bool onBody(std::string_view) override { throw std::runtime_error("handler failed"); }
  } handler;
  LoopbackServer server;
  server.enqueue(ScriptedResponse::whole(200, "body"));
  EXPECT_THROW(sharedHttpTransport().perform({"GET", server.baseURL() + "/"}, handler, {}), std::runtime_error);
}

TEST(Http, HeaderWithALineBreakIsRefusedBeforeSending) {
  LoopbackServer server;
  Collector collector;
  HttpRequest request{"GET", server.baseURL() + "/", {{"x-api-key", "key\r\nX-Injected: 1"}}};
  EXPECT_EQ(failureKind(request, collector), HttpError::Kind::other);
  EXPECT_TRUE(server.requests().empty());
}

// Connections kept between requests. Each test has a transport of its own, so the connections it
// sees are its own.

std::vector<int> connectionsOf(const LoopbackServer& server) {
  std::vector<int> connections;
  for (const auto& request : server.requests()) connections.push_back(request.connection);
  return connections;
}

std::string postFor(HttpTransport& transport, const std::string& url, const std::string& body) {
  Collector collector;
  transport.perform({"POST", url, {{"content-type", "application/json"}}, body}, collector, {});
  EXPECT_EQ(collector.head ? collector.head->status : 0, 200);
  return collector.body;
}

ScriptedResponse keptAlive(std::string body) {
  ScriptedResponse response = ScriptedResponse::whole(200, std::move(body));
  response.keepAlive = true;
  return response;
}

TEST(HttpConnections, SecondTurnReusesTheConnectionUnlessTheServerEndedIt) {
  struct Row {
    const char* name;
    std::vector<ScriptedResponse> script;
    std::vector<int> connections;  // of each request the server saw
  };
  ScriptedResponse closing = keptAlive("one");
  closing.closeAfter = true;  // closes without saying so in its head
  ScriptedResponse reset;
  reset.ending = ScriptedResponse::Ending::reset;
  const Row rows[] = {
      {"kept alive", {keptAlive("one"), keptAlive("two")}, {0, 0}},
      {"Connection: close", {ScriptedResponse::whole(200, "one"), ScriptedResponse::whole(200, "two")}, {0, 1}},
      {"closed after the response", {closing, keptAlive("two")}, {0, 1}},
      // The second request reaches the reused connection, which is then reset: sent once more on
      // a new one, and the turn succeeds.
      {"reset on reuse", {keptAlive("one"), reset, keptAlive("two")}, {0, 0, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer server;
    for (const auto& response : row.script) server.enqueue(response);
    CurlTransport transport;
    EXPECT_EQ(postFor(transport, server.baseURL() + "/turn", "{\"turn\":1}"), "one");
    EXPECT_EQ(postFor(transport, server.baseURL() + "/turn", "{\"turn\":2}"), "two");
    EXPECT_EQ(connectionsOf(server), row.connections);
    EXPECT_EQ(server.requests().back().body, "{\"turn\":2}");
  }
}

TEST(HttpConnections, AReusedConnectionCarriesNothingOfTheRequestBefore) {
  LoopbackServer server;
  for (int i = 0; i < 3; ++i) server.enqueue(keptAlive("ok"));
  CurlTransport transport;
  const HttpRequest requests[] = {
      {"DELETE", server.baseURL() + "/a", {{"X-One", "1"}}, "first"},
      {"POST", server.baseURL() + "/b", {}, "second"},
      {"GET", server.baseURL() + "/c"},
  };
  for (const auto& request : requests) {
    Collector collector;
    transport.perform(request, collector, {});
    EXPECT_EQ(collector.body, "ok");
  }
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 3u);
  for (size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE(requests[i].method);
    EXPECT_EQ(recorded[i].connection, 0);
    EXPECT_EQ(recorded[i].method, requests[i].method);
    EXPECT_EQ(recorded[i].target, requests[i].url.substr(server.baseURL().size()));
    EXPECT_EQ(recorded[i].body, requests[i].body);
    EXPECT_EQ(recorded[i].header("X-One").has_value(), i == 0);
  }
}

TEST(HttpConnections, UnfinishedExchangeNeverLeavesItsConnectionForTheNext) {
  struct Row {
    const char* name;
    ScriptedResponse first;
    std::function<void(Collector&, std::stop_source&)> setUp;
    std::optional<HttpError::Kind> failure;  // of the first request; none when it returns
  };
  ScriptedResponse stream = ScriptedResponse::eventStream(std::string(4000, 'x'), 1000, 20ms);
  stream.keepAlive = true;
  ScriptedResponse cut = ScriptedResponse::eventStream("data: partial\n", 4);
  cut.ending = ScriptedResponse::Ending::cut;
  const Row rows[] = {
      {"handler ends the body early", stream, [](Collector& c, std::stop_source&) { c.stopAfterBytes = 1; },
       std::nullopt},
      {"caller stops mid-body", stream,
       [](Collector& c, std::stop_source& stop) { c.onFirstBody = [&stop] { stop.request_stop(); }; },
       HttpError::Kind::cancelled},
      {"server cuts the body", cut, [](Collector&, std::stop_source&) {}, HttpError::Kind::connectionLost},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer server;
    server.enqueue(row.first);
    server.enqueue(keptAlive("retried"));
    CurlTransport transport;
    Collector collector;
    std::stop_source stop;
    row.setUp(collector, stop);
    std::optional<HttpError::Kind> failure;
    try {
      transport.perform({"GET", server.baseURL() + "/stream"}, collector, stop.get_token());
    } catch (const HttpError& error) {
      failure = error.kind();
    }
    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(postFor(transport, server.baseURL() + "/stream", "again"), "retried");
    EXPECT_EQ(connectionsOf(server), (std::vector<int>{0, 1}));
  }
}

TEST(HttpConnections, HandlerFailureClosesTheConnection) {
  struct Throwing : Collector {
    bool onBody(std::string_view) override { throw std::runtime_error("handler failed"); }
  } handler;
  LoopbackServer server;
  server.enqueue(keptAlive("body"));
  server.enqueue(keptAlive("next"));
  CurlTransport transport;
  EXPECT_THROW(transport.perform({"GET", server.baseURL() + "/"}, handler, {}), std::runtime_error);
  EXPECT_EQ(postFor(transport, server.baseURL() + "/", "x"), "next");
  EXPECT_EQ(connectionsOf(server), (std::vector<int>{0, 1}));
}

TEST(HttpConnections, EachOriginKeepsItsOwnConnection) {
  LoopbackServer first;
  LoopbackServer second;
  for (int i = 0; i < 2; ++i) {
    first.enqueue(keptAlive("first"));
    second.enqueue(keptAlive("second"));
  }
  first.enqueue(keptAlive("first by name"));
  CurlTransport transport;
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(postFor(transport, first.baseURL() + "/", "a"), "first");
    EXPECT_EQ(postFor(transport, second.baseURL() + "/", "b"), "second");
  }
  EXPECT_EQ(connectionsOf(first), (std::vector<int>{0, 0}));
  EXPECT_EQ(connectionsOf(second), (std::vector<int>{0, 0}));
  // The same server under another host name is another origin.
  std::string byName = first.baseURL().replace(first.baseURL().find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(postFor(transport, byName + "/", "c"), "first by name");
  EXPECT_EQ(connectionsOf(first), (std::vector<int>{0, 0, 1}));
}

TEST(HttpConnections, ConcurrentRequestsEachGetAWholeExchange) {
  constexpr int kThreads = 4;
  constexpr int kTurns = 3;
  LoopbackServer server;
  for (int i = 0; i < kThreads * kTurns; ++i) server.enqueue(keptAlive("same"));
  CurlTransport transport;
  std::atomic<int> succeeded{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int turn = 0; turn < kTurns; ++turn) {
          if (postFor(transport, server.baseURL() + "/", "x") == "same") ++succeeded;
        }
      });
    }
  }
  EXPECT_EQ(succeeded.load(), kThreads * kTurns);
}

TEST(HttpLibrary, MissingLibraryOrFunctionIsOneNamedError) {
  struct Row {
    const char* file;
    const char* named;  // what the message must name
  };
  const Row rows[] = {
      {"libvelta-absent.so.0", "libvelta-absent.so.0"},
      {"libc.so.6", "curl_global_init"},  // opens, but holds no libcurl function
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    try {
      openCurlLibrary(row.file);
      ADD_FAILURE() << "opened";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpError::Kind::other);
      EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
    }
  }
}

TEST(Http, CurlCodesMapToKinds) {
  struct Row {
    const char* name;
    CURLcode code;
    HttpError::Kind kind;
  };
  const Row rows[] = {
      {"aborted by callback", CURLE_ABORTED_BY_CALLBACK, HttpError::Kind::cancelled},
      {"timeout", CURLE_OPERATION_TIMEDOUT, HttpError::Kind::timedOut},
      {"unknown host", CURLE_COULDNT_RESOLVE_HOST, HttpError::Kind::connectFailed},
      {"refused", CURLE_COULDNT_CONNECT, HttpError::Kind::connectFailed},
      {"cut body", CURLE_PARTIAL_FILE, HttpError::Kind::connectionLost},
      {"reset", CURLE_RECV_ERROR, HttpError::Kind::connectionLost},
      {"empty reply", CURLE_GOT_NOTHING, HttpError::Kind::connectionLost},
      {"bad certificate", CURLE_PEER_FAILED_VERIFICATION, HttpError::Kind::tls},
      {"handshake", CURLE_SSL_CONNECT_ERROR, HttpError::Kind::tls},
      {"bad url", CURLE_URL_MALFORMAT, HttpError::Kind::other},
      {"scheme", CURLE_UNSUPPORTED_PROTOCOL, HttpError::Kind::other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto error = httpErrorFromCurl(row.code, "");
    EXPECT_EQ(error.kind(), row.kind);
    EXPECT_FALSE(std::string(error.what()).empty());
  }
  EXPECT_STREQ(httpErrorFromCurl(CURLE_COULDNT_CONNECT, "Failed to connect to host").what(), "Failed to connect to host");
}

TEST(Http, OnlyHttpSchemesAreUsed) {
  Collector collector;
  EXPECT_EQ(failureKind({"GET", "file:///etc/hostname"}, collector), HttpError::Kind::other);
  EXPECT_FALSE(collector.head);
}

}  // namespace
}  // namespace http_test
}  // namespace velta
