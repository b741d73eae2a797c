// The HttpTransport over libcurl (opened on the first request, see curl_library.h).
//
// Connections are kept between requests: each request borrows an idle libcurl handle, which keeps
// its open connections (libcurl reuses one only for the same scheme, host and port) and the trust
// store it read; a handle goes back idle only after a whole, successful exchange. After a failure,
// a stop, or a body the handler ended early, the handle and its connection are closed, so a retry
// always opens a new connection. TLS sessions and name lookups are shared by all of this
// transport's handles; connections are not, since libcurl cannot share a connection cache
// between threads safely.
//
// Thread rule: perform() may run on many threads at once, each on its own handle. The transport
// must outlive every perform(); on destruction it closes its idle handles, or, should a request
// still be running, leaves them to the end of the process. A transport must not be destroyed by
// the exit of the process (a static one): OpenSSL may have been cleaned up by then. The one of
// sharedHttpTransport() is instead closed by an exit handler that runs before OpenSSL's.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace velta {

class CurlTransport final : public HttpTransport {
 public:
  // `trustFile`: a bundle of trusted certificate authorities to use instead of the system's;
  // empty for the system's.
  explicit CurlTransport(std::string trustFile = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  void perform(const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stop) override;

 private:
  class Handles;
  Handles& handles();

  const std::string trustFile_;
  std::once_flag opened_;
  std::unique_ptr<Handles> handles_;  // made by the first perform()
};

// The one place that turns a libcurl result code into an HttpError. `detail` is libcurl's own
// error text for the transfer, when it gave one.
HttpError httpErrorFromCurl(int curlCode, std::string_view detail);

}  // namespace velta
