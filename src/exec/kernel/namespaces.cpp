#include "exec/kernel/namespaces.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_signal.h"

namespace velta::kernel {

namespace {

// Writes a whole short text to a file; for the child, so only system calls.
int writeWhole(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ssize_t n = ::write(fd, text.data(), text.size());
  int error = n == ssize_t(text.size()) ? 0 : (n < 0 ? errno : EIO);
  ::close(fd);
  return error;
}

}  // namespace

int probeNamespaces(int flags) {
  pid_t pid = pid_t(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0));
  if (pid < 0) return errno;
  if (pid == 0) ::_exit(0);
  int status;
  while (waitForProcess(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
int mapOwnIds(const std::string& uidMap, const std::string& gidMap) {
  if (uidMap.empty()) return 0;
  if (int error = writeWhole("/proc/self/setgroups", "deny"); error != 0 && error != ENOENT) return error;
  if (int error = writeWhole("/proc/self/uid_map", uidMap); error != 0) return error;
  return writeWhole("/proc/self/gid_map", gidMap);
}

}  // namespace velta::kernel
