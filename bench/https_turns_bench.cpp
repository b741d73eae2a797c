// A run's model turns over HTTPS: two streamed turns to a local TLS server, as a run sends them to
// one provider. It compares one transport kept for the run (its connection, TLS session and
// trust store carried from turn to turn) with a new connection for each turn, as every request
// had before connections were kept. Figures per run: the client thread's CPU time, the TLS
// handshakes the server saw (full and resumed) and how often the trust file was opened.
//
// The server's certificate comes from a certificate authority made here with the `openssl`
// command; the trust file is the system's bundle with that authority added, so reading it costs
// what reading the system's costs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/curl_transport.h"
#include "providers/streaming_service.h"

namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A throw-away certificate authority, a certificate for 127.0.0.1 signed by it, and the trust
// file: the system's bundle followed by the authority.
struct LocalAuthority {
  fs::path folder;
  fs::path trustFile, certificate, key;

  LocalAuthority() {
    std::string pattern = (fs::temp_directory_path() / "velta-https-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    trustFile = folder / "trust.pem";
    certificate = folder / "server.pem";
    key = folder / "server.key";
    std::string at = "cd '" + folder.string() + "' && ";
    std::string quiet = " >/dev/null 2>&1";
    std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
    run(at + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
             " -subj '/CN=Velta bench authority' -keyout ca.key -out ca.pem" + quiet);
    run(at + "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
             " -subj '/CN=127.0.0.1' -keyout server.key -out server.csr" + quiet);
    run(at + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1"
             " -extfile server.ext -out server.pem" + quiet);
    run(at + "cat /etc/ssl/certs/ca-certificates.crt ca.pem > trust.pem");
  }
  ~LocalAuthority() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Answers every request on a connection with the same short event stream, keeping the
// connection open until the client closes it, or closing it after each response when
// `closeEachConnection`. One connection at a time, on its own thread.
class TlsServer {
 public:
  TlsServer(const LocalAuthority& authority, bool closeEachConnection) : closeEachConnection_(closeEachConnection) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(context_, authority.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, authority.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("TLS server set-up failed");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("TLS server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/v1/messages"; }
  int64_t fullHandshakes() const { return full_; }
  int64_t resumedHandshakes() const { return resumed_; }

 private:
  void serve() {
    while (!stopping_) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // As servers of streamed replies do: each response goes out at once, not after an ACK.
      int on = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      SSL* tls = SSL_new(context_);
      SSL_set_fd(tls, connection);
      if (SSL_accept(tls) == 1) {
        (SSL_session_reused(tls) ? resumed_ : full_)++;
        while (answer(tls, closeEachConnection_) && !closeEachConnection_) {
        }
        SSL_shutdown(tls);
      }
      SSL_free(tls);
      ::close(connection);
    }
  }

  // One request read and answered; false when the client has gone.
  static bool answer(SSL* tls, bool closing) {
    std::string data;
    char buffer[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(tls, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, size_t(n));
    }
    size_t length = 0;
    size_t at = data.find("ontent-Length:");  // the client spells it Content-Length
    if (at != std::string::npos) length = std::stoul(data.substr(at + 14));
    while (data.size() < headEnd + 4 + length) {
      int n = SSL_read(tls, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, size_t(n));
    }
    static const std::string body =
        "event: message_start\ndata: {\"type\":\"message_start\"}\n\n"
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Done.\"}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                           std::to_string(body.size()) + (closing ? "\r\nConnection: close" : "") +
                           "\r\n\r\n" + body;
    return SSL_write(tls, response.data(), int(response.size())) == int(response.size());
  }

  const bool closeEachConnection_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> full_{0};
  std::atomic<int64_t> resumed_{0};
  std::thread thread_;
};

// Counts the openings of one file. Closings are watched too: inotify merges identical events
// that follow each other unread, and an opening always comes between two closings.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE) < 0) throw std::runtime_error("no inotify");
  }
  ~OpenCounter() { ::close(fd_); }
  int64_t count() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opened_;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return opened_;
  }

 private:
  int fd_ = -1;
  int64_t opened_ = 0;
};

void turn(velta::HttpTransport& transport, const std::string& url, int number) {
  velta::StreamingService service(transport, velta::RealSleeper::instance());
  velta::HttpRequest request{"POST", url, {{"content-type", "application/json"}},
                             "{\"turn\":" + std::to_string(number) + "}"};
  int events = 0;
  service.sseEvents(request, velta::ProviderID::anthropic, {}, [&](velta::SSEEvent&&) { ++events; });
  if (events != 3) throw std::runtime_error("the turn's events did not all arrive");
}

void twoTurns(benchmark::State& state, bool keepTransport, bool serverClosesConnections) {
  static LocalAuthority authority;
  TlsServer server(authority, serverClosesConnections);
  OpenCounter trustReads(authority.trustFile);
  for (auto _ : state) {
    if (keepTransport) {
      velta::CurlTransport transport(authority.trustFile);
      turn(transport, server.url(), 1);
      turn(transport, server.url(), 2);
    } else {
      for (int number = 1; number <= 2; ++number) {
        velta::CurlTransport transport(authority.trustFile);
        turn(transport, server.url(), number);
      }
    }
  }
  double runs = double(state.iterations());
  state.counters["full_handshakes"] = double(server.fullHandshakes()) / runs;
  state.counters["resumed_handshakes"] = double(server.resumedHandshakes()) / runs;
  state.counters["trust_reads"] = double(trustReads.count()) / runs;
}

// As every turn ran before connections were kept: a new handle, connection and trust store.
void BM_TwoTurnsNewConnectionEachTurn(benchmark::State& state) { twoTurns(state, false, false); }
void BM_TwoTurnsKeptConnection(benchmark::State& state) { twoTurns(state, true, false); }
// A server that closes each connection: the second turn resumes the first one's TLS session.
void BM_TwoTurnsServerClosesEachConnection(benchmark::State& state) { twoTurns(state, true, true); }
BENCHMARK(BM_TwoTurnsNewConnectionEachTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoTurnsKeptConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoTurnsServerClosesEachConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
