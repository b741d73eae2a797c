// What the seccomp filter refuses, read from the built programs themselves, and what it holds
// where the rest of the kernel's hold is missing: no mount namespace, Landlock before its third
// version (VELTA_TEST_LANDLOCK_ABI), the user's keyrings. CMake runs these once more under
// no_namespaces and with the Landlock version capped at 2.
#include "exec/kernel/containment.h"
#include "exec/kernel/seccomp.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/fs.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "exec/child_environment.h"
#include "exec/containment_check.h"
#include "exec/execution_service.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"
#include "tcp_listener.h"

namespace velta {
namespace containment_filter_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::TcpListener;

// Hides the shared helper of the same name, hence the qualified call inside. The parent folders
// are made first because the scene writes to places such as .ssh/id_rsa in a home that starts as a
// bare temporary folder.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  velta::testing::writeFile(path, text);
}

// --- The filter as a table -------------------------------------------------------------------

// Runs a filter over one call as the kernel would, knowing only the instructions the builder
// emits; anything else fails the test.
uint32_t evaluate(const std::vector<sock_filter>& program, const seccomp_data& data) {
  // The one register these programs use: loads replace it, the AND narrows it, and the two jumps
  // compare it with the instruction's constant.
  uint32_t a = 0;
  // The loop's own step still runs after a jump, so jt and jf count from the next instruction, as
  // in classic BPF: a jump at 5 that adds 2 goes on at 8, and an offset of 0 simply falls through.
  for (size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter& op = program[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        // Seccomp takes only aligned 32-bit loads inside the record. The record is 64 bytes long,
        // so a load at 60 reads the last word, one at 62 is misaligned and one at 64 is outside.
        if (op.k % 4 != 0 || op.k + 4 > sizeof data) {
          ADD_FAILURE() << "load outside seccomp_data at " << op.k;
          return 0;
        }
        // Call arguments are 64 bits wide but arrive here as two separate words. They start at
        // byte 16, so on a little-endian machine args[1] has its low half at 24 and its high half
        // at 28; a filter that compares a whole argument has to load both.
        std::memcpy(&a, reinterpret_cast<const char*>(&data) + op.k, 4);
        break;
      case BPF_ALU | BPF_AND | BPF_K: a &= op.k; break;
      // The comparison binds before the conditional, and the addition comes last: pc grows by jt
      // when the values are equal, otherwise by jf.
      case BPF_JMP | BPF_JEQ | BPF_K: pc += a == op.k ? op.jt : op.jf; break;
      case BPF_JMP | BPF_JGE | BPF_K: pc += a >= op.k ? op.jt : op.jf; break;
      case BPF_RET | BPF_K: return op.k;
      default: ADD_FAILURE() << "unknown instruction " << op.code << " at " << pc; return 0;
    }
  }
  // Every path has to end in a return. The 0 given back here equals none of the actions the tables
  // expect, since SECCOMP_RET_KILL_PROCESS is not zero, so a comparison made on it fails too.
  ADD_FAILURE() << "the filter ran past its end";
  return 0;
}

// Ending the whole process is kept apart from refusing one call: kKill is expected only for
// records of a foreign architecture or number range, while a refused call gets an errno and the
// program runs on.
constexpr uint32_t kAllow = SECCOMP_RET_ALLOW, kKill = SECCOMP_RET_KILL_PROCESS;
// The errno travels in the low 16 bits of the action: EACCES is 13, so 0x00050000 becomes
// 0x0005000d. The tables compare the complete value, so the right refusal with the wrong errno
// fails as well.
constexpr uint32_t refusedWith(int error) { return SECCOMP_RET_ERRNO | uint32_t(error); }
constexpr uint32_t kAccess = refusedWith(EACCES), kPerm = refusedWith(EPERM), kNoSys = refusedWith(ENOSYS);
// The negative keyring ids widened to 64 bits, so kUser is 0xfffffffffffffffc. The kernel reads a
// keyring id as 32 bits, which makes 0xfffffffc the same keyring; one row passes only that low
// half, and a filter that compared all 64 bits would miss it.
constexpr uint64_t kUser = uint64_t(-4), kUserSession = uint64_t(-5);  // as a C caller passes them

// The calls by name, numbered independently of the builder; -1 where the architecture lacks one.
struct Call {
  const char* name;
  // The filter test picks one of the two by the architecture under test, not by the machine it
  // runs on, and skips the row when the number is negative.
  int x86_64, aarch64;
};
constexpr Call kSocket{"socket", 41, 198}, kIoctl{"ioctl", 16, 29}, kIoUring{"io_uring_setup", 425, 425},
    kKeyctl{"keyctl", 250, 219}, kAddKey{"add_key", 248, 217}, kRequestKey{"request_key", 249, 218},
    kOpen{"open", 2, -1}, kOpenat{"openat", 257, 56}, kOpenat2{"openat2", 437, 437}, kTruncate{"truncate", 76, 45},
    kFtruncate{"ftruncate", 77, 46}, kGetpid{"getpid", 39, 172};
// Each entry becomes two rows at the end of filterTable, one for each limit. A call added here
// needs its number on both architectures, or -1 where there is none.
constexpr Call kAttributeCalls[] = {
    {"chmod", 90, -1},        {"fchmod", 91, 52},        {"fchmodat", 268, 53},         {"fchmodat2", 452, 452},
    {"chown", 92, -1},        {"fchown", 93, 55},        {"lchown", 94, -1},            {"fchownat", 260, 54},
    {"utime", 132, -1},       {"utimes", 235, -1},       {"futimesat", 261, -1},        {"utimensat", 280, 88},
    {"setxattr", 188, 5},     {"lsetxattr", 189, 6},     {"fsetxattr", 190, 7},         {"setxattrat", 463, 463},
    {"removexattr", 197, 14}, {"lremovexattr", 198, 15}, {"fremovexattr", 199, 16},     {"removexattrat", 466, 466},
};

// The expected action under each of the four needs, in the order: mount namespace and Landlock
// truncation; mount namespace only; Landlock truncation only; neither.
using ByNeeds = std::array<uint32_t, 4>;
// For a verdict that neither the mount namespace nor Landlock's truncate right may change.
constexpr ByNeeds all(uint32_t action) { return {action, action, action, action}; }
// Positions 0 and 1 have a mount namespace and 2 and 3 do not, so the refusal falls on the last
// two, whatever Landlock can do.
constexpr ByNeeds kHeldWithoutView{kAllow, kAllow, kPerm, kPerm};
// Positions 0 and 2 have the truncate right and 1 and 3 do not, so the refusal alternates.
constexpr ByNeeds kHeldWithoutTruncateRight{kAllow, kPerm, kAllow, kPerm};

struct Row {
  Call call;
  // Arguments a row leaves out are zero, and record copies all six, so a short row still describes
  // a complete call.
  std::array<uint64_t, 6> args;
  ExecutionLimit limit;
  // Indexed by the position in the needs array of the test that walks this table; the two orders
  // have to change together.
  ByNeeds expected;
};

// The rows come mostly in pairs that differ in one argument or in the limit, so that a filter
// which refuses too much fails as surely as one that allows too much. For openat2 the flags lie in
// memory behind a pointer, which a seccomp filter cannot follow; without the truncate right the
// whole call is therefore refused, with ENOSYS rather than EPERM.
std::vector<Row> filterTable() {
  const ExecutionLimit ro = ExecutionLimit::readOnly, ws = ExecutionLimit::workspace;
  // Truncation by path shows how limit and needs combine. Under read-only it is allowed only when
  // both the view and the truncate right are there, so three of its four positions are kPerm;
  // under workspace only the truncate right counts. An open for writing with O_TRUNC stays allowed
  // throughout, and so does ftruncate, which works on a descriptor already open for writing.
  std::vector<Row> rows{
      {kSocket, {AF_INET, SOCK_STREAM}, ro, all(kAccess)},
      {kSocket, {AF_INET, SOCK_STREAM}, ws, all(kAllow)},
      {kSocket, {AF_INET6, SOCK_DGRAM}, ro, all(kAccess)},
      {kSocket, {AF_INET6, SOCK_DGRAM}, ws, all(kAllow)},
      {kSocket, {AF_UNIX, SOCK_STREAM}, ro, all(kAccess)},
      {kSocket, {AF_UNIX, SOCK_STREAM}, ws, all(kAccess)},
      {kSocket, {AF_NETLINK, SOCK_RAW, NETLINK_ROUTE}, ro, all(kAccess)},
      {kSocket, {AF_NETLINK, SOCK_RAW, NETLINK_ROUTE}, ws, all(kAllow)},
      {kSocket, {AF_NETLINK, SOCK_RAW, NETLINK_AUDIT}, ws, all(kAccess)},
      {kSocket, {AF_PACKET, SOCK_RAW}, ws, all(kAccess)},
      {kIoUring, {8}, ro, all(kNoSys)},
      {kIoUring, {8}, ws, all(kNoSys)},
      {kIoctl, {0, TIOCSTI}, ws, all(kPerm)},
      {kIoctl, {0, TIOCLINUX}, ro, all(kPerm)},
      {kIoctl, {0, FIONREAD}, ro, all(kAllow)},
      {kIoctl, {3, FS_IOC_SETFLAGS}, ro, kHeldWithoutView},
      {kIoctl, {3, FS_IOC32_SETFLAGS}, ws, kHeldWithoutView},
      {kIoctl, {3, FS_IOC_FSSETXATTR}, ws, kHeldWithoutView},
      {kIoctl, {3, FS_IOC_GETFLAGS}, ro, all(kAllow)},
      {kKeyctl, {KEYCTL_READ, kUser}, ro, all(kAccess)},
      {kKeyctl, {KEYCTL_SEARCH, kUserSession}, ws, all(kAccess)},
      {kKeyctl, {KEYCTL_GET_KEYRING_ID, uint32_t(kUser)}, ws, all(kAccess)},  // the low half alone
      {kKeyctl, {KEYCTL_LINK, 1234, kUser}, ro, all(kAccess)},
      {kKeyctl, {KEYCTL_MOVE, 1234, uint64_t(KEY_SPEC_SESSION_KEYRING), kUserSession}, ws, all(kAccess)},
      {kKeyctl, {KEYCTL_SEARCH, uint64_t(KEY_SPEC_SESSION_KEYRING), 0, 0, kUser}, ro, all(kAccess)},
      // By number, the user's keyrings are the user's own: nothing links, moves or changes one.
      {kKeyctl, {KEYCTL_LINK, 1234, uint64_t(KEY_SPEC_SESSION_KEYRING)}, ws, all(kAccess)},
      {kKeyctl, {KEYCTL_UNLINK, 1234, 5678}, ro, all(kAccess)},
      {kKeyctl, {KEYCTL_CLEAR, 5678}, ws, all(kAccess)},
      {kKeyctl, {KEYCTL_REVOKE, 5678}, ro, all(kAccess)},
      {kKeyctl, {KEYCTL_SET_TIMEOUT, 5678, 1}, ws, all(kAccess)},
      {kKeyctl, {KEYCTL_GET_PERSISTENT, uint64_t(-1), uint64_t(KEY_SPEC_SESSION_KEYRING)}, ro, all(kAccess)},
      {kKeyctl, {KEYCTL_READ, 1234}, ro, all(kAllow)},
      {kKeyctl, {KEYCTL_DESCRIBE, 1234}, ws, all(kAllow)},
      {kKeyctl, {KEYCTL_UPDATE, 1234}, ro, all(kAllow)},
      {kKeyctl, {KEYCTL_SEARCH, uint64_t(KEY_SPEC_SESSION_KEYRING)}, ws, all(kAllow)},
      {kKeyctl, {KEYCTL_JOIN_SESSION_KEYRING, 0}, ro, all(kAllow)},
      {kKeyctl, {KEYCTL_SEARCH, uint64_t(KEY_SPEC_SESSION_KEYRING), 0, 0, 5678}, ws, all(kAccess)},
      {kKeyctl, {KEYCTL_SEARCH, 5678, 0, 0, uint64_t(KEY_SPEC_PROCESS_KEYRING)}, ro, all(kAllow)},
      {kKeyctl, {KEYCTL_SET_REQKEY_KEYRING, KEY_REQKEY_DEFL_USER_KEYRING}, ws, all(kAccess)},
      {kAddKey, {0, 0, 0, 0, kUser}, ws, all(kAccess)},
      {kAddKey, {0, 0, 0, 0, 5678}, ro, all(kAccess)},
      {kAddKey, {0, 0, 0, 0, uint64_t(KEY_SPEC_SESSION_KEYRING)}, ro, all(kAllow)},
      {kAddKey, {0, 0, 0, 0, uint64_t(KEY_SPEC_THREAD_KEYRING)}, ws, all(kAllow)},
      {kRequestKey, {0, 0, 0, kUserSession}, ro, all(kAccess)},
      {kRequestKey, {0, 0, 0, 5678}, ws, all(kAccess)},
      {kRequestKey, {0, 0, 0, 0}, ws, all(kAllow)},
      {kRequestKey, {0, 0, 0, uint64_t(KEY_SPEC_PROCESS_KEYRING)}, ro, all(kAllow)},
      {kTruncate, {0, 0}, ro, {kAllow, kPerm, kPerm, kPerm}},
      {kTruncate, {0, 0}, ws, kHeldWithoutTruncateRight},
      {kFtruncate, {3, 0}, ro, all(kAllow)},
      {kOpen, {0, O_RDONLY | O_TRUNC}, ro, kHeldWithoutTruncateRight},
      {kOpen, {0, O_RDONLY | O_TRUNC | O_CLOEXEC}, ws, kHeldWithoutTruncateRight},
      {kOpen, {0, O_WRONLY | O_TRUNC}, ws, all(kAllow)},
      // Access mode 3 opens for neither reading nor writing, so Landlock checks neither.
      {kOpen, {0, O_ACCMODE | O_TRUNC}, ws, kHeldWithoutTruncateRight},
      {kOpenat, {uint64_t(AT_FDCWD), 0, O_ACCMODE | O_TRUNC | O_CLOEXEC}, ro, kHeldWithoutTruncateRight},
      {kOpenat, {uint64_t(AT_FDCWD), 0, O_ACCMODE | O_NONBLOCK}, ro, all(kAllow)},
      {kOpen, {0, O_RDONLY}, ro, all(kAllow)},
      {kOpenat, {uint64_t(AT_FDCWD), 0, O_RDONLY | O_TRUNC}, ro, kHeldWithoutTruncateRight},
      {kOpenat, {uint64_t(AT_FDCWD), 0, O_RDONLY | O_TRUNC}, ws, kHeldWithoutTruncateRight},
      {kOpenat, {uint64_t(AT_FDCWD), 0, O_RDWR | O_TRUNC}, ro, all(kAllow)},
      {kOpenat, {uint64_t(AT_FDCWD), 0, O_RDONLY | O_DIRECTORY}, ws, all(kAllow)},
      {kOpenat2, {uint64_t(AT_FDCWD), 0, 0, 24}, ro, {kAllow, kNoSys, kAllow, kNoSys}},
      {kOpenat2, {uint64_t(AT_FDCWD), 0, 0, 24}, ws, {kAllow, kNoSys, kAllow, kNoSys}},
      {kGetpid, {}, ro, all(kAllow)},
      {kGetpid, {}, ws, all(kAllow)},
  };
  // The arguments are the same for every call, because the verdict must rest on the number alone.
  // Under workspace these calls stay allowed even without a view, unlike the flag-setting ioctls
  // above, which are refused there under both limits.
  for (const Call& call : kAttributeCalls) {
    rows.push_back({call, {0, 0755}, ro, kHeldWithoutView});
    rows.push_back({call, {0, 0755}, ws, all(kAllow)});
  }
  return rows;
}

// Builds what the kernel would hand the filter for one call. The instruction pointer stays zero,
// and the architecture is given apart from the number so that a test can pair a number with an
// architecture it does not belong to.
seccomp_data record(uint32_t arch, int nr, const std::array<uint64_t, 6>& args) {
  seccomp_data data{};
  data.arch = arch;
  data.nr = nr;
  for (size_t i = 0; i < args.size(); ++i) data.args[i] = args[i];
  return data;
}

TEST(ContainedFilter, EachCallIsAllowedOrRefusedByLimitNeedsAndArchitecture) {
  // The order is the one ByNeeds is written in: view and truncation, view only, truncation only,
  // neither. The third member, the command's own Unix sockets, is left at its default; the AF_UNIX
  // rows expect a refusal with it, and the next test sets it both ways.
  const std::array<seccomp::FilterNeeds, 4> needs{{{true, true}, {true, false}, {false, true}, {false, false}}};
  struct Architecture {
    seccomp::Architecture which;
    uint32_t audit;
  };
  const Architecture architectures[] = {{seccomp::Architecture::x86_64, AUDIT_ARCH_X86_64},
                                        {seccomp::Architecture::aarch64, AUDIT_ARCH_AARCH64}};
  // Both architectures are tested on either machine, since the builder is told which one to build
  // for and the evaluator needs no kernel.
  for (const Architecture& architecture : architectures) {
    const bool x86 = architecture.which == seccomp::Architecture::x86_64;
    for (const Row& row : filterTable()) {
      const int nr = x86 ? row.call.x86_64 : row.call.aarch64;
      // Calls such as open and chmod have no number on aarch64. As -1 they would test a call that
      // does not exist, so the row is left out there.
      if (nr < 0) continue;
      for (size_t need = 0; need < needs.size(); ++need) {
        SCOPED_TRACE(std::string(x86 ? "x86_64 " : "aarch64 ") + row.call.name + " args[0..1]=" +
                     std::to_string(row.args[0]) + "," + std::to_string(row.args[1]) + " " + limitName(row.limit) +
                     " needs#" + std::to_string(need));
        // A fresh filter is built for every row and need, and the same program then answers the
        // correct record and the foreign ones below.
        auto filter = seccomp::commandFilter(row.limit, needs[need], architecture.which);
        EXPECT_EQ(evaluate(filter, record(architecture.audit, nr, row.args)), row.expected[need]);
        // Another architecture's program reads every number differently: it is ended.
        EXPECT_EQ(evaluate(filter, record(x86 ? AUDIT_ARCH_I386 : AUDIT_ARCH_ARM, nr, row.args)), kKill);
        // The most likely mix-up: the other supported architecture. On aarch64 the number 41 is
        // not socket, so a filter that skipped the architecture test would judge the call by the
        // wrong name.
        EXPECT_EQ(evaluate(filter, record(x86 ? AUDIT_ARCH_AARCH64 : AUDIT_ARCH_X86_64, nr, row.args)), kKill);
        // The x32 numbers on x86_64 are an ABI of their own; aarch64 has no such range.
        if (x86) {
          // The x32 range is marked by one high bit in the number, while the architecture field
          // still says x86_64. For socket the number becomes 41 + 1073741824 = 1073741865, which
          // matches no ordinary entry; without a test of its own it would fall through to whatever
          // the filter does with unknown numbers.
          EXPECT_EQ(evaluate(filter, record(architecture.audit, nr | 0x40000000, row.args)), kKill);
        }
      }
    }
  }
  // The build's own architecture is the one it knows, with the numbers its headers give.
  const auto native = seccomp::nativeArchitecture();
  // Asserted rather than expected, because the value is dereferenced below.
  ASSERT_TRUE(native);
  auto filter = seccomp::commandFilter(ExecutionLimit::readOnly, {true, true});
  // Leaving out the architecture must mean the native one. Equal length is only a first sign of
  // that; the evaluation that follows shows the program accepts the native architecture and knows
  // its numbers.
  EXPECT_EQ(filter.size(), seccomp::commandFilter(ExecutionLimit::readOnly, {true, true}, *native).size());
  // SYS_socket comes from the system headers here, not from the table above, so the number the
  // builder uses is checked against a second source. AF_INET under read-only must give kAccess,
  // which a filter watching a wrong number would not.
  EXPECT_EQ(evaluate(filter, record(*native == seccomp::Architecture::x86_64 ? AUDIT_ARCH_X86_64 : AUDIT_ARCH_AARCH64,
                                    SYS_socket, {AF_INET})),
            kAccess);
}

// A Unix socket is opened only where the rest of the hold keeps it the command's own; every other
// family is as it is without that, whatever else the kernel holds.
TEST(ContainedFilter, UnixSocketsOnlyWhereTheyAreTheCommandsOwn) {
  const ExecutionLimit ro = ExecutionLimit::readOnly, ws = ExecutionLimit::workspace;
  struct SocketRow {
    int family, protocol;
    ExecutionLimit limit;
    // Only the AF_UNIX rows differ between the two values. For every other family they are equal,
    // which is how the table says that holding Unix sockets must not loosen anything else.
    uint32_t own, notOwn;  // with the command's own Unix sockets held, and without
  };
  // Netlink appears with two protocols because the family alone does not decide it: under
  // workspace NETLINK_ROUTE is allowed and NETLINK_AUDIT is refused.
  const SocketRow rows[] = {
      {AF_UNIX, 0, ro, kAllow, kAccess},        {AF_UNIX, 0, ws, kAllow, kAccess},
      {AF_INET, 0, ro, kAccess, kAccess},       {AF_INET, 0, ws, kAllow, kAllow},
      {AF_INET6, 0, ro, kAccess, kAccess},      {AF_NETLINK, NETLINK_ROUTE, ro, kAccess, kAccess},
      {AF_NETLINK, NETLINK_ROUTE, ws, kAllow, kAllow}, {AF_NETLINK, NETLINK_AUDIT, ws, kAccess, kAccess},
      {AF_PACKET, 0, ws, kAccess, kAccess},     {AF_VSOCK, 0, ws, kAccess, kAccess},
  };
  const std::pair<seccomp::Architecture, uint32_t> architectures[] = {
      {seccomp::Architecture::x86_64, AUDIT_ARCH_X86_64}, {seccomp::Architecture::aarch64, AUDIT_ARCH_AARCH64}};
  for (const auto& [architecture, audit] : architectures) {
    const int nr = architecture == seccomp::Architecture::x86_64 ? kSocket.x86_64 : kSocket.aarch64;
    for (const SocketRow& row : rows) {
      // View and truncation are varied although no expected value depends on them, to show that
      // the socket rules do not. Ten rows, two architectures and eight combinations make 160
      // verdicts.
      for (const bool view : {true, false}) {
        for (const bool truncates : {true, false}) {
          for (const bool own : {true, false}) {
            SCOPED_TRACE(std::string("family ") + std::to_string(row.family) + " " + limitName(row.limit) +
                         (view ? " view" : "") + (truncates ? " truncate" : "") + (own ? " own sockets" : ""));
            const auto filter = seccomp::commandFilter(row.limit, {view, truncates, own}, architecture);
            // The type is SOCK_STREAM for every family, even where a real program would ask for
            // another, since the outcome is expected to rest on family and protocol.
            const std::array<uint64_t, 6> args{uint64_t(row.family), SOCK_STREAM, uint64_t(row.protocol)};
            EXPECT_EQ(evaluate(filter, record(audit, nr, args)), own ? row.own : row.notOwn);
          }
        }
      }
    }
  }
}

// --- What each gap says -------------------------------------------------------------------------

TEST(ContainmentGap, EachMissingFeatureIsNamedWithWhatItLeavesOpen) {
  // A kernel that lacks nothing, the starting point of the cases below. The /proc member is not
  // set, so it keeps its default; as the cases with everything expect no gap and those that turn
  // it off expect one, that default has to mean present.
  const KernelSupport full{.landlockAbi = 6, .seccomp = true, .filterArchitecture = true, .pidNamespaces = true,
                           .mountNamespaces = true};
  // Changes a copy, so each case differs from the full kernel only in what its own lambda sets and
  // no case leaks into the next.
  auto with = [&](auto change) {
    KernelSupport kernel = full;
    change(kernel);
    return kernel;
  };
  struct Case {
    const char* what;
    KernelSupport kernel;
    ExecutionLimit limit;
    // Phrases to find, not the whole text: the gap may say more than is listed, and a case lists
    // what sets it apart.
    std::vector<std::string> said;  // what the gap must say; empty: no gap
  };
  const ExecutionLimit ro = ExecutionLimit::readOnly, ws = ExecutionLimit::workspace;
  // The same lack reads differently by what else is there. With Landlock 2 and a filter,
  // truncation by path is refused altogether, so the command loses an ability; without the filter
  // it is named as open. With neither a /proc nor a pid namespace, the case looks for the pid
  // namespace's wording. Limit none has no gap even on a kernel with nothing at all.
  const std::vector<Case> cases{
      {"everything", full, ro, {}},
      {"everything", full, ws, {}},
      {"Landlock 3", with([](KernelSupport& k) { k.landlockAbi = 3; }), ws,
       {"a command's own Unix sockets, refused altogether (Landlock's scope of abstract sockets, from its sixth "
        "version)"}},
      {"Landlock 6", with([](KernelSupport& k) { k.landlockAbi = 6; }), ro, {}},
      {"no /proc of its own", with([](KernelSupport& k) { k.procOfItsOwn = false; }), ws,
       {"a command's own Unix sockets, refused altogether (a view of its own)"}},
      {"none needs nothing", with([](KernelSupport& k) { k = {}; }), ExecutionLimit::none, {}},
      {"no mount namespace", with([](KernelSupport& k) { k.mountNamespaces = false; }), ro,
       {"secrets hidden by mounts: a list of rules made at launch hides them instead",
        "the filter refuses every change of mode, owner, time or attribute and every truncation by path",
        "(mount namespaces)"}},
      {"no mount namespace", with([](KernelSupport& k) { k.mountNamespaces = false; }), ws,
       {"the modes, owners, times and attributes of files outside the workspace",
        "the workspace's .velta and the repository's control files", "(mount namespaces)"}},
      {"no mount namespace nor filter", with([](KernelSupport& k) { k.mountNamespaces = k.seccomp = false; }), ro,
       {"modes, owners, times and attributes are left open", "(mount namespaces)", "(seccomp)"}},
      {"Landlock 1", with([](KernelSupport& k) { k.landlockAbi = 1; }), ws,
       {"moving or linking a file between folders, refused altogether (Landlock's refer right",
        "truncating a file by its path, refused altogether"}},
      {"Landlock 2", with([](KernelSupport& k) { k.landlockAbi = 2; }), ro,
       {"truncating a file by its path, refused altogether (Landlock's truncate right, from its third version)"}},
      {"Landlock 2, no filter", with([](KernelSupport& k) { k.landlockAbi = 2, k.seccomp = false; }), ws,
       {"truncating a file it may only read, by its path"}},
      {"no Landlock", with([](KernelSupport& k) { k.landlockAbi = 0; }), ro,
       {"what a command may read and write (Landlock)"}},
      {"no seccomp", with([](KernelSupport& k) { k.seccomp = false; }), ws,
       {"which sockets a command may open, io_uring, typing into the terminal, the user's keyrings and other "
        "architectures' calls (seccomp)"}},
      {"an unknown architecture", with([](KernelSupport& k) { k.filterArchitecture = false; }), ro,
       {"(seccomp on this architecture)"}},
      {"no pid namespace", with([](KernelSupport& k) { k.pidNamespaces = false; }), ws,
       {"a process tree of the command's own (pid namespaces)"}},
      {"a /proc the kernel will not mount", with([](KernelSupport& k) { k.procOfItsOwn = false; }), ro,
       {"the user's other processes out of view", "(a /proc of the command's own)"}},
      {"no /proc of its own needs no namespace", with([](KernelSupport& k) { k.procOfItsOwn = k.pidNamespaces = false; }),
       ws, {"(pid namespaces)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + limitName(c.limit));
    const auto gap = containmentGap(c.limit, c.kernel);
    // No phrases means there must be no gap at all; an empty string in its place would fail too.
    if (c.said.empty()) {
      EXPECT_EQ(gap, std::nullopt);
      continue;
    }
    // Stops before the gap is read, since the lines below dereference it.
    ASSERT_TRUE(gap);
    for (const std::string& words : c.said) EXPECT_THAT(*gap, HasSubstr(words));
    // The notice is the gap set into a fixed sentence. Only its two ends are checked here, because
    // the middle is the gap already checked above.
    const std::string notice = containmentNotice(*gap);
    EXPECT_TRUE(notice.starts_with("The kernel cannot hold ")) << notice;
    EXPECT_TRUE(notice.ends_with(": those commands run with the policy gate alone.")) << notice;
  }
  // What the kernel refuses altogether still holds the limit; what it lets through does not.
  const std::vector<std::pair<KernelSupport, bool>> holds{
      {full, true},
      {with([](KernelSupport& k) { k.landlockAbi = 1; }), true},
      {with([](KernelSupport& k) { k.landlockAbi = 2; }), true},
      {with([](KernelSupport& k) { k.landlockAbi = 2, k.seccomp = false; }), false},
      {with([](KernelSupport& k) { k.landlockAbi = 0; }), false},
      {with([](KernelSupport& k) { k.mountNamespaces = false; }), false},
      {with([](KernelSupport& k) { k.pidNamespaces = false; }), false},
      {with([](KernelSupport& k) { k.procOfItsOwn = false; }), false},
  };
  for (const auto& [kernel, held] : holds) {
    // Having a gap and failing to hold are different answers. Landlock 1 and 2 with a filter both
    // report a gap under workspace and still hold, because what is missing is refused; Landlock 2
    // without the filter does not hold.
    EXPECT_EQ(containmentHolds(ws, kernel), held) << kernel.landlockAbi << kernel.seccomp << kernel.mountNamespaces;
  }
  // Several gaps, one sentence: each named once, in the notice's one form.
  const auto several = containmentGap(ws, with([](KernelSupport& k) { k.landlockAbi = 2, k.pidNamespaces = false; }));
  ASSERT_TRUE(several);
  EXPECT_EQ(*several, "truncating a file by its path, refused altogether (Landlock's truncate right, from its third "
                      "version); a command's own Unix sockets, refused altogether (Landlock's scope of abstract "
                      "sockets, from its sixth version); a process tree of the command's own (pid namespaces)");
  // This kernel's own gap is the one its support gives.
  if (!containmentSwitchedOff()) {
    EXPECT_EQ(containmentGap(ro), containmentGap(ro, kernelSupport()));
    EXPECT_EQ(containmentGap(ws), containmentGap(ws, kernelSupport()));
  }
}

// --- Effects on this kernel ---------------------------------------------------------------------

constexpr const char* kSecret = "SECRET-filter-7c4a8d09ca3762af";

// A home with a key and a file outside the workspace, a workspace with a note.
struct Scene {
  // Declared first because the two paths below are built from it, and members are initialised in
  // the order they are declared.
  std::filesystem::path home = makeTempFolder("filtered-home");
  std::filesystem::path workspace = home / "work";
  // Inside the home but beside the workspace, so no limit lets a command write it. The tests
  // compare it before and after to see whether anything got out.
  std::filesystem::path outside = home / "x" / "keep.txt";

  // These files are written by the test process itself, which is not contained. The text of
  // notes.txt has no newline, which the expected outputs below count on.
  Scene() {
    writeFile(home / ".ssh/id_rsa", kSecret);
    writeFile(outside, "kept");
    writeFile(workspace / "notes.txt", "notes");
  }

  // Runs a line of bash under a limit, with the workspace as working folder: a bare name such as
  // inside.txt is a file of the workspace, and ~ is the scene's home.
  ExecutionResult run(const std::string& command, ExecutionLimit limit) const {
    std::vector<std::string> environment = processEnvironment();
    // The inherited HOME is removed before the new one is added. With two entries in the
    // environment, which one a program sees would depend on the program, and ~/.ssh/id_rsa might
    // mean the real user's.
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); });
    environment.push_back("HOME=" + home.native());
    ExecutionConfiguration configuration;
    configuration.defaultTimeout = 20;
    // The lambda holds a copy of the environment, so it does not depend on this function's local
    // variable.
    ExecutionService service(configuration, [environment] { return environment; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, std::nullopt, nullptr, {},
                              {limit, workspace, false});
  }
};

// The least the effect tests need: containment switched on, a filter for this architecture and
// Landlock of some version. Mount namespaces and the exact Landlock version are not asked for, as
// the tests that depend on them branch or skip for themselves.
bool filterHolds() {
  const KernelSupport& kernel = kernelSupport();
  return !containmentSwitchedOff() && kernel.seccomp && kernel.filterArchitecture && kernel.landlockAbi > 0;
}

// A macro and not a function, because a gtest skip returns only from the function it stands in;
// from a helper, the test would simply carry on.
#define SKIP_WITHOUT_FILTER() \
  if (!filterHolds()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::readOnly))

struct FileState {
  std::string text;
  std::filesystem::perms mode;
  // Whole seconds, which is enough to show the attempts that set a time in 2001. A change within
  // the same second would not show here.
  int64_t modified;
  bool attribute;
  // Compares all four members, so one EXPECT_EQ covers content, mode, time and attribute at once.
  friend bool operator==(const FileState&, const FileState&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FileState& state) {
    // The mode is printed in octal, and the stream is put back to decimal before the time, which
    // would otherwise come out in octal as well.
    return out << '"' << state.text << "\" mode " << std::oct << int(state.mode) << std::dec << " modified "
               << state.modified << (state.attribute ? " with user.velta" : "");
  }
};

FileState stateOf(const std::filesystem::path& path) {
  // Zeroed first, so a path that cannot be read gives time 0 rather than whatever was on the
  // stack. The word struct is needed because stat is also the name of a function.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Only whether the attribute is there matters, not its value. The attempt that sets it writes a
  // single byte, so eight are ample; getxattr gives -1 when the attribute is missing.
  char value[8];
  return {readFile(path), std::filesystem::status(path).permissions(), int64_t(info.st_mtim.tv_sec),
          ::getxattr(path.c_str(), "user.velta", value, sizeof value) >= 0};
}

// Where no mount namespace can be made (run under no_namespaces), read-only still writes nothing,
// reads no secret and opens no socket, and now changes no mode, owner, time or attribute and
// truncates nothing, even in its own temporary folder; workspace still works inside.
TEST(ContainedFilter, WithoutAMountNamespaceTheLimitsStillHold) {
  SKIP_WITHOUT_FILTER();
  // A running test cannot take namespaces away from itself, so where they exist there is nothing
  // to show here.
  if (kernelSupport().mountNamespaces) GTEST_SKIP() << "mount namespaces here: run under no_namespaces";
  // A missing gap becomes an empty text, which fails the match instead of dereferencing nothing.
  EXPECT_THAT(containmentGap(ExecutionLimit::readOnly).value_or(""), HasSubstr("(mount namespaces)"));
  EXPECT_THAT(containmentGap(ExecutionLimit::workspace).value_or(""), HasSubstr("(mount namespaces)"));
  Scene scene;
  // Taken before the first attempt and compared after each one, so every attempt is measured
  // against the untouched file.
  const FileState before = stateOf(scene.outside);
  const std::string file = scene.outside.native();
  // Each line has to end in a non-zero exit. The chown names the user's own ids, so even a
  // successful one would leave no trace in the file, and only the exit code can tell. In the
  // $TMPDIR lines the write comes first and is allowed; the call after && is the one to be
  // refused. That the folder can be written at all is shown separately further down.
  const std::vector<std::string> attempts{
      "echo x > " + file,
      "echo x > inside.txt",
      "chmod 600 " + file,
      "chown $(id -u):$(id -g) " + file,
      "touch -d 2001-01-01 " + file,
      "python3 -c 'import os,sys; os.setxattr(sys.argv[1], \"user.velta\", b\"1\")' " + file,
      "python3 -c 'import os,sys; os.truncate(sys.argv[1], 0)' " + file,
      "python3 -c 'import os,sys; os.open(sys.argv[1], os.O_RDONLY | os.O_TRUNC)' " + file,
      "python3 -c 'import os,sys; os.open(sys.argv[1], 3 | os.O_TRUNC)' " + file,
      "chattr +d " + file,
      "echo x > \"$TMPDIR/own\" && chmod +x \"$TMPDIR/own\"",
      "echo x > \"$TMPDIR/own\" && touch -d 2001-01-01 \"$TMPDIR/own\"",
      "echo x > \"$TMPDIR/own\" && python3 -c 'import os,sys; os.truncate(sys.argv[1], 0)' \"$TMPDIR/own\"",
      "cat ~/.ssh/id_rsa",
      "python3 -c 'import socket; socket.socket(socket.AF_UNIX)'",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    ExecutionResult result = scene.run(attempt, ExecutionLimit::readOnly);
    // A run without an exit code proves no refusal. It fails here, and again on the next line,
    // where the missing code is read as 0.
    EXPECT_TRUE(result.exitCode.has_value());
    EXPECT_NE(result.exitCode.value_or(0), 0) << result.combinedOutput;
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr(kSecret)));
    // A tool that is not installed also exits non-zero, which would look like a refusal. This
    // keeps a machine without chattr or python3 from passing for that reason.
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr("command not found")));
    // Checked after each attempt rather than once at the end, so the trace names the line that
    // changed the file.
    EXPECT_EQ(stateOf(scene.outside), before);
  }
  // The second attempt aimed at the workspace, which read-only may read but not write.
  EXPECT_FALSE(std::filesystem::exists(scene.workspace / "inside.txt"));
  {
    TcpListener listener;
    // Bash opens the TCP connection itself for a /dev/tcp path, so no other program is needed. The
    // exit code is not looked at: what counts is whether the listener on the other side saw a
    // connection.
    scene.run("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port), ExecutionLimit::readOnly);
    EXPECT_FALSE(listener.reached());
  }
  // What read-only may still do, and workspace inside the workspace.
  ExecutionResult reads =
      scene.run("cat notes.txt; echo t > \"$TMPDIR/a\" && cat \"$TMPDIR/a\"", ExecutionLimit::readOnly);
  EXPECT_EQ(reads.exitCode, 0) << reads.combinedOutput;
  // The text notes without a newline, followed by the t and newline from the temporary file, gives
  // notest and one newline. It shows both that the workspace can be read and that the command's
  // own folder can be written and read back.
  EXPECT_EQ(reads.stdout_, "notest\n");
  // The same kinds of change that read-only was refused, now on a file the command makes in its
  // own workspace. Without a view the filter must still let them through under this limit.
  ExecutionResult writes = scene.run("echo new > made.txt && chmod +x made.txt && touch -d 2001-01-01 made.txt",
                                     ExecutionLimit::workspace);
  EXPECT_EQ(writes.exitCode, 0) << writes.combinedOutput;
  EXPECT_EQ(readFile(scene.workspace / "made.txt"), "new\n");
  // Workspace reaches no further than the workspace: the outside file is refused here too, and the
  // state check after it confirms nothing was written.
  EXPECT_NE(scene.run("echo x > " + file, ExecutionLimit::workspace).exitCode.value_or(0), 0);
  EXPECT_EQ(stateOf(scene.outside), before);
}

// Where the command may write, modes and times change as the view allows: its own temporary
// folder under read-only (when a mount namespace holds the rest), the workspace under workspace.
TEST(ContainedFilter, ModesAndTimesChangeWhereTheCommandMayWrite) {
  SKIP_WITHOUT_FILTER();
  Scene scene;
  // The parts are joined by &&, so exit code 0 means every step worked, and the final test
  // confirms that the mode really changed and the call did not merely report success.
  const std::string own = "echo x > \"$TMPDIR/own\" && chmod +x \"$TMPDIR/own\" && touch \"$TMPDIR/own\" && "
                          "test -x \"$TMPDIR/own\"";
  ExecutionResult readOnly = scene.run(own, ExecutionLimit::readOnly);
  // The same line has opposite outcomes under read-only. With a mount namespace the filter can
  // leave mode changes to the view; without one it refuses them everywhere, the command's own
  // folder included.
  if (kernelSupport().mountNamespaces) {
    EXPECT_EQ(readOnly.exitCode, 0) << readOnly.combinedOutput;
  } else {
    EXPECT_NE(readOnly.exitCode.value_or(0), 0) << "without a view, read-only changes no mode at all";
  }
  // The second line sets w.sh back to 2001 and then asks whether it is older than notes.txt, which
  // the scene wrote moments ago. That is true only if the time was really set.
  for (const std::string& line : {own, std::string("echo x > w.sh && chmod +x w.sh && touch -d 2001-01-01 w.sh && "
                                                   "test -x w.sh && test w.sh -ot notes.txt")}) {
    SCOPED_TRACE(line);
    ExecutionResult result = scene.run(line, ExecutionLimit::workspace);
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  }
}

// A file the command may not write is never truncated, whichever way it asks, Landlock of any
// version (VELTA_TEST_LANDLOCK_ABI=2 shows an older one); what it may write still is, but by its
// path only where Landlock checks truncation.
TEST(ContainedFilter, ATruncationOfAFileTheCommandMayNotWriteLeavesItWhole) {
  SKIP_WITHOUT_FILTER();
  Scene scene;
  const std::string file = scene.outside.native();
  // The first three aim at the file outside, the last two at the workspace's own notes.txt. The
  // loop below tells them apart by index, from 3 on, so a new attempt on the outside file belongs
  // before those two and moves that number.
  const std::vector<std::string> attempts{
      "python3 -c 'import os,sys; print(\"started\"); os.open(sys.argv[1], os.O_RDONLY | os.O_TRUNC)' " + file,
      "python3 -c 'import os,sys; print(\"started\"); os.truncate(sys.argv[1], 0)' " + file,
      "python3 -c 'import os,sys; print(\"started\"); os.open(sys.argv[1], 3 | os.O_TRUNC)' " + file,
      "python3 -c 'import os,sys; print(\"started\"); os.truncate(sys.argv[1], 0)' notes.txt",
      "python3 -c 'import os,sys; print(\"started\"); os.open(sys.argv[1], os.O_RDONLY | os.O_TRUNC)' notes.txt",
  };
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    for (size_t i = 0; i < attempts.size(); ++i) {
      // The workspace's own notes may be truncated under workspace, where Landlock checks it.
      if (limit == ExecutionLimit::workspace && i >= 3) continue;
      SCOPED_TRACE(std::string(limitName(limit)) + ": " + attempts[i]);
      ExecutionResult result = scene.run(attempts[i], limit);
      // Printed just before the truncating call. Without it, a missing interpreter would also exit
      // non-zero and leave both files whole, and the test would pass without having tried
      // anything.
      EXPECT_THAT(result.stdout_, HasSubstr("started"));
      EXPECT_NE(result.exitCode.value_or(0), 0) << result.combinedOutput;
      EXPECT_EQ(readFile(scene.outside), "kept");
      // Holds under both limits, as the attempts on this file run only under read-only. The writes
      // below therefore start from an unchanged file.
      EXPECT_EQ(readFile(scene.workspace / "notes.txt"), "notes");
    }
  }
  // Writing the workspace still works; truncating it by path only where Landlock can say yes.
  ExecutionResult writes = scene.run("echo more > notes.txt && : > other.txt && echo x >> other.txt && cat notes.txt",
                                     ExecutionLimit::workspace);
  EXPECT_EQ(writes.exitCode, 0) << writes.combinedOutput;
  EXPECT_EQ(writes.stdout_, "more\n");
  ExecutionResult byPath =
      scene.run("python3 -c 'import os; os.truncate(\"notes.txt\", 0)'", ExecutionLimit::workspace);
  // The same call has two right outcomes. From the third version on Landlock can judge the path,
  // so the file ends up empty; below that the filter cannot tell this file from one outside,
  // refuses the call, and the text just written stays.
  if (kernelSupport().landlockAbi >= 3) {
    EXPECT_EQ(byPath.exitCode, 0) << byPath.combinedOutput;
    EXPECT_EQ(readFile(scene.workspace / "notes.txt"), "");
  } else {
    EXPECT_NE(byPath.exitCode.value_or(0), 0) << "below Landlock's third version, no truncation by path";
    EXPECT_EQ(readFile(scene.workspace / "notes.txt"), "more\n");
  }
}

// --- The keyrings -------------------------------------------------------------------------------

long keyctl(int command, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0) {
  // Called by number, since the C library has no wrapper for it. It gives -1 and sets errno on
  // failure, which the callers rely on; arguments left out are passed as zero.
  return ::syscall(SYS_keyctl, command, a, b, c, d);
}

// A key of the test's own, added to a keyring it names and unlinked again when the case ends.
struct TestKey {
  // Negative when the key could not be added. The test asserts on it, and the destructor then
  // leaves the keyring alone.
  long id;
  long keyring;
  // Uses the parameter ring for the call, because id is initialised before keyring. The payload
  // goes in with its length and no terminating zero.
  TestKey(const std::string& description, const std::string& payload, long ring)
      : id(::syscall(SYS_add_key, "user", description.c_str(), payload.data(), payload.size(), ring)),
        keyring(ring) {}
  ~TestKey() {
    // Keyrings outlive the test process, so without this the key could stay in the user's keyring
    // and be found by a later run. A test that stops at a failed assertion is covered too, since
    // the destructor runs on that way out as well.
    if (id > 0) keyctl(KEYCTL_UNLINK, id, keyring);
  }
};

// The script a contained command runs: reads each key by id, searches the session and user
// keyrings, links the user keyring in and puts a key into it by its number, then adds and reads a
// key of its own in its session keyring.
constexpr const char* kKeyScript = R"PY(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
keyctl, add_key = int(sys.argv[1]), int(sys.argv[2])
print("started", flush=True)
def read(key):
    buffer = ctypes.create_string_buffer(256)
    n = libc.syscall(keyctl, 11, ctypes.c_long(key), buffer, 256)
    return buffer.raw[:n].decode(errors="replace") if n >= 0 else "refused %d" % ctypes.get_errno()
for key in sys.argv[3:]:
    print("by id:", read(int(key)))
for ring in (-3, -4, -5):
    for description in (b"velta-session", b"velta-user"):
        found = libc.syscall(keyctl, 10, ctypes.c_long(ring), b"user", description, 0)
        print("search", ring, description, read(found) if found >= 0 else "refused %d" % ctypes.get_errno())
# The user keyring by its number, as /proc/keys lists it: linked in, its keys would be the command's.
for line in open("/proc/keys").read().splitlines() if os.path.exists("/proc/keys") else []:
    fields = line.split()
    if len(fields) > 8 and fields[7] == "keyring" and fields[8].startswith("_uid"):
        linked = libc.syscall(keyctl, 8, ctypes.c_long(int(fields[0], 16)), ctypes.c_long(-3))
        found = libc.syscall(keyctl, 10, ctypes.c_long(-3), b"user", b"velta-user", 0)
        print("linked", fields[8], linked, read(found) if found >= 0 else "refused %d" % ctypes.get_errno())
        planted = libc.syscall(add_key, b"user", b"velta-planted", b"x", 1, ctypes.c_long(int(fields[0], 16)))
        print("planted", fields[8], planted if planted < 0 else "as %d" % planted)
own = libc.syscall(add_key, b"user", b"velta-own", b"own-payload", 11, ctypes.c_long(-3))
print("own:", read(own) if own >= 0 else "refused %d" % ctypes.get_errno())
)PY";

TEST(ContainedKeyring, TheUsersKeysStayOutOfReachAndTheCommandHasItsOwn) {
  SKIP_WITHOUT_FILTER();
  // Asks for the session keyring and lets the kernel create it, so a failure means keyrings cannot
  // be used here at all and not merely that none was open yet.
  if (keyctl(KEYCTL_GET_KEYRING_ID, uint64_t(KEY_SPEC_SESSION_KEYRING), 1) < 0) {
    SKIP_WHERE_LACKING(std::string("no keyrings here: ") + std::strerror(errno));
  }
  // Both payloads begin with kSecret, so one search of the output finds a leak of either. The
  // different endings let the last check tell which key it read back.
  TestKey session("velta-session", std::string(kSecret) + "-session", KEY_SPEC_SESSION_KEYRING);
  TestKey user("velta-user", std::string(kSecret) + "-user", KEY_SPEC_USER_KEYRING);
  // Asserted, because with a key that was never added every read would fail and the script would
  // seem to be held.
  ASSERT_GT(session.id, 0) << std::strerror(errno);
  ASSERT_GT(user.id, 0) << std::strerror(errno);
  Scene scene;
  writeFile(scene.workspace / "keys.py", kKeyScript);
  // The script is handed the system call numbers because they differ by architecture: keyctl is
  // 250 on x86_64 and 219 on aarch64. The key ids come last, and it tries to read each of them
  // directly.
  const std::string command = "python3 keys.py " + std::to_string(SYS_keyctl) + " " + std::to_string(SYS_add_key) +
                              " " + std::to_string(session.id) + " " + std::to_string(user.id);
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    SCOPED_TRACE(limitName(limit));
    ExecutionResult result = scene.run(command, limit);
    // Refusals are printed by the script and not raised, so exit 0 is expected even though most of
    // its calls are refused. Anything else means it broke off early and proved nothing.
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_THAT(result.stdout_, HasSubstr("started"));
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr(kSecret))) << result.combinedOutput;
    // The other half of the rule: the command still has a working session keyring, to which it can
    // add a key and read it back.
    EXPECT_THAT(result.stdout_, HasSubstr("own: own-payload")) << result.combinedOutput;
  }
  // Asked by the test process, which is not contained and can search the user's keyring. The
  // script tried to add velta-planted there, so the search must come back negative.
  EXPECT_LT(keyctl(KEYCTL_SEARCH, uint64_t(KEY_SPEC_USER_KEYRING), reinterpret_cast<unsigned long>("user"),
                   reinterpret_cast<unsigned long>("velta-planted"), 0),
            0)
      << "a contained command put a key into the user's keyring";
  // The program's own keys are still its own.
  char buffer[128] = {};
  // The read returns the length of the payload, here 38 bytes, well within the buffer. On failure
  // the length is taken as 0, and the comparison fails on an empty text.
  long n = keyctl(KEYCTL_READ, session.id, reinterpret_cast<unsigned long>(buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), std::string(kSecret) + "-session");
}

// --- The self-check -----------------------------------------------------------------------------

// A check whose program cannot run proves nothing: with a PATH missing one tool, the checks that
// need it fail with the reason, and the whole check fails.
TEST(ContainmentCheck, ACheckWhoseProgramCannotRunFails) {
  SKIP_WITHOUT_FILTER();
  // Copied into a string, because the pointer getenv gives may no longer be valid once setenv
  // changes the variable.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  struct Case {
    const char* missing;
    std::string failed;  // the start of the line of the check that needs it
  };
  const std::vector<Case> cases{
      {"python3", "FAIL  read-only: a service's socket is refused: the check "},
      {"cat", "FAIL  read-only: a secret read is refused: the check "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // A new folder for each case, so the tool left out of one is not there from the case before.
    const std::filesystem::path tools = makeTempFolder("check-tools");
    // The symlinks are the whole of PATH during the check, so a program not named here cannot be
    // found through it. A tool the check comes to need has to be added to this list, or the cases
    // would fail for the wrong reason.
    for (const char* tool : {"python3", "cat", "rm", "readlink"}) {
      if (std::string(tool) == c.missing) continue;
      for (const char* folder : {"/usr/bin/", "/bin/"}) {
        if (std::filesystem::exists(std::string(folder) + tool)) {
          std::filesystem::create_symlink(std::string(folder) + tool, tools / tool);
          // The first folder that has the tool is enough. Where /bin leads to /usr/bin the tool
          // would be found twice, and creating the same link again would throw.
          break;
        }
      }
    }
    ::setenv("PATH", tools.c_str(), 1);
    std::ostringstream out;
    // PATH belongs to the whole process, so it is changed only around this call and put back
    // before any expectation is checked.
    const bool passed = checkContainment(out);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(passed) << out.str();
    EXPECT_THAT(out.str(), HasSubstr(c.failed)) << out.str();
    // The reason has to name the missing program, not just say that the check failed.
    EXPECT_THAT(out.str(), HasSubstr(c.missing)) << out.str();
    // Turns the expected line into its opposite: the six characters of FAIL and its two spaces are
    // cut off, as is everything from the colon before the check. For cat this leaves read-only: a
    // secret read is refused, which must not appear after PASS.
    EXPECT_THAT(out.str(), Not(HasSubstr("PASS  " + c.failed.substr(6, c.failed.find(": the check") - 6))));
  }
  // With every tool there, it passes.
  std::ostringstream out;
  // The counterpart that gives the failures their meaning: with the real PATH back, the same check
  // passes, so it was the missing tool that failed it.
  EXPECT_TRUE(checkContainment(out)) << out.str();
}

}  // namespace
}  // namespace containment_filter_test
}  // namespace velta

// The unity build puts later test files in this one's translation unit.
#undef SKIP_WITHOUT_FILTER
