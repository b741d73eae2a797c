#include "platform/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace velta {

namespace {

// What the libcurl callbacks share for one exchange. Exceptions never cross libcurl's C frames:
// a callback stores what the handler threw and aborts the transfer instead.
struct Exchange {
  CURL* easy = nullptr;
  HttpResponseHandler& handler;
  std::stop_token stop;
  HttpResponseHead head;
  bool headDelivered = false;
  bool stoppedByHandler = false;
  bool stoppedByCaller = false;
  std::exception_ptr handlerError;

  // Requires: the final response's header block has been read.
  void deliverHead() {
    if (headDelivered) return;
    headDelivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = int(code);
    handler.onHead(head);
  }
};

std::string_view trimmed(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::string_view line(data, size * count);
  // Each status line opens a new block: an interim 1xx response's headers are not the final ones.
  if (line.starts_with("HTTP/")) {
    exchange.head.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.head.headers.push_back(
        {std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
  }
  return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  if (exchange.stop.stop_requested()) {
    exchange.stoppedByCaller = true;
    return 0;
  }
  try {
    exchange.deliverHead();
    if (!exchange.handler.onBody(std::string_view(data, size * count))) {
      exchange.stoppedByHandler = true;
      return 0;
    }
  } catch (...) {
    exchange.handlerError = std::current_exception();
    return 0;
  }
  return size * count;
}

// Called at least about once a second while a transfer waits, which bounds how long a stop takes.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(context);
  if (!exchange.stop.stop_requested()) return 0;
  exchange.stoppedByCaller = true;
  return 1;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void append(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw HttpError(HttpError::Kind::other, "Out of memory for request headers.");
  list.release();
  list.reset(grown);
}

}  // namespace

CurlTransport::CurlTransport() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlTransport::perform(const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stop) {
  if (stop.stop_requested()) throw httpErrorFromCurl(CURLE_ABORTED_BY_CALLBACK, {});

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // A line break in a header would let its value write further headers of its own.
  for (const auto& header : request.headers) {
    if (hasLineBreak(header.name) || hasLineBreak(header.value)) {
      throw HttpError(HttpError::Kind::other, "The request header " + header.name + " holds a line break.");
    }
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    append(headers, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // Bodies go out at once; no waiting for a "100 Continue" that a server may never send.
  append(headers, "Expect:");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw HttpError(HttpError::Kind::other, "The HTTP client could not be created.");
  CURL* h = easy.get();
  Exchange exchange{h, handler, stop};
  char errorText[CURL_ERROR_SIZE] = {};

  auto idle = std::min(kHttpIdleTimeout, request.timeout.value_or(kHttpIdleTimeout));
  idle = std::max(idle, std::chrono::seconds(1));

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(idle.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(idle.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, long(kHttpTotalTimeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);

  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = curl_easy_perform(h);
  if (exchange.handlerError) std::rethrow_exception(exchange.handlerError);
  if (exchange.stoppedByCaller) throw httpErrorFromCurl(CURLE_ABORTED_BY_CALLBACK, {});
  if (exchange.stoppedByHandler && code == CURLE_WRITE_ERROR) return;
  if (code != CURLE_OK) throw httpErrorFromCurl(code, errorText);
  exchange.deliverHead();  // a response without body bytes still has its head
}

HttpError httpErrorFromCurl(int curlCode, std::string_view detail) {
  using Kind = HttpError::Kind;
  auto code = CURLcode(curlCode);
  auto message = [&] { return detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail); };
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError(Kind::cancelled, "The request was cancelled.");
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError(Kind::timedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError(Kind::connectFailed, message());
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpError(Kind::connectionLost, message());
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return HttpError(Kind::tls, message());
    default:
      return HttpError(Kind::other, message());
  }
}

HttpTransport& sharedHttpTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace velta
