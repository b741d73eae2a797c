// The HttpTransport over libcurl: one easy handle per request, run on the calling thread and
// closed with its connection when the exchange ends, so a stopped request leaves nothing open.
// Thread rule: stateless after construction; perform() may run on many threads at once.
#pragma once

#include <string_view>

#include "platform/http.h"

namespace velta {

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport();
  void perform(const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stop) override;
};

// The one place that turns a libcurl result code into an HttpError. `detail` is libcurl's own
// error text for the transfer, when it gave one.
HttpError httpErrorFromCurl(int curlCode, std::string_view detail);

}  // namespace velta
