#include "exec/kernel/seccomp.h"

#include <linux/audit.h>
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

// A small seccomp program, assembled with its jumps counted by hand: each block ends in a return.
std::vector<sock_filter> commandFilter(ExecutionLimit limit) {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return {};
#endif
  constexpr uint32_t nr = offsetof(seccomp_data, nr);
  constexpr uint32_t archAt = offsetof(seccomp_data, arch);
  auto arg = [](int index) { return uint32_t(offsetof(seccomp_data, args) + 8 * index); };  // low half
  const uint32_t allow = SECCOMP_RET_ALLOW;
  const uint32_t refuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  const uint32_t notPermitted = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  const uint32_t missing = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

  std::vector<sock_filter> f;
  auto load = [&](uint32_t at) { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at)); };
  auto ret = [&](uint32_t value) { f.push_back(BPF_STMT(BPF_RET | BPF_K, value)); };
  // Skips the next instruction unless the value equals k.
  auto unless = [&](uint32_t k) { f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 1)); };

  // A program of another architecture would read the numbers below wrongly.
  load(archAt);
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
  ret(SECCOMP_RET_KILL_PROCESS);
  load(nr);
#if defined(__x86_64__)
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));  // the x32 numbers
  ret(SECCOMP_RET_KILL_PROCESS);
#endif
  // io_uring opens sockets and files where this filter cannot see.
  unless(uint32_t(__NR_io_uring_setup));
  ret(missing);
  // Typing into the terminal the program was started from would run commands outside.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(__NR_ioctl), 0, 5));
  load(arg(1));
  unless(uint32_t(TIOCSTI));
  ret(notPermitted);
  unless(uint32_t(TIOCLINUX));
  ret(notPermitted);
  load(nr);  // back to the number for the socket test
  if (limit == ExecutionLimit::readOnly) {
    unless(uint32_t(__NR_socket));
    ret(refuse);
    ret(allow);
    return f;
  }
  // Workspace: the internet, and the routing table that name lookups read; no socket on the file
  // system or in the abstract space, where the services that act for their callers listen.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(__NR_socket), 1, 0));
  ret(allow);
  load(arg(0));
  unless(AF_INET);
  ret(allow);
  unless(AF_INET6);
  ret(allow);
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3));
  load(arg(2));
  unless(NETLINK_ROUTE);
  ret(allow);
  ret(refuse);
  return f;
}
int install(const std::vector<sock_filter>& filter) {
  if (filter.empty()) return 0;
  sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 ? 0 : errno;
}

}  // namespace velta::seccomp
