// Runs a program where no namespace can be made, as on a system that refuses them (unprivileged
// user namespaces switched off, a container without the rights): unshare and a clone asking for
// any new namespace fail with EPERM, clone3 with ENOSYS so the C library falls back to clone.
// Usage: no_namespaces <program> [arguments…]
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seccomp_rules.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: no_namespaces <program> [arguments…]\n");
    return 125;
  }
  constexpr unsigned newNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                     CLONE_NEWPID | CLONE_NEWNET;
  const unsigned refuse = SECCOMP_RET_ERRNO | EPERM;
  const bool held = velta::testing::installSeccompRules({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refuse),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, newNamespaces, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refuse),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
  if (!held) {
    std::fprintf(stderr, "no_namespaces: %s\n", std::strerror(errno));
    return 125;
  }
  // The namespaces are withheld on purpose: a test that needs them skips, CI or not.
  ::setenv("VELTA_KERNEL_WITHHELD", "namespaces", 1);
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "no_namespaces: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
