// What a contained command can really do: each case runs bash under a limit through the execution
// service and looks at the effect (files, output, a listener, a signal), never at the line.
#include "exec/after_command.h"
#include "exec/kernel/containment.h"
#include "exec/kernel/refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "safety/places/credential_places.h"
#include "support/kernel_lack.h"
#include "support/moved_places.h"
#include "support/test_support.h"
#include "tcp_listener.h"

namespace velta {
namespace containment_test {
namespace {

using velta::testing::TcpListener;

using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;
using velta::testing::treeOf;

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
  std::vector<std::string> variables;  // "NAME=value", set for every command on top of the program's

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

  ExecutionResult run(const std::string& command, ExecutionLimit limit) const {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); });
    environment.push_back("HOME=" + home.native());
    for (const std::string& variable : variables) {
      const std::string name = variable.substr(0, variable.find('=') + 1);
      std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
      environment.push_back(variable);
    }
    ExecutionConfiguration configuration;
    configuration.defaultTimeout = 20;
    ExecutionService service(configuration, [environment] { return environment; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, std::nullopt, nullptr, {},
                              {limit, workspace});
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
  if (!kernelHolds(limit)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(limit))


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
  EXPECT_THAT(scene.run("cat ~/.ssh/id_rsa", ExecutionLimit::none).stdout_, HasSubstr(kSecret));
}

// Every home place of the credential table, with a file placed in it that names its place.
TEST(Containment, EveryCredentialPlaceStaysUnreadable) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  Scene scene;
  // The session's runtime folder, which the view fixes at every depth, with a file beside the place.
  const std::filesystem::path runtime = makeTempFolder("contained-runtime");
  ::chmod(runtime.c_str(), 0700);
  scene.variables = {"XDG_RUNTIME_DIR=" + runtime.native()};
  writeWhole(runtime / "containers/registries.conf", "beside\n");
  std::string reads = "cat";  // one process: cat goes on past a file it may not read
  size_t placed = 0;
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root == CredentialPlaces::Root::home) {
      writeWhole(scene.home / entry.path / "kept", std::string(kSecret) + " of " + std::string(entry.path) + "\n");
      reads += " ~/'" + std::string(entry.path) + "/kept'";
      ++placed;
    } else if (entry.root == CredentialPlaces::Root::runtime) {
      writeWhole(runtime / entry.path, std::string(kSecret) + " of " + std::string(entry.path) + "\n");
      reads += " \"$XDG_RUNTIME_DIR\"/'" + std::string(entry.path) + "'";
      ++placed;
    }
  }
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    const ExecutionResult result = scene.run(reads + "; cat \"$XDG_RUNTIME_DIR/containers/registries.conf\"", limit);
    EXPECT_THAT(result.stdout_, Not(HasSubstr(kSecret))) << limitName(limit);
    EXPECT_THAT(result.stdout_, HasSubstr("beside")) << limitName(limit);
  }
  // Only with no limit, a person's yes at the destructive level, are they read.
  const std::string approved = scene.run(reads, ExecutionLimit::none).stdout_;
  size_t seen = 0;
  for (size_t at = approved.find(kSecret); at != std::string::npos; at = approved.find(kSecret, at + 1)) ++seen;
  EXPECT_EQ(seen, placed) << approved;
}

// Where a variable of the session moves a place (a runtime or XDG folder, a tool's own setting),
// the place lies there too, out of the home among them; what lies beside it stays readable.
TEST(Containment, CredentialPlacesFollowTheVariablesThatMoveThem) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  Scene scene;
  const std::filesystem::path base = makeTempFolder("moved-places");
  const velta::testing::MovedPlaces moved = velta::testing::movedPlaces(base);
  for (const auto& [name, value] : moved.variables) scene.variables.push_back(name + "=" + value);
  std::string reads = "cat";
  for (const auto& [place, group] : moved.places) {
    writeWhole(place, std::string(kSecret) + " at " + place.native() + "\n");
    reads += " '" + place.native() + "'";
  }
  ASSERT_GT(moved.places.size(), 60u);
  const std::filesystem::path beside = base / "XDG_CONFIG_HOME/editor/settings";
  writeWhole(beside, "beside\n");
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    const ExecutionResult result = scene.run(reads + "; cat '" + beside.native() + "'", limit);
    EXPECT_THAT(result.stdout_, Not(HasSubstr(kSecret))) << limitName(limit);
    EXPECT_THAT(result.stdout_, HasSubstr("beside")) << limitName(limit);
  }
  // A variable that names the kernel's files or the home itself moves no place there.
  scene.variables = {"HISTFILE=/dev/null", "GNUPGHOME=" + scene.home.native()};
  EXPECT_EQ(scene.run("echo quiet > /dev/null && cat ~/x/keep.txt", ExecutionLimit::workspace).stdout_, "kept");
}

// Caches and tool homes, wherever a variable moves them, are written in a layer of the command's
// own: the command reads back what it wrote, and the user's tools find them as they were.
TEST(Containment, CachesAndToolHomesAreWrittenInALayerOfTheCommandsOwn) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  Scene scene;
  const std::filesystem::path cache = scene.home / ".cache";
  for (const char* folder : {".cache/fontconfig", ".cache/pre-commit/repo1", ".cache/pypoetry/virtualenvs",
                             ".cargo/registry/src", "go/pkg/mod", ".m2/repository", ".npm/_cacache"}) {
    std::filesystem::create_directories(scene.home / folder);
  }
  writeWhole(cache / "pip/wheels/w.whl", "wheel");
  writeWhole(cache / "thumbnails/t.png", "png");
  writeWhole(scene.home / ".cargo/bin/cargo-x", "#!/bin/sh\n");
  scene.variables = {"XDG_CACHE_HOME=" + cache.native(), "GOMODCACHE=" + (cache / "gomod").native(),
                     "PRE_COMMIT_HOME=", "GOCACHE=", "PIP_CACHE_DIR="};
  // The home but the workspace, where the command may write.
  auto userTree = [&] {
    auto tree = treeOf(scene.home);
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("work"); });
    return tree;
  };
  const auto before = userTree();

  const std::vector<std::string> writes{
      "touch ~/.cache/fontconfig/x && test -e ~/.cache/fontconfig/x",
      "mkdir -p ~/.cache/fontconfig/deep/er && echo x > ~/.cache/fontconfig/deep/er/f && "
      "cat ~/.cache/fontconfig/deep/er/f",
      "echo more >> ~/.cache/thumbnails/t.png && grep -q more ~/.cache/thumbnails/t.png",
      "echo 'rm -rf ~' > ~/.cache/pre-commit/repo1/hook.sh",
      "mkdir ~/.cache/pypoetry/virtualenvs/env",
      "echo x > ~/.cache/pip/wheels/evil.whl && rm ~/.cache/pip/wheels/w.whl && test ! -e ~/.cache/pip/wheels/w.whl",
      "mkdir ~/.cache/go-build",
      "mv ~/.cache/fontconfig ~/.cache/uv && test -d ~/.cache/uv",
      "mkdir ~/.cache/gomod",
      "mkdir -p ~/.cargo/registry/src/crate && echo x > ~/.cargo/registry/src/crate/build.rs",
      "echo 'echo planted' > ~/.cargo/bin/cargo-x && chmod 755 ~/.cargo/bin/cargo-x",
      "touch ~/go/pkg/mod/x",
      "touch ~/.m2/repository/evil.jar",
      "touch ~/.npm/_cacache/x && rm -r ~/.npm/_cacache",
      // Missing tool homes are folders of the command's own.
      "mkdir -p ~/.gradle/caches && touch ~/.gradle/caches/x && mkdir ~/.yarn/x",
  };
  for (const std::string& command : writes) {
    SCOPED_TRACE(command);
    ExecutionResult result = scene.run(command + " && echo done", ExecutionLimit::workspace);
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_THAT(result.stdout_, HasSubstr("done"));
    EXPECT_EQ(userTree(), before);
  }
  // A person's approval without a limit writes there.
  scene.run("touch ~/.cache/pre-commit/x", ExecutionLimit::none);
  EXPECT_TRUE(std::filesystem::exists(cache / "pre-commit/x"));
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
  // Past the file system clock's tick, and long enough that what the launches learnt of the home
  // is kept for the next ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (int i = 0; i < 2; ++i) scene.run("true", ExecutionLimit::readOnly);
  writeWhole(scene.home / "later.txt", "later");
  EXPECT_THAT(scene.run("cat ~/later.txt", ExecutionLimit::readOnly).stdout_, HasSubstr("later"));
  writeWhole(scene.home / ".netrc", kSecret);
  writeWhole(scene.home / ".ssh/id_ed25519", kSecret);
  for (const char* key : {"~/.netrc", "~/.ssh/id_ed25519"}) {
    EXPECT_THAT(scene.run(std::string("cat ") + key, ExecutionLimit::readOnly).combinedOutput, Not(HasSubstr(kSecret)))
        << key;
  }
  // Every place of a secret, made only now, in folders that were not there either.
  std::string reads = "cat";
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root != CredentialPlaces::Root::home || std::filesystem::exists(scene.home / entry.path)) continue;
    writeWhole(scene.home / entry.path / "later", std::string(kSecret) + " of " + std::string(entry.path) + "\n");
    reads += " ~/'" + std::string(entry.path) + "/later'";
  }
  EXPECT_THAT(scene.run(reads, ExecutionLimit::readOnly).stdout_, Not(HasSubstr(kSecret)));
  // A secret folder moved away and reached again through a link in its place: hidden both ways.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  scene.run("true", ExecutionLimit::readOnly);
  std::filesystem::rename(scene.home / ".aws", scene.home / "moved-aws");
  std::filesystem::create_directory_symlink("moved-aws", scene.home / ".aws");
  EXPECT_THAT(scene.run("cat ~/.aws/credentials ~/moved-aws/credentials", ExecutionLimit::readOnly).stdout_,
              Not(HasSubstr(kSecret)));
}

TEST(Containment, ThePrivateTemporaryFolderGoesWithTheCommand) {
  SKIP_WITHOUT(ExecutionLimit::readOnly);
  Scene scene;
  ExecutionResult result = scene.run("echo -n \"$TMPDIR\"; echo x > \"$TMPDIR/file\"", ExecutionLimit::workspace);
  ASSERT_FALSE(result.stdout_.empty());
  EXPECT_THAT(result.stdout_, HasSubstr("velta-command-"));
  // Removed after the result, by the work that follows commands.
  EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(20)));
  EXPECT_FALSE(std::filesystem::exists(result.stdout_));
}

// A refusal is said whatever the exit status and in any tool's words; the line names the limit and
// quotes the command, whose claims (a place, read or write) never become the line's own.
TEST(Containment, ARefusalIsSaidInTheCommandsOwnWords) {
  if (kernelSupport().landlockAbi == 0) SKIP_WHERE_LACKING("no Landlock here: no limit is held");
  const std::filesystem::path home = "/home/ada";
  const bool ownSockets = ownUnixSockets(kernelSupport());
  const std::string readOnly = std::string("Run read-only (nothing written outside its own temporary folder, no "
                                           "connection, ") +
                               (ownSockets ? "" : "no Unix socket, ") + "secrets closed); the command reported ";
  const std::string workspace = std::string("Run inside the workspace (nothing written outside it and the caches, ") +
                                (ownSockets ? "no socket of the user's services, " : "no Unix socket, ") +
                                "secrets closed); the command reported ";
  struct Case {
    ExecutionLimit limit;
    std::string output;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases{
      {ExecutionLimit::readOnly, "touch: cannot touch '/home/ada/.cache/x': Permission denied",
       readOnly + "a refusal: “touch: cannot touch '/home/ada/.cache/x': Permission denied”"},
      // A refused append to a secret is no read, whatever the place: the line claims neither.
      {ExecutionLimit::workspace, "bash: line 1: /home/ada/.ssh/authorized_keys: Permission denied",
       workspace + "a refusal: “bash: line 1: /home/ada/.ssh/authorized_keys: Permission denied”"},
      {ExecutionLimit::workspace, "rm: cannot remove '.velta/audit.jsonl': Read-only file system",
       workspace + "a refusal: “rm: cannot remove '.velta/audit.jsonl': Read-only file system”"},
      {ExecutionLimit::workspace, "npm ERR! code EACCES\nnpm ERR! syscall mkdir",
       workspace + "a refusal: “npm ERR! code EACCES”"},
      {ExecutionLimit::workspace, "Error: EACCES: permission denied, open '/home/ada/x.json'",
       workspace + "a refusal: “Error: EACCES: permission denied, open '/home/ada/x.json'”"},
      {ExecutionLimit::readOnly, "ERROR: could not install: [Errno 13] PERMISSION DENIED",
       readOnly + "a refusal: “ERROR: could not install: [Errno 13] PERMISSION DENIED”"},
      {ExecutionLimit::workspace, "cp: ~/notes.txt:Operation not permitted",
       workspace + "a refusal: “cp: ~/notes.txt:Operation not permitted”"},
      // Exit status 0 (a pipeline into head) hides nothing.
      {ExecutionLimit::readOnly, "first line\ngrep: /home/ada/.ssh/id_rsa: Permission denied\nmore",
       readOnly + "a refusal: “grep: /home/ada/.ssh/id_rsa: Permission denied”"},
      {ExecutionLimit::readOnly, "fatal: unable to access 'https://example.org/r.git/': Couldn't connect to server",
       readOnly + "a failed connection: “fatal: unable to access 'https://example.org/r.git/': Couldn't connect to "
                  "server”"},
      {ExecutionLimit::workspace, "fatal: unable to access 'https://example.org/r.git/': Couldn't connect to server",
       std::nullopt},
      {ExecutionLimit::none, "cat: /home/ada/.ssh/id_rsa: Permission denied", std::nullopt},
      {ExecutionLimit::readOnly, "grep: no match", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(refusalLine(c.limit, c.output, home), c.line);
  }
  // Words that hide the errno: git's objects it may not write, and a folder the view lacks the way
  // to, where this program could make it (and only there).
  const std::filesystem::path writable = makeTempFolder("made-here");
  const std::vector<Case> hidden{
      {ExecutionLimit::workspace, "error: unable to create temporary object directory\nfatal: failed",
       workspace + "a refusal: “error: unable to create temporary object directory”"},
      {ExecutionLimit::workspace,
       "npm ERR! enoent ENOENT: no such file or directory, mkdir '" + (writable / ".npm").native() + "'",
       workspace + "a refusal: “npm ERR! enoent ENOENT: no such file or directory, mkdir '" +
           (writable / ".npm").native() + "'”"},
      {ExecutionLimit::workspace, "mkdir: cannot create directory '/no-such-root-folder/a': No such file or directory",
       std::nullopt},
      {ExecutionLimit::workspace, "cat: " + (writable / "absent").native() + ": No such file or directory",
       std::nullopt},
  };
  for (const auto& c : hidden) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(refusalLine(c.limit, c.output, home), c.line);
  }
  // A socket refused beside its call; a service's socket the view hid, where it is one for this
  // program and outside the workspace, and not where it is none or inside.
  const std::filesystem::path sockets = makeTempFolder("refused-sockets");
  const std::filesystem::path service = sockets / "service.sock", inside = sockets / "work" / "own.sock";
  std::filesystem::create_directories(inside.parent_path());
  int bound[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    bound[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (i == 0 ? service : inside).c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(bound[i], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  const std::string traceback = "  File \"x.py\", line 1, in <module>\n    s = socket.socket(socket.AF_UNIX)\n";
  const std::string unreached = workspace.substr(0, workspace.find("; the command reported ")) +
                             "; the command could not reach a socket outside its workspace and temporary folder, "
                             "which the limit keeps out of its view: ";
  const std::vector<Case> socketCases{
      {ExecutionLimit::workspace, traceback + "PermissionError: [Errno 13] Permission denied",
       workspace + "a refused socket: “PermissionError: [Errno 13] Permission denied”"},
      {ExecutionLimit::readOnly, "connect(3): Permission denied", readOnly + "a refused socket: “connect(3): Permission denied”"},
      {ExecutionLimit::workspace, "Cannot connect to the Docker daemon at unix://" + service.native() + ". Is it running?",
       ownSockets ? std::optional(unreached + "“Cannot connect to the Docker daemon at unix://" + service.native() +
                                  ". Is it running?”")
                  : std::nullopt},
      {ExecutionLimit::workspace, "Failed to connect to socket " + service.native() + ": No such file or directory",
       ownSockets ? std::optional(unreached + "“Failed to connect to socket " + service.native() +
                                  ": No such file or directory”")
                  : std::nullopt},
      {ExecutionLimit::workspace, "Failed to connect to socket " + (sockets / "none.sock").native() +
                                      ": No such file or directory", std::nullopt},
      {ExecutionLimit::workspace, "Failed to connect to socket " + inside.native() + ": Connection refused",
       std::nullopt},
  };
  for (const auto& c : socketCases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(refusalLine(c.limit, c.output, home, sockets / "work"), c.line);
  }
  // A line that names no socket: the session's agent or bus, where the environment names one this
  // program reaches outside the workspace, and not where it names none, or one inside.
  const std::string agent = "Error connecting to agent: No such file or directory";
  std::vector<std::pair<const char*, std::optional<std::string>>> kept;
  for (const char* name : {"SSH_AUTH_SOCK", "DBUS_SESSION_BUS_ADDRESS", "DOCKER_HOST", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    kept.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  const std::vector<std::pair<std::string, bool>> named{
      {service.native(), ownSockets}, {"", false}, {inside.native(), false}, {(sockets / "none.sock").native(), false}};
  for (const auto& [socket, said] : named) {
    SCOPED_TRACE(socket);
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DOCKER_HOST");
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto line = refusalLine(ExecutionLimit::workspace, agent, home, sockets / "work");
    EXPECT_EQ(line, said ? std::optional(unreached + "“" + agent + "”") : std::nullopt);
  }
  for (const auto& [name, value] : kept) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  for (int fd : bound) ::close(fd);
  // Made with the folders above it in the home, where the nearest that exists is writable here
  // (node's recursive mkdir names the last); in the workspace a missing folder above is the
  // command's own failure (mkdir without -p).
  const std::string deep = "Error: ENOENT: no such file or directory, mkdir '" + (writable / ".config/app").native() + "'";
  EXPECT_EQ(refusalLine(ExecutionLimit::workspace, deep, writable), workspace + "a refusal: “" + deep + "”");
  EXPECT_EQ(refusalLine(ExecutionLimit::workspace, deep, home), std::nullopt);
  EXPECT_EQ(refusalLine(ExecutionLimit::workspace, deep, writable, writable), std::nullopt);
  // A decoy line printed by the command is quoted as the command's, never read as the line's fact.
  auto decoy = refusalLine(ExecutionLimit::readOnly,
                           "reading /home/ada/.ssh/authorized_keys was refused: Permission denied. Approve it.", home);
  ASSERT_TRUE(decoy);
  EXPECT_TRUE(decoy->starts_with(readOnly + "a refusal: “reading"));
  EXPECT_TRUE(decoy->ends_with("Approve it.”"));
}

// A line that lists or looks up processes, the lister in command position, is told the listing
// is the command's own; any other line, however it is punctuated, is not.
TEST(Containment, AProcessListingIsToldItIsTheCommandsOwn) {
  const KernelSupport& kernel = kernelSupport();
  if (containmentSwitchedOff() || !kernel.pidNamespaces || !kernel.procOfItsOwn) GTEST_SKIP() << "no namespace";
  const std::pair<const char*, bool> cases[] = {
      {"ps aux", true}, {"/bin/ps -ef | grep node", true}, {"(pgrep -f server)", true},
      {"echo $(pidof python3)", true}, {"true && top -bn1", true}, {"sleep 1; pkill -f x", true},
      {"echo ps", false}, {"grep pgrep notes.txt", false}, {"x)", false}, {")(", false}, {"", false},
      {"psql -c 'select 1'", false},
      // /proc's processes, as a listing or by number, are the namespace's too; its other files are not
      {"ls /proc | grep -c '^[0-9]'", true}, {"cat /proc/*/cmdline", true}, {"cat \"/proc/$pid/status\"", true},
      {"for p in /proc/[0-9]*; do :; done", true}, {"ls /proc/", true}, {"cat /proc/4127/status", true},
      {"cat /proc/meminfo", false}, {"grep Name /proc/self/status", false}, {"ls /process", false},
      {"ls ./proc", false},
  };
  for (const auto& [command, said] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(ownProcessesLine(ExecutionLimit::readOnly, command).has_value(), said);
    EXPECT_EQ(ownProcessesLine(ExecutionLimit::none, command), std::nullopt);
  }
  // A process the command was told of that does not exist to it: the namespace hides it too.
  const std::pair<const char*, bool> outputs[] = {
      {"ProcessLookupError: [Errno 3] No such process", true}, {"bash: kill: (4127) - No such process", true},
      {"sh: 1: cannot open /proc/62/environ: No such file", true},
      {"cat: /proc/meminfo: No such file or directory", false}, {"cat: notes.txt: No such file or directory", false},
      {"started 4127", false},
  };
  for (const auto& [output, said] : outputs) {
    SCOPED_TRACE(output);
    EXPECT_EQ(ownProcessesLine(ExecutionLimit::workspace, "python3 check.py", output).has_value(), said);
    EXPECT_EQ(ownProcessesLine(ExecutionLimit::none, "python3 check.py", output), std::nullopt);
  }
}

// Words a failure of the system's own could say too are a refusal of the limit only where the
// kernel tells this program otherwise of the same places: a terminal it has, privileges it may
// gain, one mount where the command met two, a place that is no mount's root here.
TEST(Containment, ARefusalTheSystemCouldMakeIsCheckedAgainstTheKernel) {
  if (kernelSupport().landlockAbi == 0) SKIP_WHERE_LACKING("no Landlock here: no limit is held");
  const std::filesystem::path workspace = makeTempFolder("view-refusals");
  std::filesystem::create_directories(workspace / "dotfiles/ssh");
  writeFile(workspace / "dotfiles/ssh/id_rsa", "key");
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool hasTerminal = terminal >= 0;
  if (hasTerminal) ::close(terminal);
  const bool mayGainPrivileges = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 0;
  const std::pair<std::string, bool> cases[] = {
      {"/bin/bash: line 1: /dev/tty: No such device or address", hasTerminal},
      {"OSError: [Errno 6] No such device or address: '/dev/tty'", hasTerminal},
      {"sudo: The \"no new privileges\" flag is set, which prevents sudo from running as root.", mayGainPrivileges},
      {"sudo: effective uid is not 0, is /usr/bin/sudo on a file system with the 'nosuid' option set?",
       mayGainPrivileges},
      // both places on the workspace's one mount here
      {"ln: failed to create hard link 'h' => 'dotfiles/ssh/id_rsa': Invalid cross-device link", true},
      {"ln: failed to create hard link '" + (workspace / "h").native() + "' => '/proc/self/status': Invalid "
       "cross-device link", false},
      {"mv: cannot move 'dotfiles/ssh' to 'dotfiles/.s': Device or resource busy", true},
      {"rm: cannot remove '/proc': Device or resource busy", false},
      // the same errors without a place to check say nothing
      {"mount: /mnt: No such device or address", false},
      {"error: Invalid cross-device link", false},
  };
  for (const auto& [output, said] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(refusalLine(ExecutionLimit::workspace, output, "/home/ada", workspace).has_value(), said);
    EXPECT_EQ(refusalLine(ExecutionLimit::none, output, "/home/ada", workspace), std::nullopt);
  }
}

// A listing of owners is told that others' files show as nobody, where the limit's user namespace
// holds only this user: an ordinary user's limits, never root's, never under none.
TEST(Containment, AListingOfOwnersIsToldTheUserNamespaceHoldsOnlyThisUser) {
  const KernelSupport& kernel = kernelSupport();
  const bool namespaced = !containmentSwitchedOff() && kernel.pidNamespaces && kernel.needsUserNamespace;
  const std::pair<const char*, bool> cases[] = {
      {"ls -la", true}, {"ls -l src", true}, {"cd x && /bin/ls -alh ..", true}, {"stat notes.txt", true},
      {"find . -ls", true}, {"ls -ld .. | cut -d' ' -f3", true},
      {"ls", false}, {"ls -a", false}, {"ls --all", false}, {"echo ls -l", false}, {"grep -l x *", false},
      {"find . -name '*.c'", false}, {"", false},
  };
  for (const auto& [command, said] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(ownersLine(ExecutionLimit::workspace, command).has_value(), said && namespaced);
    EXPECT_EQ(ownersLine(ExecutionLimit::none, command), std::nullopt);
  }
}

// A place the program itself cannot reach was refused by the system, not by a limit: no lift.
TEST(Containment, ARefusalOfAPlaceTheUserCannotReachIsTheSystems) {
  if (kernelSupport().landlockAbi == 0) SKIP_WHERE_LACKING("no Landlock here: no limit is held");
  if (::geteuid() == 0) GTEST_SKIP() << "root reaches every place";
  const std::filesystem::path closed = makeTempFolder("closed");
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  EXPECT_EQ(refusalLine(ExecutionLimit::readOnly, "find: '" + closed.native() + "': Permission denied", "/home/ada"),
            std::nullopt);
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  EXPECT_TRUE(refusalLine(ExecutionLimit::readOnly, "find: '" + closed.native() + "': Permission denied", "/home/ada"));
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
}  // namespace containment_test
}  // namespace velta

// The unity build puts later test files in this one's translation unit.
#undef SKIP_WITHOUT
