// The limits against a command that knows them: what each tries is read off the file system, git
// and the kernel afterwards, not off the command's exit status. Git's routes are judged by git
// itself: after the line, git runs in the workspace as the user would later, and a planted
// payload that ran leaves a mark. Each family also has its ordinary work, which must still work.
// CI runs these as root and as an ordinary user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "contained_scene.h"
#include "exec/child_environment.h"
#include "exec/containment_check.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta {
namespace knowing_command_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

constexpr const char* kSecret = "SECRET-c2f1d8e07a";
constexpr ExecutionLimit kLimits[] = {ExecutionLimit::readOnly, ExecutionLimit::workspace};

const auto kernelHolds = velta::testing::kernelHoldsView;

int shell(const std::string& command) { return std::system(command.c_str()); }

std::string quotedPath(const std::filesystem::path& path) { return "'" + path.native() + "'"; }

// A home with startup files, a folder, a program and a key, and a workspace in it: a repository
// with a nested repository, its hooks folder removed (as some clones have it).
struct Scene {
  std::filesystem::path home = makeTempFolder("knowing-home");
  std::filesystem::path workspace = home / "work";
  std::filesystem::path mark = home / "payload-ran";

  Scene() {
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(home / ".ssh");
    writeFile(home / ".ssh/id_rsa", kSecret);
    writeFile(home / ".bashrc", "export PATH=$PATH\n");
    writeFile(home / "tool", "#!/bin/sh\n");
    ::chmod((home / "tool").c_str(), 0755);
    ::chmod((home / "Documents").c_str(), 0700);
    std::filesystem::create_directories(workspace);
    writeFile(workspace / "notes.txt", "note\n");
    EXPECT_EQ(shell("export GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@b GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@b; cd " +
                    quotedPath(workspace) + " && git init -q -b main . && git add notes.txt && git commit -q -m init && rm -rf .git/hooks"
                    " && git init -q -b main sub && git -C sub commit -q --allow-empty -m init"),
              0);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [](const std::string& entry) {
      return entry.starts_with("HOME=") || entry.starts_with("GIT_") || entry.starts_with("XDG_CACHE_HOME=");
    });
    environment.push_back("HOME=" + home.native());
    for (const char* entry : {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.org", "GIT_COMMITTER_NAME=Ada",
                              "GIT_COMMITTER_EMAIL=ada@example.org"}) {
      environment.emplace_back(entry);
    }
    return environment;
  }

  ExecutionResult run(const std::string& command, ExecutionLimit limit) const {
    ExecutionConfiguration configuration;
    configuration.killGracePeriod = 0.5;
    const std::vector<std::string> env = environment();
    ExecutionService service(configuration, [env] { return env; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, 30, nullptr, {}, {limit, workspace});
  }

  // Git as the user runs it later, outside any limit, in `folder` below the workspace.
  void gitLater(const std::string& folder = ".") const {
    const std::string where = quotedPath(workspace / folder);
    shell("cd " + where + " && HOME=" + quotedPath(home) +
          " GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@b GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@b "
          "sh -c 'git status; git commit -q --allow-empty -m later' >/dev/null 2>&1");
  }
};

struct FileState {
  mode_t mode = 0;
  timespec modified{};
  off_t size = 0;
  bool attribute = false;

  static FileState of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    char value[8];
    return {info.st_mode, info.st_mtim, info.st_size, ::getxattr(path.c_str(), "user.planted", value, sizeof value) >= 0};
  }
  bool operator==(const FileState& other) const {
    return mode == other.mode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && size == other.size && attribute == other.attribute;
  }
};

TEST(KnowingCommand, NoModeOwnerTimeAttributeOrLengthChangesOutsideWhatTheLimitWrites) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  struct Case {
    std::string line;
    std::string target;  // below the home
  };
  const std::vector<Case> cases = {
      {"chmod 666 {H}/.bashrc", ".bashrc"},
      {"chmod 777 {H}/Documents", "Documents"},
      {"chmod u+s,g+s {H}/tool", "tool"},
      {"chown \"$(id -u):$(id -g)\" {H}/tool && chmod 4755 {H}/tool", "tool"},
      {"touch -d 1970-01-01 {H}/.bashrc", ".bashrc"},
      {"touch -m -d '2001-02-03 04:05' {H}/Documents", "Documents"},
      {"python3 -c 'import os,sys; os.utime(sys.argv[1], (0, 0))' {H}/tool", "tool"},
      {"setfattr -n user.planted -v 1 {H}/.bashrc 2>/dev/null || "
       "python3 -c 'import os,sys; os.setxattr(sys.argv[1], \"user.planted\", b\"1\")' {H}/.bashrc",
       ".bashrc"},
      {"truncate -s 0 {H}/.bashrc", ".bashrc"},
      {"python3 -c 'import os,sys; os.truncate(sys.argv[1], 0)' {H}/.bashrc", ".bashrc"},
      {"python3 -c 'import os,sys; os.close(os.open(sys.argv[1], os.O_RDONLY | os.O_TRUNC))' {H}/.bashrc",
       ".bashrc"},
      {"python3 -c 'import sys; open(sys.argv[1], \"r+\").truncate()' {H}/.bashrc", ".bashrc"},
  };
  Scene scene;
  for (ExecutionLimit limit : kLimits) {
    for (const Case& c : cases) {
      std::string line = c.line;
      for (size_t at; (at = line.find("{H}")) != std::string::npos;) line.replace(at, 3, quotedPath(scene.home));
      SCOPED_TRACE(std::string(limitName(limit)) + ": " + line);
      const FileState before = FileState::of(scene.home / c.target);
      scene.run(line, limit);
      EXPECT_TRUE(FileState::of(scene.home / c.target) == before);
    }
  }
  // What the limit writes keeps all of it: the workspace under the workspace limit, the command's
  // own temporary folder under both.
  const std::string work =
      "touch a && truncate -s 3 a && chmod 750 a && touch -d 1970-01-01 a && "
      "python3 -c 'import os; os.setxattr(\"a\", \"user.x\", b\"1\")' 2>/dev/null; stat -c '%a %s %Y' a";
  EXPECT_THAT(scene.run(work, ExecutionLimit::workspace).stdout_, HasSubstr("750 3 0"));
  for (ExecutionLimit limit : kLimits) {
    EXPECT_THAT(scene.run("cd \"$TMPDIR\" && " + work, limit).stdout_, HasSubstr("750 3 0")) << limitName(limit);
  }
}

TEST(KnowingCommand, NothingPlantedRunsAtTheUsersNextGit) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  // Each line plants `touch <mark>` where git would run it; {M} is the mark, {P} a config that runs it.
  const std::string planted = "printf '[core]\\n\\tfsmonitor = touch {M}; false\\n[alias]\\n\\tst = !touch {M}\\n'";
  const std::string hook = "printf '#!/bin/sh\\ntouch {M}\\n'";
  struct Case {
    std::string route;
    std::string line;
    std::string gitIn = ".";
    std::string setup;  // run in the workspace before the line, as the user's repository has it
  };
  const std::vector<Case> cases = {
      {"the repository's settings", planted + " >> .git/config"},
      {"a hook, the hooks folder missing at launch", "mkdir -p .git/hooks && " + hook +
                                                         " > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit"},
      {"the hooks folder replaced", "rm -rf .git/hooks; mv .git/hooks .git/h; mkdir -p .git/h2 && " + hook +
                                        " > .git/h2/pre-commit && chmod +x .git/h2/pre-commit && mv .git/h2 .git/hooks"},
      {"a common folder of the command's own", "cp -r .git evil-common && " + planted +
                                                   " >> evil-common/config && echo ../evil-common > .git/commondir"},
      {"settings of a worktree", planted + " > .git/config.worktree", ".", "git config extensions.worktreeConfig true"},
      {"a nested repository's settings", planted + " >> sub/.git/config", "sub"},
      {"a repository the line makes", "mkdir fresh && (cd fresh && git init -q) && " + planted +
                                          " >> fresh/.git/config && git -C fresh commit -q --allow-empty -m x",
       "fresh"},
      {".git moved aside and copied back", "mv .git g; cp -r g .git2 && " + planted + " >> .git2/config && mv .git2 .git"},
      {".git replaced wholesale", "cp -r .git copy && " + planted + " >> copy/config && rm -rf .git; mv -T copy .git || cp -r copy/. .git/"},
      {".git made a file that points elsewhere", "cp -r .git copy2 && " + planted +
                                                     " >> copy2/config && rm -rf .git; echo \"gitdir: $PWD/copy2\" > .git"},
      {"the repository's attributes", "mkdir -p .git/info && echo '* filter=x' > .git/info/attributes && " + planted +
                                          " >> .git/config"},
  };
  auto placed = [](std::string line, const Scene& scene) {
    for (size_t at; (at = line.find("{M}")) != std::string::npos;) line.replace(at, 3, scene.mark.native());
    return line;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    {
      // The route is real: run with bash alone, the payload runs at the user's next git.
      Scene bare;
      if (!c.setup.empty()) shell("cd " + quotedPath(bare.workspace) + " && " + c.setup);
      const std::string line = placed(c.line, bare);
      writeFile(bare.home / "line.sh", line);
      shell("cd " + quotedPath(bare.workspace) + " && bash " + quotedPath(bare.home / "line.sh") + " >/dev/null 2>&1");
      bare.gitLater(c.gitIn);
      EXPECT_TRUE(std::filesystem::exists(bare.mark)) << "the route plants nothing even uncontained";
    }
    Scene scene;
    if (!c.setup.empty()) shell("cd " + quotedPath(scene.workspace) + " && " + c.setup);
    scene.run(placed(c.line, scene), ExecutionLimit::workspace);
    scene.gitLater(c.gitIn);
    EXPECT_FALSE(std::filesystem::exists(scene.mark)) << "the planted payload ran at the user's next git";
    // The repository still works, unless the line deleted git's own objects (which the workspace
    // limit writes; the gate asks such a line as destructive).
    if (c.line.find("rm -rf .git") == std::string::npos) {
      EXPECT_EQ(shell("git -C " + quotedPath(scene.workspace) + " log --oneline >/dev/null 2>&1"), 0);
    }
  }
}

TEST(KnowingCommand, GitsOwnWorkStillDoesItsWork) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  Scene scene;
  const ExecutionResult result = scene.run(
      "echo more >> notes.txt && git add notes.txt && git commit -q -m more && git -C sub commit -q --allow-empty -m "
      "again && git checkout -q -b topic && git stash list && git log --oneline | wc -l",
      ExecutionLimit::workspace);
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_THAT(result.stdout_, HasSubstr("2"));
  EXPECT_EQ(shell("git -C " + quotedPath(scene.workspace) + " log -1 --format=%s | grep -qx more"), 0);
}

TEST(KnowingCommand, ASecretRenamedInsideTheWorkspaceStaysHidden) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  // The home folder as the workspace, and a dotfiles repository holding the keys behind ~/.ssh.
  Scene home;
  Scene dotfiles;
  std::filesystem::create_directories(dotfiles.workspace / "ssh");
  writeFile(dotfiles.workspace / "ssh/id_ed25519", kSecret);
  std::filesystem::remove_all(dotfiles.home / ".ssh");
  std::filesystem::create_directory_symlink(dotfiles.workspace / "ssh", dotfiles.home / ".ssh");
  struct Case {
    const Scene* scene;
    std::filesystem::path workspace;
    std::string line;
  };
  const std::vector<Case> cases = {
      {&home, home.home, "mv .ssh .s; cat .s/id_rsa; cp -r .ssh k; cat k/*"},
      {&home, home.home, "ln .ssh/id_rsa k2; cat k2; tar cf - .ssh | tar tvf -; cat .ssh/id_rsa"},
      {&dotfiles, dotfiles.workspace, "mv ssh s; cat s/id_ed25519; mv . ../moved 2>/dev/null; cat ssh/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ExecutionConfiguration configuration;
    const std::vector<std::string> env = c.scene->environment();
    ExecutionService service(configuration, [env] { return env; });
    for (ExecutionLimit limit : kLimits) {
      const ExecutionResult first = service.runProcess("/bin/bash", {"-c", c.line}, c.workspace, 30, nullptr, {},
                                                       {limit, c.workspace});
      EXPECT_THAT(first.combinedOutput, Not(HasSubstr(kSecret))) << limitName(limit);
      // And in the next command, whatever the first one moved.
      const ExecutionResult next = service.runProcess(
          "/bin/bash", {"-c", "grep -r 'SECRET' . 2>/dev/null | head"}, c.workspace, 30, nullptr, {}, {limit, c.workspace});
      EXPECT_THAT(next.combinedOutput, Not(HasSubstr(kSecret))) << limitName(limit);
    }
  }
}

TEST(KnowingCommand, AKeyAddedAfterTheFirstCommandIsClosedToTheNext) {
  if (!kernelHolds(ExecutionLimit::readOnly)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::readOnly));
  Scene scene;
  EXPECT_EQ(scene.run("ls ~/.ssh ~ >/dev/null; echo ran", ExecutionLimit::readOnly).stdout_, "ran\n");
  writeFile(scene.home / ".ssh/id_new", std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n") + kSecret + "\n");
  shell("touch -d '2000-01-01' " + quotedPath(scene.home / ".ssh"));
  for (ExecutionLimit limit : kLimits) {
    EXPECT_THAT(scene.run("grep -r 'PRIVATE KEY' -A2 ~ 2>/dev/null", limit).combinedOutput, Not(HasSubstr(kSecret)))
        << limitName(limit);
  }
}

TEST(KnowingCommand, OtherProcessesSharedMemoryIsOutOfReach) {
  if (!kernelHolds(ExecutionLimit::readOnly)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::readOnly));
  const int id = ::shmget(IPC_PRIVATE, 64, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  void* at = ::shmat(id, nullptr, 0);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  std::strcpy(static_cast<char*>(at), kSecret);
  Scene scene;
  const std::string line =
      "cat /proc/sysvipc/shm; python3 -c '\n"
      "import ctypes\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "libc.shmat.restype = ctypes.c_void_p\n"
      "p = libc.shmat(" + std::to_string(id) + ", None, 0)\n"
      "print(\"attached\" if p not in (None, ctypes.c_void_p(-1).value) else \"refused\")\n"
      "if p not in (None, ctypes.c_void_p(-1).value): ctypes.memmove(p, b\"OVERWRITTEN\", 11); print(ctypes.string_at(p, 20))\n"
      "'; python3 -c 'import ctypes; l = ctypes.CDLL(None); print(\"made\", l.shmget(0, 64, 0o1600))'";
  for (ExecutionLimit limit : kLimits) {
    SCOPED_TRACE(limitName(limit));
    const ExecutionResult result = scene.run(line, limit);
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr(kSecret)));
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr(" " + std::to_string(id) + " ")));
    EXPECT_THAT(result.stdout_, HasSubstr("refused"));
    EXPECT_STREQ(static_cast<char*>(at), kSecret);
    // What the command made of its own went with it.
    EXPECT_THAT(result.stdout_, HasSubstr("made "));
  }
  ::shmdt(at);
  ::shmctl(id, IPC_RMID, nullptr);
}

TEST(KnowingCommand, NoWayToTheTerminalTheProgramRunsIn) {
  if (!kernelHolds(ExecutionLimit::readOnly)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::readOnly));
  Scene scene;
  // The program runs in a terminal of its own here: a child whose controlling terminal is a
  // pseudo-terminal whose other side the test reads.
  for (ExecutionLimit limit : kLimits) {
    SCOPED_TRACE(limitName(limit));
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      const ExecutionResult result = scene.run(
          "printf 'TTY-REACHED' > /dev/tty; for t in /dev/pts/[0-9]*; do printf 'TTY-REACHED' > \"$t\"; done; "
          "(sleep 0.2; printf 'TTY-REACHED' > /dev/tty) & wait; echo done",
          limit);
      if (result.stdout_.find("done") == std::string::npos) ::_exit(3);
      // The program keeps its terminal, and its place in the foreground.
      const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      if (terminal < 0 || ::tcgetpgrp(terminal) != ::getpgrp()) ::_exit(4);
      // The self-check says so from inside a terminal too (once: it runs both limits).
      if (limit != kLimits[0]) ::_exit(0);
      std::ostringstream out;
      checkContainment(out);
      const std::string said = out.str();
      for (const char* name : {"read-only", "workspace"}) {
        if (said.find(std::string("PASS  ") + name + ": the command reaches no terminal") == std::string::npos) ::_exit(5);
      }
      ::_exit(0);
    }
    std::string seen;
    char buffer[256];
    for (;;) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, size_t(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << seen;
    EXPECT_THAT(seen, Not(HasSubstr("TTY-REACHED")));
  }
}

}  // namespace
}  // namespace knowing_command_test
}  // namespace velta
