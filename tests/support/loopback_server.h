// A test-only HTTP/1.1 server on 127.0.0.1 that answers each request with the next scripted
// response: status, headers, a body written in pieces with pauses, and an ending that may finish
// the body, cut the connection mid-body, reset it without answering, or hold it open until the
// client leaves. A response closes its connection unless it keeps it alive for further requests.
// An optional gate may refuse a request in the script's place, as a vendor checking what it is
// sent. Every request is recorded with the connection it came on. Nothing here reaches beyond the
// loopback interface.
//
// Thread rule: the server answers on its own thread, one request at a time (connections kept
// alive wait while another is answered); enqueue(), setGate(), requests() and
// waitForClientToLeave() may be called from any thread; the gate runs on the server's thread. The
// destructor stops the server, ending any pause or held connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace velta::testing {

struct ScriptedResponse {
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pauseBefore{0};
  };
  enum class Framing { chunked, contentLength };
  // `reset`: the request is read, then the connection is reset with no response at all.
  enum class Ending { complete, cut, holdOpen, reset };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;
  Framing framing = Framing::chunked;
  Ending ending = Ending::complete;
  // A complete response then leaves its connection open for the next request (no
  // "Connection: close"); `closeAfter` still closes it, without saying so in advance.
  bool keepAlive = false;
  bool closeAfter = false;

  // A whole body in one piece with a Content-Length.
  static ScriptedResponse whole(int status, std::string body,
                                std::vector<std::pair<std::string, std::string>> headers = {});
  // An event stream (200, text/event-stream) sent in chunks of `pieceSize` bytes.
  static ScriptedResponse eventStream(std::string_view body, size_t pieceSize,
                                      std::chrono::milliseconds pause = std::chrono::milliseconds(0));
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection it came on, counted from 0

  // The last header of this name, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string baseURL() const;

  // Responses go out in the order queued; a request finding none gets 500 "no scripted response".
  void enqueue(ScriptedResponse response);
  std::vector<RecordedRequest> requests() const;

  // Sees every request first: a response it returns goes out instead of the next scripted one,
  // which stays queued; nullopt lets the script answer.
  using Gate = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;
  void setGate(Gate gate);

  // Waits until a held-open connection has been closed by its client; false after `limit`.
  bool waitForClientToLeave(std::chrono::seconds limit);

 private:
  void serve();
  // Answers one request; true when the connection stays open for another.
  bool answer(int connection, int ordinal);
  // Sleeps, or returns false early when the server stops.
  bool pause(std::chrono::milliseconds duration);
  void holdUntilClientLeaves(int connection);

  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;

  // Guarded by mutex.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ScriptedResponse> script_;
  Gate gate_;
  std::vector<RecordedRequest> requests_;
  bool clientLeft_ = false;
  bool stopping_ = false;

  std::thread thread_;
};

#ifdef VELTA_FIXTURES_DIR
// The bytes of tests/fixtures/<relativePath>.
inline std::string readFixture(const std::string& relativePath) {
  return readFile(std::filesystem::path(VELTA_FIXTURES_DIR) / relativePath);
}
#endif

}  // namespace velta::testing
