#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/curl_transport.h"
#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/process_watch.h"

namespace velta {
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
}  // namespace velta
