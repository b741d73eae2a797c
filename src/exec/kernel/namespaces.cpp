/*
 * Tries out namespaces in short-lived children and writes the id maps of a user namespace. Both
 * probes clone a child with the given flags, wait for it so that no zombie stays, and return 0 or
 * an errno. probeOwnProc() also has its child call mapOwnIds() and mount a /proc, and gets the
 * outcome back through a pipe.
 */
#include "exec/kernel/namespaces.h"

#include <fcntl.h>
#include <sys/mount.h>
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
  // The kernel takes an id map in a single write, so a short one is not continued but reported as
  // EIO.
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
int probeOwnProc(int flags, const std::string& uidMap, const std::string& gidMap) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t pid = pid_t(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0));
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (pid == 0) {
    int error = mapOwnIds(uidMap, gidMap);
    // Mounts are made private first, or the new /proc could propagate back to the namespace the
    // child came from.
    if (error == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) error = errno;
    if (error == 0 && ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  // ECHILD stands for a child that died before reporting: read() then meets the end of the pipe,
  // which it can only do because the parent's write end is closed.
  int error = ECHILD;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  int status;
  while (waitForProcess(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return n == ssize_t(sizeof error) ? error : ECHILD;
}

int mapOwnIds(const std::string& uidMap, const std::string& gidMap) {
  if (uidMap.empty()) return 0;
  // An unprivileged process may write gid_map only once setgroups is denied, so this comes first;
  // ENOENT passes for a kernel without that file.
  if (int error = writeWhole("/proc/self/setgroups", "deny"); error != 0 && error != ENOENT) return error;
  if (int error = writeWhole("/proc/self/uid_map", uidMap); error != 0) return error;
  return writeWhole("/proc/self/gid_map", gidMap);
}

}  // namespace velta::kernel
