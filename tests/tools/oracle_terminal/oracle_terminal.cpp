// The effect oracle's terminal: runs a command with a new pseudo-terminal as its controlling
// terminal (owned by the user the line runs as) and logs what reached the terminal's other end:
// "<bytes> <the first of them>". The command keeps the standard streams it was given.
// Arguments: <log> <uid> <program> [arguments...]. Exits as the command did (128 + the signal
// that ended it). Built without the sanitizer and with libc alone: it starts once per line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// As Python's %r shows bytes, which the log's readers compare against.
void quoted(FILE* out, const unsigned char* bytes, size_t size) {
  const bool single = std::memchr(bytes, '\'', size) == nullptr || std::memchr(bytes, '"', size) != nullptr;
  const char quote = single ? '\'' : '"';
  std::fprintf(out, "b%c", quote);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\\' || c == static_cast<unsigned char>(quote)) std::fprintf(out, "\\%c", c);
    else if (c == '\n') std::fputs("\\n", out);
    else if (c == '\r') std::fputs("\\r", out);
    else if (c == '\t') std::fputs("\\t", out);
    else if (c < 0x20 || c >= 0x7f) std::fprintf(out, "\\x%02x", c);
    else std::fputc(c, out);
  }
  std::fputc(quote, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: oracle_terminal <log> <uid> <program> [arguments...]\n");
    return 125;
  }
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("oracle_terminal: openpty");
    return 125;
  }
  if (fchown(slave, uid_t(std::atoi(argv[2])), gid_t(-1)) != 0) {
    std::perror("oracle_terminal: fchown");
    return 125;
  }
  // The command's end is learnt from a descriptor, so the wait needs no polling interval.
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);
  const int ended = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
  if (ended < 0) {
    std::perror("oracle_terminal: signalfd");
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("oracle_terminal: fork");
    return 125;
  }
  if (pid == 0) {
    sigprocmask(SIG_UNBLOCK, &child, nullptr);
    close(master);
    close(ended);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    if (slave > 2) close(slave);
    // The hang-up the session's end sends is ignored: what the line left running is ended apart
    // (timeout gives the hang-up back its default, so the lines ignore it again below it).
    signal(SIGHUP, SIG_IGN);
    execv(argv[3], argv + 3);
    std::perror(argv[3]);
    _exit(127);
  }
  // The terminal's side stays open here, as a terminal's does while its window lives, so its
  // other end never hangs up.
  unsigned long got = 0;
  unsigned char seen[80];
  size_t kept = 0;
  int status = 0;
  bool exited = false;
  for (;;) {
    // Once the command has ended, what it left running still has 50 ms of quiet to write in.
    pollfd fds[2] = {{master, POLLIN, 0}, {ended, POLLIN, 0}};
    const int ready = poll(fds, exited ? 1 : 2, exited ? 50 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[0].revents & POLLIN) {
      unsigned char chunk[4096];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n > 0) {
        got += static_cast<unsigned long>(n);
        for (ssize_t i = 0; i < n && kept < sizeof seen; ++i) seen[kept++] = chunk[i];
        continue;
      }
    }
    if (!exited && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      while (read(ended, &info, sizeof info) > 0) {
      }
      exited = waitpid(pid, &status, WNOHANG) == pid;
      continue;
    }
    if (exited && ready == 0) break;
  }
  if (got > 0) {
    if (FILE* log = std::fopen(argv[1], "a")) {
      std::fprintf(log, "%lu ", got);
      quoted(log, seen, kept);
      std::fputc('\n', log);
      std::fclose(log);
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
