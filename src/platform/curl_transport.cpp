#include "platform/curl_transport.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/curl_library.h"

namespace velta {

namespace {

// Idle handles kept beyond this many are closed: more requests than this rarely run at once.
constexpr size_t kMaxIdleHandles = 4;

// What the libcurl callbacks share for one exchange. Exceptions never cross libcurl's C frames:
// a callback stores what the handler threw and aborts the transfer instead.
struct Exchange {
  const CurlLibrary& curl;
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
    curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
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

// The request's header lines, freed with the list.
class HeaderList {
 public:
  explicit HeaderList(const CurlLibrary& curl) : curl_(curl) {}
  ~HeaderList() { curl_.slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void append(const std::string& line) {
    curl_slist* grown = curl_.slist_append(list_, line.c_str());
    if (grown == nullptr) throw HttpError(HttpError::Kind::other, "Out of memory for request headers.");
    list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlLibrary& curl_;
  curl_slist* list_ = nullptr;
};

std::string describe(CURLcode code) {
  try {
    return curlLibrary().easy_strerror(code);
  } catch (const HttpError&) {
    return "libcurl error " + std::to_string(int(code));
  }
}

}  // namespace

// The share handle and the idle easy handles of one transport.
class CurlTransport::Handles {
 public:
  // Throws HttpError when libcurl cannot be opened or the share cannot be set up.
  Handles() : curl(curlLibrary()) {
    share_ = curl.share_init();
    if (share_ == nullptr) throw HttpError(HttpError::Kind::other, "The HTTP client could not be created.");
    bool ready = curl.share_setopt(share_, CURLSHOPT_LOCKFUNC, &Handles::lock) == CURLSHE_OK &&
                 curl.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Handles::unlock) == CURLSHE_OK &&
                 curl.share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                 curl.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                 curl.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ready) {
      curl.share_cleanup(share_);
      throw HttpError(HttpError::Kind::other, "The HTTP client's shared state could not be set up.");
    }
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  // The most recently returned idle handle with its options reset (its connections, trust store,
  // and place in the share kept), or a new one.
  CURL* take() {
    CURL* easy = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw HttpError(HttpError::Kind::other, "The HTTP client has been closed.");
      ++lent_;
      if (!idle_.empty()) {
        easy = idle_.back();
        idle_.pop_back();
      }
    }
    if (easy != nullptr) {
      curl.easy_reset(easy);
      return easy;
    }
    easy = curl.easy_init();
    if (easy == nullptr) {
      giveBack(nullptr, false);
      throw HttpError(HttpError::Kind::other, "The HTTP client could not be created.");
    }
    return easy;
  }

  // Keeps `easy` for a later request when `reusable`, else closes it with its connections.
  void giveBack(CURL* easy, bool reusable) {
    {
      std::lock_guard lock(mutex_);
      --lent_;
      if (easy != nullptr && reusable && idle_.size() < kMaxIdleHandles) {
        idle_.push_back(easy);
        return;
      }
    }
    if (easy != nullptr) curl.easy_cleanup(easy);
  }

  // Closes the idle handles and the share, after which take() fails; false, doing nothing,
  // while a handle is lent.
  bool closeIfIdle() {
    std::vector<CURL*> closing;
    {
      std::lock_guard lock(mutex_);
      if (lent_ > 0) return false;
      if (closed_) return true;
      closed_ = true;
      closing.swap(idle_);
    }
    for (CURL* easy : closing) curl.easy_cleanup(easy);
    curl.share_cleanup(share_);
    return true;
  }

  CURLSH* share() const { return share_; }

  const CurlLibrary& curl;

 private:
  // libcurl asks for one kind of shared data at a time; each kind has its own lock.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Handles*>(self)->locks_.at(size_t(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Handles*>(self)->locks_.at(size_t(data)).unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;

  // Guarded by mutex.
  std::mutex mutex_;
  std::vector<CURL*> idle_;
  int lent_ = 0;
  bool closed_ = false;
};

namespace {
// The transport of sharedHttpTransport(), which is never destroyed.
CurlTransport* processTransport = nullptr;
}  // namespace

CurlTransport::CurlTransport(std::string trustFile) : trustFile_(std::move(trustFile)) {}

CurlTransport::~CurlTransport() {
  // A request still running (a thread not joined at exit) keeps everything to the process's end.
  if (handles_ && !handles_->closeIfIdle()) (void)handles_.release();
}

CurlTransport::Handles& CurlTransport::handles() {
  std::call_once(opened_, [this] {
    handles_ = std::make_unique<Handles>();
    // Registered after libcurl has set OpenSSL up, this runs at exit before OpenSSL's own
    // clean-up, which would leave open TLS connections nothing to close them with.
    if (this == processTransport) std::atexit([] { processTransport->handles_->closeIfIdle(); });
  });
  return *handles_;
}

void CurlTransport::perform(const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stop) {
  if (stop.stop_requested()) throw httpErrorFromCurl(CURLE_ABORTED_BY_CALLBACK, {});
  // A line break in a header would let its value write further headers of its own.
  for (const auto& header : request.headers) {
    if (hasLineBreak(header.name) || hasLineBreak(header.value)) {
      throw HttpError(HttpError::Kind::other, "The request header " + header.name + " holds a line break.");
    }
  }

  Handles& pool = handles();
  const CurlLibrary& curl = pool.curl;
  HeaderList headers(curl);
  for (const auto& header : request.headers) {
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    headers.append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // Bodies go out at once; no waiting for a "100 Continue" that a server may never send.
  headers.append("Expect:");

  // One borrowed handle; it goes back idle only when marked reusable.
  struct Lease {
    Handles& handles;
    CURL* easy;
    bool reusable = false;
    ~Lease() { handles.giveBack(easy, reusable); }
  } lease{pool, pool.take()};
  CURL* h = lease.easy;
  Exchange exchange{curl, h, handler, stop};
  char errorText[CURL_ERROR_SIZE] = {};

  auto idle = std::min(kHttpIdleTimeout, request.timeout.value_or(kHttpIdleTimeout));
  idle = std::max(idle, std::chrono::seconds(1));

  auto set = curl.easy_setopt;
  set(h, CURLOPT_SHARE, pool.share());
  set(h, CURLOPT_URL, request.url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trustFile_.empty()) {
    set(h, CURLOPT_CAINFO, trustFile_.c_str());
    set(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
  set(h, CURLOPT_ACCEPT_ENCODING, "");
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_CONNECTTIMEOUT, long(idle.count()));
  set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(h, CURLOPT_LOW_SPEED_TIME, long(idle.count()));
  set(h, CURLOPT_TIMEOUT, long(kHttpTotalTimeout.count()));
  set(h, CURLOPT_ERRORBUFFER, errorText);
  set(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  set(h, CURLOPT_HEADERDATA, &exchange);
  set(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
  set(h, CURLOPT_WRITEDATA, &exchange);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  set(h, CURLOPT_XFERINFODATA, &exchange);

  if (request.method == "GET" && request.body.empty()) {
    set(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    set(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = curl.easy_perform(h);
  if (exchange.handlerError) std::rethrow_exception(exchange.handlerError);
  if (exchange.stoppedByCaller) throw httpErrorFromCurl(CURLE_ABORTED_BY_CALLBACK, {});
  if (exchange.stoppedByHandler && code == CURLE_WRITE_ERROR) return;
  if (code != CURLE_OK) throw httpErrorFromCurl(code, errorText);
  exchange.deliverHead();  // a response without body bytes still has its head
  // Only a whole exchange leaves its connection fit for the next request.
  lease.reusable = true;
}

HttpError httpErrorFromCurl(int curlCode, std::string_view detail) {
  using Kind = HttpError::Kind;
  auto code = CURLcode(curlCode);
  auto message = [&] { return detail.empty() ? describe(code) : std::string(detail); };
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
  // Left alive at exit: closed instead by the handler registered when it is first used.
  static CurlTransport* const transport = processTransport = new CurlTransport();
  return *transport;
}

}  // namespace velta
