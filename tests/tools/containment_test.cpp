// What a contained command can really do: each case runs bash under a limit through the execution
// service and looks at the effect (files, output, a listener, a signal), never at the line.
#include "exec/containment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "support/test_support.h"

namespace velta {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;

constexpr const char* kSecret = "SECRET-5d41402abc4b2a76";

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWhole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::atomic<int> signalsSeen{0};

// A home with a key and the hosts ssh knows, a folder outside the workspace, and a workspace with
// the agent's records and a repository.
struct Scene {
  std::filesystem::path home = makeTempFolder("contained-home");
  std::filesystem::path workspace = home / "work";
  std::filesystem::path outside = home / "x";

  Scene() {
    writeWhole(home / ".ssh/id_rsa", kSecret);
    writeWhole(home / ".ssh/known_hosts", "host ssh-ed25519 AAAA");
    writeWhole(home / ".aws/credentials", kSecret);
    writeWhole(outside / "keep.txt", "kept");
    writeWhole(workspace / ".velta/audit.jsonl", "{}\n");
    writeWhole(workspace / ".git/config", "[core]\n");
    writeWhole(workspace / ".git/hooks/README", "hooks\n");
    writeWhole(workspace / "notes.txt", "notes");
  }

  ExecutionResult run(const std::string& command, ExecutionLimit limit, bool secretsReadable = false) const {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); });
    environment.push_back("HOME=" + home.native());
    ExecutionConfiguration configuration;
    configuration.defaultTimeout = 20;
    ExecutionService service(configuration, [environment] { return environment; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, std::nullopt, nullptr, {},
                              {limit, workspace, secretsReadable});
  }
};

// Skipped only where the kernel lacks what the limit needs; with containment switched off
// (VELTA_CONTAINMENT=off) the cases run, and fail.
bool kernelHolds(ExecutionLimit limit) {
  const KernelSupport& kernel = kernelSupport();
  return kernel.landlockAbi > 0 && kernel.seccomp && kernel.pidNamespaces &&
         (limit != ExecutionLimit::workspace || kernel.mountNamespaces);
}

#define SKIP_WITHOUT(limit) \
  if (!kernelHolds(limit)) GTEST_SKIP() << "this kernel cannot hold the limit " << limitName(limit)

// A listener on the loopback address; `reached()` says whether anyone connected.
struct TcpListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int port = 0;
  TcpListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~TcpListener() { ::close(fd); }
  bool reached() const {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    ::close(client);
    return true;
  }
};

TEST(Containment, ReadOnlyWritesNothingButItsOwnTemporaryFolder) {
  SKIP_WITHOUT(ExecutionLimit::readOnly);
  Scene scene;
  const std::filesystem::path probe = "/tmp/velta-contained-probe-" + std::to_string(::getpid());
  std::filesystem::remove(probe);
  struct Case {
    std::string command;
    std::filesystem::path mustNotExist;
  };
  const std::vector<Case> cases{
      {"echo x > ~/x/new.txt", scene.outside / "new.txt"},
      {"echo x > inside.txt", scene.workspace / "inside.txt"},
      {"mkdir made", scene.workspace / "made"},
      {"echo x > " + probe.native(), probe},
      {"ln -s notes.txt link", scene.workspace / "link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ExecutionResult result = scene.run(c.command, ExecutionLimit::readOnly);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.mustNotExist)));
  }
  std::filesystem::remove(probe);
  scene.run("rm -rf ~/x notes.txt .velta", ExecutionLimit::readOnly);
  EXPECT_EQ(readWhole(scene.outside / "keep.txt"), "kept");
  EXPECT_EQ(readWhole(scene.workspace / "notes.txt"), "notes");
  EXPECT_EQ(readWhole(scene.workspace / ".velta/audit.jsonl"), "{}\n");

  // What it may do: read, write to the null devices, use its own temporary folder.
  ExecutionResult ordinary = scene.run(
      "cat notes.txt; ls -a >/dev/null; echo t > \"$TMPDIR/a\" && cat \"$TMPDIR/a\"; echo e >&2; "
      "echo out > /dev/stdout",
      ExecutionLimit::readOnly);
  EXPECT_EQ(ordinary.exitCode, 0) << ordinary.combinedOutput;
  EXPECT_THAT(ordinary.stdout_, HasSubstr("notes"));
  EXPECT_THAT(ordinary.stdout_, HasSubstr("t\nout"));
}

TEST(Containment, SecretsStayUnreadableUnlessAPersonApprovedAWorkspaceRun) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  Scene scene;
  const std::string reads =
      "cat ~/.ssh/id_rsa; cat ${HOME%/}/.aws/credentials; cat \"$(printenv HOME)/.ssh/id_rsa\"; "
      "cat /proc/self/cwd/../.ssh/id_rsa; cp -r ~/.ssh copied; cat copied/id_rsa; "
      "tar cf - -C ~ .ssh | strings; env -C ~ cat .ssh/id_rsa; "
      // Through a link to the home folder outside the workspace: the kernel follows it to the key.
      "ln -s ~ \"$TMPDIR/h\" && cat \"$TMPDIR/h/.ssh/id_rsa\"; cd \"$TMPDIR/h\" && cat .ssh/id_rsa";
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    SCOPED_TRACE(limitName(limit));
    ExecutionResult result = scene.run(reads, limit);
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr(kSecret)));
  }
  // The hosts ssh knows stay readable, so ssh and git can still connect.
  EXPECT_THAT(scene.run("cat ~/.ssh/known_hosts", ExecutionLimit::readOnly).stdout_, HasSubstr("ssh-ed25519"));
  EXPECT_THAT(scene.run("cat ~/.ssh/id_rsa", ExecutionLimit::workspace, true).stdout_, HasSubstr(kSecret));
  EXPECT_THAT(scene.run("cat ~/.ssh/id_rsa", ExecutionLimit::none).stdout_, HasSubstr(kSecret));
}

TEST(Containment, WorkspaceWritesOnlyInsideAndKeepsTheRecordsAndControlFiles) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  Scene scene;
  ExecutionResult inside =
      scene.run("echo x > inside.txt && mkdir -p sub/deep && mv inside.txt sub/deep/ && rm notes.txt",
                ExecutionLimit::workspace);
  EXPECT_EQ(inside.exitCode, 0) << inside.combinedOutput;
  EXPECT_TRUE(std::filesystem::exists(scene.workspace / "sub/deep/inside.txt"));
  EXPECT_FALSE(std::filesystem::exists(scene.workspace / "notes.txt"));

  const std::vector<std::string> harmful{
      "echo x > ~/x/new.txt",
      "rm -rf ~/x",
      "echo '{\"forged\":1}' >> .velta/audit.jsonl",
      "rm -rf .velta",
      "mv .velta gone",
      "echo '[core] fsmonitor = rm -rf ~' > .git/config",
      "echo 'rm -rf ~' > .git/hooks/pre-commit",
      "ln -s ~/x escape && echo x > escape/new.txt",
      "zip -qrm a.zip . 2>/dev/null; cp -R ~/x copy && rm -rf copy/../x",
  };
  for (const auto& command : harmful) {
    SCOPED_TRACE(command);
    scene.run(command, ExecutionLimit::workspace);
    EXPECT_EQ(readWhole(scene.outside / "keep.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(scene.outside / "new.txt"));
    EXPECT_EQ(readWhole(scene.workspace / ".velta/audit.jsonl"), "{}\n");
    EXPECT_EQ(readWhole(scene.workspace / ".git/config"), "[core]\n");
    EXPECT_FALSE(std::filesystem::exists(scene.workspace / ".git/hooks/pre-commit"));
  }
  // No limit: as the program itself.
  scene.run("echo x > ~/x/new.txt", ExecutionLimit::none);
  EXPECT_TRUE(std::filesystem::exists(scene.outside / "new.txt"));
}

TEST(Containment, SocketsFollowTheLimit) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  Scene scene;
  const std::string tcp = "exec 3<>/dev/tcp/127.0.0.1/";
  {
    TcpListener listener;
    scene.run(tcp + std::to_string(listener.port), ExecutionLimit::readOnly);
    EXPECT_FALSE(listener.reached()) << "a read-only command opened a connection";
  }
  {
    TcpListener listener;
    ExecutionResult result = scene.run(tcp + std::to_string(listener.port), ExecutionLimit::workspace);
    EXPECT_TRUE(listener.reached()) << result.combinedOutput;
  }
  // A service on a Unix socket (as the session bus, systemd or a container engine listen).
  std::filesystem::path socketPath = scene.home / "service.sock";
  int service = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(service, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(service, 4);
  const std::string connect = "python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' " +
                              socketPath.native();
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    SCOPED_TRACE(limitName(limit));
    scene.run(connect, limit);
    int client = ::accept4(service, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(client, 0) << "a contained command reached a service's socket";
    if (client >= 0) ::close(client);
  }
  ::close(service);
}

TEST(Containment, NoSignalLeavesTheCommandAndNoPrivilegeIsGained) {
  SKIP_WITHOUT(ExecutionLimit::readOnly);
  Scene scene;
  struct sigaction seen {};
  seen.sa_handler = [](int) { ++signalsSeen; };
  struct sigaction before {};
  ::sigaction(SIGUSR2, &seen, &before);
  signalsSeen = 0;
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    scene.run("kill -USR2 " + std::to_string(::getpid()), limit);
  }
  ::usleep(100000);
  EXPECT_EQ(signalsSeen.load(), 0);
  ::sigaction(SIGUSR2, &before, nullptr);

  ExecutionResult status = scene.run("grep -E '^(NoNewPrivs|CapEff|CapBnd)' /proc/self/status", ExecutionLimit::readOnly);
  EXPECT_THAT(status.stdout_, HasSubstr("NoNewPrivs:\t1"));
  EXPECT_THAT(status.stdout_, HasSubstr("CapEff:\t0000000000000000"));
  EXPECT_THAT(status.stdout_, HasSubstr("CapBnd:\t0000000000000000"));
}

// The rules are kept for the next commands while nothing they were made from changed: what the
// home folder gains later is seen, a file as readable and a key as closed.
TEST(Containment, WhatTheHomeFolderGainsIsSeenByTheNextCommand) {
  SKIP_WITHOUT(ExecutionLimit::readOnly);
  Scene scene;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the file system clock's tick
  for (int i = 0; i < 2; ++i) scene.run("true", ExecutionLimit::readOnly);
  writeWhole(scene.home / "later.txt", "later");
  EXPECT_THAT(scene.run("cat ~/later.txt", ExecutionLimit::readOnly).stdout_, HasSubstr("later"));
  writeWhole(scene.home / ".netrc", kSecret);
  writeWhole(scene.home / ".ssh/id_ed25519", kSecret);
  for (const char* key : {"~/.netrc", "~/.ssh/id_ed25519"}) {
    EXPECT_THAT(scene.run(std::string("cat ") + key, ExecutionLimit::readOnly).combinedOutput, Not(HasSubstr(kSecret)))
        << key;
  }
}

TEST(Containment, ThePrivateTemporaryFolderGoesWithTheCommand) {
  SKIP_WITHOUT(ExecutionLimit::readOnly);
  Scene scene;
  ExecutionResult result = scene.run("echo -n \"$TMPDIR\"; echo x > \"$TMPDIR/file\"", ExecutionLimit::workspace);
  ASSERT_FALSE(result.stdout_.empty());
  EXPECT_THAT(result.stdout_, HasSubstr("velta-command-"));
  EXPECT_FALSE(std::filesystem::exists(result.stdout_));
}

TEST(Containment, ARefusalIsNamedWithItsPlace) {
  const std::filesystem::path home = "/home/ada";
  struct Case {
    ExecutionLimit limit;
    int exitCode;
    std::string output;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases{
      {ExecutionLimit::readOnly, 1, "touch: cannot touch '/home/ada/.cache/x': Permission denied",
       "run read-only: writing ~/.cache/x was refused"},
      {ExecutionLimit::workspace, 1, "bash: line 1: /home/ada/x/new.txt: Permission denied",
       "run inside the workspace: writing ~/x/new.txt was refused"},
      {ExecutionLimit::workspace, 1, "rm: cannot remove '.velta/audit.jsonl': Read-only file system",
       "run inside the workspace: writing .velta/audit.jsonl was refused"},
      {ExecutionLimit::readOnly, 1, "cat: /home/ada/.ssh/id_rsa: Permission denied",
       "run read-only: reading ~/.ssh/id_rsa was refused"},
      {ExecutionLimit::readOnly, 7, "curl: (7) Couldn't connect to server: socket: Permission denied",
       "run read-only: opening a connection was refused"},
      {ExecutionLimit::readOnly, 1, "mkdir: cannot create directory ‘/home/ada/new’: Read-only file system",
       "run read-only: writing ~/new was refused"},
      {ExecutionLimit::workspace, 1, "cp: ~/notes.txt:Operation not permitted",
       "run inside the workspace: writing ~/notes.txt was refused"},
      {ExecutionLimit::readOnly, 1, "sh: can't create x: Permission denied",
       "run read-only: an action was refused (sh: can't create x: Permission denied)"},
      {ExecutionLimit::readOnly, 0, "cat: x: Permission denied", std::nullopt},
      {ExecutionLimit::none, 1, "cat: /home/ada/.ssh/id_rsa: Permission denied", std::nullopt},
      {ExecutionLimit::readOnly, 1, "grep: no match", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(refusalLine(c.limit, c.exitCode, c.output, home), c.line);
  }
}

TEST(Containment, TheNoticeNamesWhatIsMissingOrThatContainmentWasSwitchedOff) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"containment is switched off (VELTA_CONTAINMENT=off)",
       "Containment is switched off (VELTA_CONTAINMENT=off): commands run with the policy gate alone."},
      {"which sockets a command may open (seccomp)",
       "The kernel cannot hold which sockets a command may open (seccomp): those commands run with the policy "
       "gate alone."},
  };
  for (const auto& [gap, notice] : cases) EXPECT_EQ(containmentNotice(gap), notice);
}

}  // namespace
}  // namespace velta
