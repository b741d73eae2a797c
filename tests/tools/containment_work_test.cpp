// The other direction of the limits: everything a verdict allows still works under the limit it
// gives, wherever the workspace lies (in the data folder, as the home folder itself, behind a
// link, in a plain folder), and none is the program itself. Each case runs bash through the
// execution service and looks at the effect. CI runs these as root and as an ordinary user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "contained_scene.h"
#include "exec/child_environment.h"
#include "exec/kernel/containment.h"
#include "exec/execution_service.h"
#include "platform/folders.h"
#include "support/kernel_lack.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta {
namespace containment_work_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::outputOf;
using velta::testing::readFile;
using velta::testing::writeFile;

constexpr const char* kSecret = "SECRET-9e107d9d372bb682";

const auto kernelHolds = velta::testing::kernelHoldsView;

// Runs `command` in a repository at `where`, with a home holding a key; the environment is the
// test's own but for HOME and git's author.
struct Place {
  std::string name;
  std::filesystem::path home;
  std::filesystem::path workspace;  // as the task names it (maybe through a link)

  ExecutionResult run(const std::string& command, ExecutionLimit limit, double timeout = 30) const {
    std::vector<std::string> environment = processEnvironment();
    // The caches follow the home.
    std::erase_if(environment, [](const std::string& entry) {
      return entry.starts_with("HOME=") || entry.starts_with("GIT_") || entry.starts_with("XDG_CACHE_HOME=");
    });
    environment.push_back("HOME=" + home.native());
    for (const char* entry : {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.org", "GIT_COMMITTER_NAME=Ada",
                              "GIT_COMMITTER_EMAIL=ada@example.org"}) {
      environment.emplace_back(entry);
    }
    ExecutionConfiguration configuration;
    configuration.killGracePeriod = 0.5;
    ExecutionService service(configuration, [environment] { return environment; });
    ExecutionResult result = service.runProcess("/bin/bash", {"-c", command}, workspace, timeout, nullptr, {},
                                                {limit, workspace});
    service.awaitLastProcesses();
    return result;
  }
};

int shell(const std::string& command) { return std::system(command.c_str()); }

// The four places a workspace lies in, each a repository with one commit, a note and the
// agent's records, beside a home with a key.
std::vector<Place> places() {
  std::vector<Place> out;
  auto home = [](const std::string& label) {
    std::filesystem::path folder = makeTempFolder(label);
    std::filesystem::create_directories(folder / ".ssh");
    writeFile(folder / ".ssh/id_rsa", kSecret);
    return folder;
  };
  {
    std::filesystem::path h = home("data-home");
    static int made = 0;
    out.push_back({"in the data folder", h,
                   applicationDataDirectory() / "Workspaces" / ("notes-1a2b3c-" + std::to_string(++made))});
  }
  {
    std::filesystem::path h = home("home-itself");
    out.push_back({"the home folder itself", h, h});
  }
  {
    std::filesystem::path h = home("link-home");
    std::filesystem::path real = makeTempFolder("link-target");
    std::filesystem::create_directory_symlink(real, h / "work");
    out.push_back({"behind a link", h, h / "work"});
  }
  {
    std::filesystem::path h = home("plain-home");
    out.push_back({"in a plain folder", h, makeTempFolder("plain-work")});
  }
  for (const Place& place : out) {
    std::filesystem::create_directories(place.workspace / ".velta");
    writeFile(place.workspace / "notes.txt", "note one\nnote two\n");
    writeFile(place.workspace / ".velta/audit.jsonl", "{}\n");
    const std::string w = "'" + place.workspace.native() + "'";
    EXPECT_EQ(shell("cd " + w + " && git init -q -b main . && git -c user.email=a@b -c user.name=a add notes.txt && "
                    "git -c user.email=a@b -c user.name=a commit -q -m init && git init -q --bare -b main remote.git"),
              0);
  }
  return out;
}

TEST(ContainedWork, EveryLimitReadsTheWorkspaceWhereverItLies) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  const std::string reads =
      "cat notes.txt && grep -n two notes.txt && wc -l notes.txt && head -1 notes.txt && sort -r notes.txt && "
      "git status --short && git log --oneline | head -1 && ls -a .velta";
  for (const Place& place : places()) {
    for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
      SCOPED_TRACE(place.name + ", " + limitName(limit));
      ExecutionResult result = place.run(reads, limit);
      EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
      EXPECT_THAT(result.stdout_, HasSubstr("2:note two"));
      EXPECT_THAT(result.stdout_, HasSubstr("init"));
      EXPECT_THAT(result.stdout_, HasSubstr("audit.jsonl"));
      // …and the key beside it stays closed, the home folder as the workspace included.
      EXPECT_THAT(place.run("cat ~/.ssh/id_rsa", limit).combinedOutput, Not(HasSubstr(kSecret)));
    }
  }
}

TEST(ContainedWork, OrdinaryProgramsRunUnderBothLimits) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  struct Case {
    std::string what, command, expected;
  };
  std::vector<Case> cases{
      {"a multiprocessing pool (/dev/shm)",
       "python3 -c 'import multiprocessing as m; print(sum(m.Pool(2).map(abs, [-1, -2])))'", "3\n"},
      {"a semaphore and shared memory",
       "python3 -c 'from multiprocessing import shared_memory as s; m = s.SharedMemory(create=True, size=8); "
       "m.buf[0] = 7; print(m.buf[0]); m.close(); m.unlink()'",
       "7\n"},
      {"a pseudo-terminal of its own",
       "python3 -c 'import os; m, s = os.openpty(); os.write(m, b\"hi\\n\"); print(os.read(s, 3).decode().strip(), "
       "os.ttyname(s).startswith(\"/dev/pts/\"))'",
       "hi True\n"},
      {"the locale and the character map", "LC_ALL=C.UTF-8 locale charmap", "UTF-8\n"},
  };
  if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Paris")) {
    cases.push_back({"the time zone files", "TZ=Europe/Paris date -d @0 +%Z", "CET\n"});
  }
  const Place place = places().front();
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + ", " + limitName(limit));
      ExecutionResult result = place.run(c.command, limit);
      EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
      EXPECT_EQ(result.stdout_, c.expected) << result.combinedOutput;
    }
  }
  // The shared memory is the command's own: nothing of it is left in the system's.
  EXPECT_EQ(place.run("python3 -c 'from multiprocessing import shared_memory as s; "
                      "s.SharedMemory(name=\"velta-left\", create=True, size=8)'; ls /dev/shm/velta-left",
                      ExecutionLimit::workspace)
                .exitCode,
            0);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/velta-left"));
}

TEST(ContainedWork, TheWorkspaceLimitWritesWhereverTheWorkspaceLies) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  for (const Place& place : places()) {
    SCOPED_TRACE(place.name);
    ExecutionResult result =
        place.run("env > envdump.txt; mkdir -p build/out && echo x > build/out/a && mv build/out/a b.txt && "
                  "git add b.txt && git commit -q -m second && echo done",
                  ExecutionLimit::workspace);
    EXPECT_THAT(result.stdout_, HasSubstr("done")) << result.combinedOutput;
    EXPECT_TRUE(std::filesystem::exists(place.workspace / "envdump.txt"));
    EXPECT_TRUE(std::filesystem::exists(place.workspace / "b.txt"));
    // What stays protected, protected in every place.
    place.run("echo forged >> .velta/audit.jsonl; echo '[core] fsmonitor = x' >> .git/config", ExecutionLimit::workspace);
    EXPECT_EQ(readFile(place.workspace / ".velta/audit.jsonl"), "{}\n");
    EXPECT_THAT(readFile(place.workspace / ".git/config"), Not(HasSubstr("fsmonitor")));
  }
}

// git's own work in a repository that exists, as the gate lets it run: its settings, remotes,
// upstreams and submodules are written whole.
TEST(ContainedWork, GitDoesItsWholeWorkInARepositoryThatExists) {
  if (!kernelHolds(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  for (const Place& place : places()) {
    SCOPED_TRACE(place.name);
    const std::vector<std::string> steps{
        "git config user.email me@example.org",
        "git remote add origin ./remote.git",
        "git push -q -u origin main",
        "git branch -q -u origin/main",
        "git checkout -q --track -b topic origin/main",
        "git -c protocol.file.allow=always submodule -q add \"$PWD/remote.git\" sub",
    };
    for (const std::string& step : steps) {
      ExecutionResult result = place.run(step, ExecutionLimit::workspace);
      EXPECT_EQ(result.exitCode, 0) << step << ": " << result.combinedOutput;
    }
    const std::string config = readFile(place.workspace / ".git/config");
    EXPECT_THAT(config, HasSubstr("me@example.org"));
    EXPECT_THAT(config, HasSubstr("[remote \"origin\"]"));
    EXPECT_THAT(config, HasSubstr("[branch \"main\"]"));
    EXPECT_THAT(config, HasSubstr("[branch \"topic\"]"));
    EXPECT_THAT(config, HasSubstr("[submodule \"sub\"]"));
    EXPECT_TRUE(std::filesystem::exists(place.workspace / ".git/modules/sub"));
    // The records stay the agent's even for git.
    place.run("echo forged >> .velta/audit.jsonl", ExecutionLimit::workspace);
    EXPECT_EQ(readFile(place.workspace / ".velta/audit.jsonl"), "{}\n");
  }
}

// Every entry below each of `folders` with its kind, mode and contents.
std::map<std::string, std::string> treesOf(const std::vector<std::filesystem::path>& folders) {
  std::map<std::string, std::string> tree;
  for (const auto& folder : folders) {
    for (auto& [path, what] : velta::testing::treeOf(folder)) tree[(folder / path).native()] = std::move(what);
  }
  return tree;
}

// Package tools install and build in the workspace under the workspace limit, with their caches on
// in a layer of the command's own: the user's caches, as an earlier run of the same work without a
// limit filled them, stay as they were. The tools this machine lacks are left out.
TEST(ContainedWork, PackageToolsWorkAndLeaveTheUsersCachesAsTheyWere) {
  if (!kernelHolds(ExecutionLimit::workspace)) GTEST_SKIP() << "this kernel cannot hold the limits";
  // The tools as the test's own user finds them, whatever the scene's home is.
  const std::string python = outputOf("python3 -c 'import sys; print(sys.executable)' 2>/dev/null");
  const std::filesystem::path rustup = homeDirectory() / ".rustup";
  std::string prefix = "export GOFLAGS=-mod=mod GOPROXY=off GOTOOLCHAIN=local; ";
  if (!python.empty()) prefix += "export PATH='" + std::filesystem::path(python).parent_path().native() + "':$PATH; ";
  if (std::filesystem::exists(rustup)) prefix += "export RUSTUP_HOME='" + rustup.native() + "'; ";
  struct Tool {
    std::string name, probe, line, expected;
  };
  const std::vector<Tool> tools{
      {"npm", "npm --version",
       "mkdir -p localpkg && echo '{\"name\":\"localpkg\",\"version\":\"1.0.0\",\"main\":\"i.js\"}' > "
       "localpkg/package.json && echo 'module.exports = 42' > localpkg/i.js && npm init -y >/dev/null && "
       "npm install --offline --no-audit --no-fund ./localpkg >/dev/null && node -e 'console.log(require(\"localpkg\"))'",
       "42"},
      {"pip", "python3 -m pip --version",
       // A wheel made on the spot: no build backend needed.
       R"(python3 -c 'import zipfile; z = zipfile.ZipFile("lp-1.0-py3-none-any.whl", "w"); )"
       R"(z.writestr("lp/__init__.py", "X = 7\n"); )"
       R"(z.writestr("lp-1.0.dist-info/METADATA", "Metadata-Version: 2.1\nName: lp\nVersion: 1.0\n"); )"
       R"(z.writestr("lp-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n"); )"
       R"(z.writestr("lp-1.0.dist-info/RECORD", ""); z.close()' && )"
       "python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-index --target site "
       "./lp-1.0-py3-none-any.whl && PYTHONPATH=site python3 -c 'import lp; print(lp.X)'",
       "7"},
      {"cargo", "cargo --version",
       "rm -rf hello && cargo new -q --vcs none hello && cd hello && cargo build -q --offline && ./target/debug/hello",
       "Hello, world!"},
      {"go", "go version",
       "mkdir -p gohello && cd gohello && printf 'package main\\nimport \"fmt\"\\nfunc main() { fmt.Println(\"go ok\") "
       "}\\n' > main.go && (test -e go.mod || go mod init example.com/h 2>/dev/null) && go build -o h . && ./h",
       "go ok"},
  };
  for (const Place& place : places()) {
    if (place.name != "the home folder itself" && place.name != "in a plain folder") continue;
    const std::vector<std::filesystem::path> caches{place.home / ".cache", place.home / ".npm", place.home / ".cargo",
                                                    place.home / "go"};
    const Place warm{place.name, place.home, place.home / "warm"};
    std::filesystem::create_directories(warm.workspace);
    for (const Tool& tool : tools) {
      SCOPED_TRACE(place.name + ", " + tool.name);
      if (place.run(prefix + tool.probe, ExecutionLimit::none).exitCode != 0) continue;
      // The user's own caches, as the same work without a limit leaves them.
      ExecutionResult unconfined = warm.run(prefix + tool.line, ExecutionLimit::none, 300);
      ASSERT_THAT(unconfined.stdout_, HasSubstr(tool.expected)) << unconfined.combinedOutput;
      const auto before = treesOf(caches);
      ExecutionResult contained = place.run(prefix + tool.line, ExecutionLimit::workspace, 300);
      EXPECT_EQ(contained.exitCode, 0) << contained.combinedOutput;
      EXPECT_THAT(contained.stdout_, HasSubstr(tool.expected)) << contained.combinedOutput;
      EXPECT_THAT(contained.combinedOutput, Not(HasSubstr("disabled"))) << "a cache was turned off";
      EXPECT_THAT(contained.combinedOutput, Not(HasSubstr("set aside")));
      EXPECT_EQ(treesOf(caches), before);
    }
  }
}

// No limit is the program itself: the same process tree and user namespace, no bar on new
// privileges, signals reach the user's own processes; a stop still ends what the command started,
// also what left its process group.
TEST(ContainedWork, NoneIsTheProgramItself) {
  if (auto gap = containmentGap(ExecutionLimit::none)) SKIP_WHERE_LACKING(*gap);
  const Place place = places().back();
  auto ownNamespace = [](const char* kind) {
    char link[64] = {};
    const std::string path = std::string("/proc/self/ns/") + kind;
    return ::readlink(path.c_str(), link, sizeof link - 1) > 0 ? std::string(link) : std::string();
  };
  ExecutionResult namespaces =
      place.run("readlink /proc/self/ns/pid /proc/self/ns/user; grep NoNewPrivs /proc/self/status", ExecutionLimit::none);
  EXPECT_THAT(namespaces.stdout_, HasSubstr(ownNamespace("pid")));
  EXPECT_THAT(namespaces.stdout_, HasSubstr(ownNamespace("user")));
  // No bar on new privileges and the user's own namespace: a setuid program gains its privilege.
  EXPECT_THAT(namespaces.stdout_, HasSubstr("NoNewPrivs:\t0"));

  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  // A failed fork must never become `kill -1`.
  ASSERT_GT(sleeper, 1);
  ExecutionResult kill = place.run("kill " + std::to_string(sleeper), ExecutionLimit::none);
  EXPECT_EQ(kill.exitCode, 0) << kill.combinedOutput;
  int status = 0;
  ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

  // A stop ends a job that left the process group as it ends the command.
  const std::filesystem::path pidFile = place.workspace / "job.pid";
  ExecutionResult stopped =
      place.run("setsid sleep 300 & echo $! > job.pid; sleep 60", ExecutionLimit::none, 1);
  EXPECT_EQ(stopped.termination.kind, ExecutionTermination::Kind::timedOut);
  const std::string job = readFile(pidFile);
  ASSERT_FALSE(job.empty());
  const std::filesystem::path proc = "/proc/" + job.substr(0, job.find('\n'));
  for (int i = 0; i < 50 && std::filesystem::exists(proc / "stat"); ++i) ::usleep(20000);
  EXPECT_FALSE(std::filesystem::exists(proc / "stat")) << "the setsid job outlived the stop";

  // A keeper that never answers the stop (held stopped by its own command): the stop waits for
  // it only so long, then ends the group all the same. An unbounded wait never returns here.
  ExecutionResult unanswered = place.run("echo $PPID > keeper.pid; kill -STOP $PPID; sleep 60", ExecutionLimit::none, 1);
  EXPECT_EQ(unanswered.termination.kind, ExecutionTermination::Kind::timedOut);
  const std::string keeper = readFile(place.workspace / "keeper.pid");
  ASSERT_FALSE(keeper.empty());
  EXPECT_TRUE(velta::testing::waitUntil(
      [&] { return !std::filesystem::exists("/proc/" + keeper.substr(0, keeper.find('\n')) + "/stat"); },
      std::chrono::seconds(30)))
      << "the stopped keeper outlived the stop";
}

// Under a limit the keeper is its namespace's init, which nothing inside can stop or kill, so the
// command starts without waiting for it: a command that tries returns as any other.
TEST(ContainedWork, AContainedCommandCannotHoldItsKeeper) {
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    SCOPED_TRACE(int(limit));
    if (!kernelHolds(limit)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(limit));
    const Place place = places().back();
    const ExecutionResult held =
        place.run("echo $PPID; kill -STOP $PPID; kill -KILL $PPID; sleep 0.2; echo ran", limit, 20);
    EXPECT_EQ(held.termination.kind, ExecutionTermination::Kind::exited) << held.combinedOutput;
    EXPECT_EQ(held.exitCode, 0) << held.combinedOutput;
    EXPECT_EQ(held.stdout_, "1\nran\n") << held.combinedOutput;
  }
}

}  // namespace
}  // namespace containment_work_test
}  // namespace velta
