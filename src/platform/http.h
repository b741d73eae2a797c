// Streamed HTTP: one request out, then its response head, then its body in pieces as they arrive.
//
// Thread rule: a transport is shared and safe from any number of threads at once; perform() runs
// one whole exchange on the calling thread. Outcomes of perform():
//   - returns normally after the whole body, or as soon as the handler's onBody asked to stop;
//   - throws HttpError of kind `cancelled` when `stop` is requested (before or during the
//     exchange), and of the other kinds for transport failures and time-outs;
//   - rethrows whatever the handler threw, after the connection is closed.
// The handler sees onHead exactly once before any body piece whenever a response arrived, even
// for an empty body. No redirect is followed: a 3xx response is handed over like any other.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

// Sent with every request.
inline constexpr std::string_view kHttpUserAgent = "VeltaAgent/1.0 (Linux)";
// The longest wait for further data, and the longest one whole request may take.
inline constexpr std::chrono::seconds kHttpIdleTimeout{120};
inline constexpr std::chrono::seconds kHttpTotalTimeout{900};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // The request's own limit on a wait for data; the shorter of it and kHttpIdleTimeout applies.
  std::optional<std::chrono::seconds> timeout;
};

struct HttpResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, of the final response only

  // The value of the last header with this name, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    cancelled,       // the caller's stop was requested
    timedOut,        // no data within the idle limit, or the whole request took too long
    connectFailed,   // name lookup or connection refused
    connectionLost,  // the peer closed or reset the connection before the body ended
    tls,             // certificate or handshake failure
    other,           // a malformed URL, an unsupported scheme, anything else
  };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HttpResponseHandler {
 public:
  virtual ~HttpResponseHandler() = default;
  virtual void onHead(const HttpResponseHead& head) = 0;
  // Returns false to end the transfer early; perform() then returns normally.
  virtual bool onBody(std::string_view bytes) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual void perform(const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stop) = 0;
};

// The process's one transport (libcurl); created on first use and kept for the life of the
// process. Its connections are closed at exit, unless a request is still running then.
HttpTransport& sharedHttpTransport();

}  // namespace velta
