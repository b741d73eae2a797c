#include "exec/kernel/seccomp.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/fs.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace velta::seccomp {

namespace {

// The numbers of the calls the filter looks at, per architecture; -1 where there is no such call.
// Written out rather than taken from <asm/unistd.h>: the table must also hold for an architecture
// this build is not for, and Debian 12's headers stop before the newest calls.
struct Numbers {
  uint32_t audit;
  bool x32;  // numbers from 0x40000000 on are another ABI's
  int socket, ioctl, ioUringSetup, keyctl, addKey, requestKey, open, openat, openat2, truncate;
  std::vector<int> attributeChanges;  // modes, owners, times and extended attributes
};

const Numbers& numbersOf(Architecture architecture) {
  static const Numbers x86_64{AUDIT_ARCH_X86_64, true, 41, 16, 425, 250, 248, 249, 2, 257, 437, 76,
                              // chmod fchmod fchmodat fchmodat2
                              {90, 91, 268, 452,
                               // chown fchown lchown fchownat
                               92, 93, 94, 260,
                               // utime utimes futimesat utimensat
                               132, 235, 261, 280,
                               // setxattr lsetxattr fsetxattr setxattrat
                               188, 189, 190, 463,
                               // removexattr lremovexattr fremovexattr removexattrat
                               197, 198, 199, 466}};
  // The generic table: no call that only takes a path where an *at call does the same.
  static const Numbers aarch64{AUDIT_ARCH_AARCH64, false, 198, 29, 425, 219, 217, 218, -1, 56, 437, 45,
                               {52, 53, 452, 55, 54, 88, 5, 6, 7, 463, 14, 15, 16, 466}};
  return architecture == Architecture::x86_64 ? x86_64 : aarch64;
}

// Keyrings named by the special ids whose keys are not the command's own: the user keyring and
// the user session keyring, which as root (no user namespace) are the real user's.
constexpr uint32_t kUserKeyring = uint32_t(-4), kUserSessionKeyring = uint32_t(-5);

// The calls that set a file's attributes by ioctl, numbered alike on both architectures.
constexpr uint32_t kSetFlags = FS_IOC_SETFLAGS, kSetFlags32 = FS_IOC32_SETFLAGS, kSetXattrFlags = FS_IOC_FSSETXATTR;

}  // namespace

std::optional<Architecture> nativeArchitecture() {
#if defined(__x86_64__)
  return Architecture::x86_64;
#elif defined(__aarch64__)
  return Architecture::aarch64;
#else
  return std::nullopt;
#endif
}

std::vector<sock_filter> commandFilter(ExecutionLimit limit, const FilterNeeds& needs) {
  const auto architecture = nativeArchitecture();
  if (!architecture) return {};
  return commandFilter(limit, needs, *architecture);
}

// A small seccomp program, assembled with its jumps counted by the helpers below: each block ends
// in a return.
std::vector<sock_filter> commandFilter(ExecutionLimit limit, const FilterNeeds& needs, Architecture architecture) {
  const Numbers& n = numbersOf(architecture);
  constexpr uint32_t nr = offsetof(seccomp_data, nr);
  constexpr uint32_t archAt = offsetof(seccomp_data, arch);
  auto arg = [](int index) { return uint32_t(offsetof(seccomp_data, args) + 8 * index); };  // low half
  const uint32_t allow = SECCOMP_RET_ALLOW;
  const uint32_t refuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  const uint32_t notPermitted = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  const uint32_t missing = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

  using Block = std::vector<sock_filter>;
  auto load = [](Block& b, uint32_t at) { b.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at)); };
  auto ret = [](Block& b, uint32_t value) { b.push_back(BPF_STMT(BPF_RET | BPF_K, value)); };
  // Skips the next instruction unless the value equals k.
  auto unless = [](Block& b, uint32_t k) { b.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 1)); };
  // `body` (ending in a return) runs for the call numbered `call`; the number stays loaded
  // otherwise. A call this architecture lacks has no block.
  std::vector<sock_filter> f;
  auto forCall = [&](int call, const Block& body) {
    if (call < 0) return;
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, uint8_t(body.size())));
    f.insert(f.end(), body.begin(), body.end());
  };
  auto refused = [&](uint32_t action) {
    Block b;
    ret(b, action);
    return b;
  };
  // Refused unless the low half of the argument at `index` names one of the command's own keyrings
  // (thread, process or session) or none (the default).
  auto ownKeyring = [&](Block& b, int index) {
    load(b, arg(index));
    b.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, uint32_t(KEY_SPEC_SESSION_KEYRING), 2, 0));
    b.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    ret(b, refuse);
  };
  // Refused when the low half of any of `args` names the user's keyrings, when the keyctl command
  // is one of `commands`, or, for a search, when what it finds is linked into another keyring.
  auto keyringsOf = [&](std::initializer_list<int> args, std::initializer_list<uint32_t> commands) {
    Block b;
    load(b, arg(0));
    for (uint32_t command : commands) {
      unless(b, command);
      ret(b, refuse);
    }
    Block destination;
    ownKeyring(destination, 4);
    b.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KEYCTL_SEARCH, 0, uint8_t(destination.size())));
    b.insert(b.end(), destination.begin(), destination.end());
    for (int index : args) {
      load(b, arg(index));
      unless(b, kUserKeyring);
      ret(b, refuse);
      unless(b, kUserSessionKeyring);
      ret(b, refuse);
    }
    ret(b, allow);
    return b;
  };
  // A new key goes into one of the command's own keyrings only.
  auto intoOwnKeyring = [&](int index) {
    Block b;
    ownKeyring(b, index);
    ret(b, allow);
    return b;
  };
  // Refused when the flags at `index` ask for truncation with an access mode Landlock does not
  // check for writing: reading only, or 3, which opens for neither yet truncates what the user may
  // write.
  auto uncheckedTruncation = [&](int index) {
    Block b;
    load(b, arg(index));
    b.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, uint32_t(O_ACCMODE | O_TRUNC)));
    unless(b, uint32_t(O_RDONLY | O_TRUNC));
    ret(b, notPermitted);
    unless(b, uint32_t(O_ACCMODE | O_TRUNC));
    ret(b, notPermitted);
    ret(b, allow);
    return b;
  };

  // A program of another architecture would read the numbers below wrongly.
  load(f, archAt);
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, n.audit, 1, 0));
  ret(f, SECCOMP_RET_KILL_PROCESS);
  load(f, nr);
  if (n.x32) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));  // the x32 numbers
    ret(f, SECCOMP_RET_KILL_PROCESS);
  }
  // io_uring opens sockets and files where this filter cannot see.
  forCall(n.ioUringSetup, refused(missing));
  // Typing into the terminal the program was started from would run commands outside. Without a
  // view, a file's attributes (chattr's flags, the project's quota id) are changed by ioctl on any
  // file the user owns, opened for reading only, where neither Landlock nor a mount holds them.
  {
    Block b;
    load(b, arg(1));
    unless(b, uint32_t(TIOCSTI));
    ret(b, notPermitted);
    unless(b, uint32_t(TIOCLINUX));
    ret(b, notPermitted);
    if (!needs.mountNamespace) {
      for (uint32_t request : {kSetFlags, kSetFlags32, kSetXattrFlags}) {
        unless(b, request);
        ret(b, notPermitted);
      }
    }
    ret(b, allow);
    forCall(n.ioctl, b);
  }
  // The command has a session keyring of its own; the user's keyrings stay out of reach. Named by
  // their numbers (listed in /proc/keys) they are the user's own to a command of the same user:
  // nothing links, moves, clears, revokes or changes a keyring by its number, no key is put into
  // one, and the user's persistent keyring and the default for requested keys stay as they are.
  forCall(n.keyctl, keyringsOf({1, 2, 3, 4}, {KEYCTL_CHOWN, KEYCTL_SETPERM, KEYCTL_CLEAR, KEYCTL_LINK, KEYCTL_UNLINK,
                                               KEYCTL_REVOKE, KEYCTL_SET_TIMEOUT, KEYCTL_SET_REQKEY_KEYRING,
                                               KEYCTL_SESSION_TO_PARENT, KEYCTL_INVALIDATE, KEYCTL_GET_PERSISTENT,
                                               KEYCTL_RESTRICT_KEYRING, KEYCTL_MOVE}));
  forCall(n.addKey, intoOwnKeyring(4));
  forCall(n.requestKey, intoOwnKeyring(3));
  // No view makes the files read-only: their modes, owners, times and attributes are held here.
  const bool holdAttributes = limit == ExecutionLimit::readOnly && !needs.mountNamespace;
  if (holdAttributes) {
    for (int call : n.attributeChanges) forCall(call, refused(notPermitted));
  }
  if (holdAttributes || !needs.landlockTruncates) forCall(n.truncate, refused(notPermitted));
  if (!needs.landlockTruncates) {
    forCall(n.open, uncheckedTruncation(1));
    forCall(n.openat, uncheckedTruncation(2));
    // Its flags lie behind a pointer; the C library falls back to openat.
    forCall(n.openat2, refused(missing));
  }
  // A Unix socket reaches only what the command itself bound where the view and Landlock keep
  // the services that act for their callers (the session bus, systemd, container engines,
  // agents) out of reach; elsewhere none is opened.
  if (limit == ExecutionLimit::readOnly) {
    Block socket;
    if (needs.ownUnixSockets) {
      load(socket, arg(0));
      unless(socket, AF_UNIX);
      ret(socket, allow);
    }
    ret(socket, refuse);
    forCall(n.socket, socket);
    ret(f, allow);
    return f;
  }
  // Workspace: besides, the internet, and the routing table that name lookups read.
  Block socket;
  load(socket, arg(0));
  if (needs.ownUnixSockets) {
    unless(socket, AF_UNIX);
    ret(socket, allow);
  }
  unless(socket, AF_INET);
  ret(socket, allow);
  unless(socket, AF_INET6);
  ret(socket, allow);
  socket.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3));
  load(socket, arg(2));
  unless(socket, NETLINK_ROUTE);
  ret(socket, allow);
  ret(socket, refuse);
  forCall(n.socket, socket);
  ret(f, allow);
  return f;
}

int install(const std::vector<sock_filter>& filter) {
  if (filter.empty()) return 0;
  sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 ? 0 : errno;
}

}  // namespace velta::seccomp
