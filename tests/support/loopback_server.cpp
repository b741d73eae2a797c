#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace velta::testing {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Reads one request; nullopt when the client sent nothing usable.
std::optional<RecordedRequest> readRequest(int fd) {
  std::string data;
  char buffer[8192];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || data.size() > (1 << 20)) return std::nullopt;
    data.append(buffer, size_t(n));
  }
  RecordedRequest request;
  std::string_view head(data.data(), headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
  request.method = std::string(first.substr(0, sp1));
  request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t contentLength = 0;
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    if (sameName(request.headers.back().first, "Content-Length")) {
      contentLength = std::stoul(request.headers.back().second);
    }
  }
  request.body = data.substr(headEnd + 4);
  while (request.body.size() < contentLength) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, size_t(n));
  }
  return request;
}

}  // namespace

ScriptedResponse ScriptedResponse::whole(int status, std::string body,
                                         std::vector<std::pair<std::string, std::string>> headers) {
  ScriptedResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.pieces.push_back({std::move(body), {}});
  response.framing = Framing::contentLength;
  return response;
}

ScriptedResponse ScriptedResponse::eventStream(std::string_view body, size_t pieceSize,
                                               std::chrono::milliseconds pause) {
  ScriptedResponse response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  for (size_t at = 0; at < body.size(); at += pieceSize) {
    response.pieces.push_back({std::string(body.substr(at, pieceSize)), pause});
  }
  return response;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (sameName(it->first, name)) return it->second;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer() {
  // A proxy named in the environment must not stand between the client and this server.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int fds[2];
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("loopback server could not start");
  }
  port_ = ntohs(address.sin_port);
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  char byte = 0;
  (void)!::write(wakeWrite_, &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string LoopbackServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

void LoopbackServer::setGate(Gate gate) {
  std::lock_guard lock(mutex_);
  gate_ = std::move(gate);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::waitForClientToLeave(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return clientLeft_; });
}

void LoopbackServer::serve() {
  struct Open {
    int fd;
    int ordinal;
  };
  std::vector<Open> open;  // connections kept alive, waiting for their next request
  int accepted = 0;
  for (;;) {
    std::vector<pollfd> fds = {{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Open& connection : open) fds.push_back({connection.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    // Backwards, so that closing one leaves the places of those still to visit unchanged.
    for (size_t i = open.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      if (!answer(open[i].fd, open[i].ordinal)) {
        ::close(open[i].fd);
        open.erase(open.begin() + std::ptrdiff_t(i));
      }
    }
    if (fds[1].revents == 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    int ordinal = accepted++;
    if (answer(connection, ordinal)) {
      open.push_back({connection, ordinal});
    } else {
      ::close(connection);
    }
  }
  for (const Open& connection : open) ::close(connection.fd);
}

bool LoopbackServer::pause(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return true;
  pollfd wake{wakeRead_, POLLIN, 0};
  return ::poll(&wake, 1, int(duration.count())) == 0;
}

void LoopbackServer::holdUntilClientLeaves(int connection) {
  for (;;) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    char buffer[256];
    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
  }
  {
    std::lock_guard lock(mutex_);
    clientLeft_ = true;
  }
  changed_.notify_all();
}

bool LoopbackServer::answer(int connection, int ordinal) {
  auto request = readRequest(connection);
  if (!request) return false;
  request->connection = ordinal;
  ScriptedResponse response;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    std::optional<ScriptedResponse> refusal = gate_ ? gate_(*request) : std::nullopt;
    if (refusal) {
      response = std::move(*refusal);
    } else if (script_.empty()) {
      response = ScriptedResponse::whole(500, "no scripted response");
    } else {
      response = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (response.ending == ScriptedResponse::Ending::reset) {
    linger abort{1, 0};  // closing then sends a reset, not an orderly end
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return false;
  }

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.framing == ScriptedResponse::Framing::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    size_t length = 0;
    for (const auto& piece : response.pieces) length += piece.bytes.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (!response.keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!sendAll(connection, head)) return false;

  for (const auto& piece : response.pieces) {
    if (!pause(piece.pauseBefore)) return false;
    if (response.framing == ScriptedResponse::Framing::chunked) {
      if (piece.bytes.empty()) continue;  // an empty chunk would end the body
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.bytes.size());
      if (!sendAll(connection, size) || !sendAll(connection, piece.bytes) || !sendAll(connection, "\r\n")) {
        return false;
      }
    } else if (!sendAll(connection, piece.bytes)) {
      return false;
    }
  }

  switch (response.ending) {
    case ScriptedResponse::Ending::complete:
      if (response.framing == ScriptedResponse::Framing::chunked && !sendAll(connection, "0\r\n\r\n")) {
        return false;
      }
      if (response.keepAlive && !response.closeAfter) return true;
      ::shutdown(connection, SHUT_WR);
      break;
    case ScriptedResponse::Ending::cut:
    case ScriptedResponse::Ending::reset:
      break;  // closed by the caller with the body unfinished
    case ScriptedResponse::Ending::holdOpen:
      holdUntilClientLeaves(connection);
      break;
  }
  return false;
}

}  // namespace velta::testing
