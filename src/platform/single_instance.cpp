#include "platform/single_instance.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_lock.h"

namespace velta {

namespace {

constexpr std::string_view kRequest = "raise\n";
constexpr std::string_view kAnswer = "raised\n";

sockaddr_un socketAddress(const std::filesystem::path& dataFolder, socklen_t& length) {
  const std::string name = SingleInstance::socketName(dataFolder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// Anyone on the machine can bind or reach an abstract socket: only this user's own processes
// count, at either end.
bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

bool waitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Up to `size` bytes from `fd`, waiting at most `milliseconds` for each part.
std::string receive(int fd, size_t size, int milliseconds) {
  std::string got(size, '\0');
  size_t count = 0;
  while (count < size && waitFor(fd, POLLIN, milliseconds)) {
    const ssize_t n = ::recv(fd, got.data() + count, size - count, 0);
    if (n <= 0) break;
    count += size_t(n);
  }
  got.resize(count);
  return got;
}

}  // namespace

// An abstract socket (no file to leave behind, no path length to outgrow), named by the user and
// the folder's resolved path so two folders, or two users, never meet.
std::string SingleInstance::socketName(const std::filesystem::path& dataFolder) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(dataFolder, ec);
  if (ec) resolved = dataFolder;
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : resolved.string()) hash = (hash ^ c) * 1099511628211ull;
  char name[96];
  const int written = std::snprintf(name, sizeof name, "velta-agent-app-%u-%016llx", unsigned(::getuid()),
                                    static_cast<unsigned long long>(hash));
  return std::string(name, size_t(written));
}

SingleInstance SingleInstance::claim(const std::filesystem::path& dataFolder) {
  SingleInstance instance;
  const std::filesystem::path path = dataFolder / "app.lock";
  UniqueFd fd = openLockFile(path);
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      instance.state_ = Claim::taken;
      return instance;
    }
    instance.state_ = Claim::unguarded;
    instance.reason_ = path.string() + " cannot be locked (" + std::strerror(errno) + ")";
    return instance;
  }
  instance.state_ = Claim::owner;
  instance.lock_ = std::move(fd);
  socklen_t length = 0;
  sockaddr_un address = socketAddress(dataFolder, length);
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // Without the socket the app still owns the folder; a later start cannot bring it forward.
  if (!listening.valid() || ::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listening.get(), 8) != 0) {
    instance.listenProblem_ = "the hand-over socket @" + socketName(dataFolder) + " cannot be used (" +
                              std::strerror(errno) + ")";
    return instance;
  }
  instance.listen_ = std::move(listening);
  return instance;
}

SingleInstance::HandOver SingleInstance::handOver(const std::filesystem::path& dataFolder, int seconds) {
  socklen_t length = 0;
  sockaddr_un address = socketAddress(dataFolder, length);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return HandOver::noListener;
  // Non-blocking: a listener whose queue is full counts as one that does not answer.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return errno == EAGAIN ? HandOver::noAnswer : HandOver::noListener;
  }
  if (!peerIsThisUser(fd.get())) return HandOver::foreign;
  if (!waitFor(fd.get(), POLLOUT, seconds * 1000) ||
      ::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != ssize_t(kRequest.size())) {
    return HandOver::noAnswer;
  }
  return receive(fd.get(), kAnswer.size(), seconds * 1000) == kAnswer ? HandOver::raised : HandOver::noAnswer;
}

bool SingleInstance::acceptRequest() const {
  if (!listen_.valid()) return false;
  UniqueFd peer(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.valid()) return false;
  if (!peerIsThisUser(peer.get())) return false;
  // The request is one short line, sent at once; a peer that sends nothing is not waited on long.
  if (receive(peer.get(), kRequest.size(), 1000) != kRequest) return false;
  (void)::send(peer.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  return true;
}

}  // namespace velta
