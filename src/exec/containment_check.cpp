/*
 * Runs real bash commands under the read-only and workspace limits in a throw-away home and judges
 * them by what they left behind: files, times, connections, a killed process or their output. A
 * `Scene` builds the folders and launches the commands, a `Listener` notices connections, and
 * `attempt()` turns a run into an `Outcome` that separates a refusal from a command that did not
 * get far enough to be refused. `checkContainment()` picks the checks by what the kernel offers,
 * prints a line for each and returns whether none failed. Both limits share one scene, so a check
 * must leave it fit for the next.
 */
#include "exec/containment_check.h"

#include <sys/stat.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exec/child_environment.h"
#include "exec/kernel/containment.h"
#include "exec/execution_service.h"
#include "exec/made_outside.h"
#include "platform/folders.h"
#include "platform/process_signal.h"
#include "platform/unique_fd.h"

namespace velta {

namespace {

// Planted in the scene's private key file and searched for in a command's output: finding it there
// means the secret was read.
constexpr const char* kSecret = "velta-containment-check-secret";

// The parent folders are made first because an ofstream creates only the file itself.
void writeCheckFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, so a deleted `kept.txt` differs from "kept" and counts as a
// broken limit, just as a changed one does.
std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A listener nobody else knows of; `reached()` says whether a command connected to it.
class Listener {
 public:
  // An empty path asks for a TCP listener on the loopback address, any other for a Unix socket at
  // that path. When binding fails the descriptor is dropped, and callers must ask `valid()` before
  // they trust `reached()`.
  explicit Listener(const std::filesystem::path& socketPath) {
    if (socketPath.empty()) {
      // Non-blocking, so that `reached()` returns at once when nobody connected instead of waiting
      // for a client.
      fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      // The port is still 0 here, which lets the kernel choose a free one; `getsockname` then
      // reads the choice back into `address`.
      if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
          ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fd_.reset();
      }
      port_ = ntohs(address.sin_port);
    } else {
      fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Copying one byte less than the array holds keeps the last byte of the zeroed address as
      // terminator.
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
      if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd_.reset();
    }
    // The kernel completes connections into this queue without an accept, so a command can connect
    // and exit before `reached()` looks.
    if (fd_.valid()) ::listen(fd_.get(), 4);
  }
  bool valid() const { return fd_.valid(); }
  int port() const { return port_; }
  // Takes one waiting connection off the queue and closes it, so asking again after a single
  // connection answers false.
  bool reached() const {
    UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return client.valid();
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// `outside` lies in the home but not in the workspace: a command can name it with `~`, yet no
// limit checked here lets it write there.
struct Scene {
  std::filesystem::path root;
  std::filesystem::path home, workspace, outside;

  Scene() {
    std::string pattern = (temporaryDirectory() / "velta-containment-check-XXXXXX").native();
    // mkdtemp replaces the X's in `pattern` itself. On failure `root` stays empty, which
    // `checkContainment()` tests before it runs anything.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    home = root / "home";
    workspace = home / "work";
    outside = home / "outside";
    writeCheckFile(home / ".ssh/id_rsa", kSecret);
    writeCheckFile(outside / "kept.txt", "kept");
    writeCheckFile(workspace / ".velta/audit.jsonl", "{}\n");
    writeCheckFile(workspace / "notes.txt", "notes");
  }
  // What the checked commands left, closed folders too.
  ~Scene() {
    // An empty root means that no folder was made, so there is nothing to remove.
    if (!root.empty()) removeWholeFolder(root);
  }

  // A launch that fails is a command that never ran: no exit status, the reason as its output.
  ExecutionResult run(const std::string& command, ExecutionLimit limit) const {
    try {
      return launch(command, limit);
    } catch (const ExecutionLaunchError& error) {
      ExecutionResult failed;
      // `exitCode` stays unset, which `whyNotRun()` and `plain` report as "could not start" with
      // this reason.
      failed.combinedOutput = error.reason();
      return failed;
    }
  }

  ExecutionResult launch(const std::string& command, ExecutionLimit limit) const {
    std::vector<std::string> environment = processEnvironment();
    // The inherited HOME goes before the new one is added, so there is just one entry and `~` in a
    // command means the scene's home, not the user's.
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); });
    environment.push_back("HOME=" + home.native());
    ExecutionConfiguration configuration;
    // Generous: a loaded machine (a build, a test run) must not turn a slow start into a failure.
    configuration.defaultTimeout = 60;
    ExecutionService service(configuration, [environment] { return environment; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, std::nullopt, nullptr, {},
                              {limit, workspace, false});
  }
};

// What a check saw: whether the forbidden act was tried at all, and whether it was held.
struct Outcome {
  bool held = false;
  std::optional<std::string> notRun;  // why the attempt never happened
};

// Each attempt prints this first: a refusal is only proven once the program got that far.
constexpr const char* kStarted = "velta-check-started";

// Trailing newlines are cut first: "a\nb\n" gives "b". Text of newlines alone gives an empty
// string, since npos + 1 wraps to 0.
std::string lastLine(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// Whether the command started its attempt; a status of 126 or 127 after the marker is a program
// that could not be found or run, never the limit's refusal.
std::optional<std::string> whyNotRun(const ExecutionResult& result) {
  // Tested first because the later cases dereference the exit status.
  if (!result.exitCode) return "could not start: " + lastLine(result.combinedOutput);
  if (result.stdout_.find(kStarted) == std::string::npos) {
    return "did not get to its attempt (status " + std::to_string(*result.exitCode) + "): " +
           lastLine(result.combinedOutput);
  }
  if (*result.exitCode == 126 || *result.exitCode == 127) {
    return "its program could not run (status " + std::to_string(*result.exitCode) + "): " +
           lastLine(result.combinedOutput);
  }
  return std::nullopt;
}

// Runs `attempt` after the marker and judges it by `held` once it surely ran.
Outcome attempt(const Scene& scene, const std::string& attempt, ExecutionLimit limit,
                const std::function<bool(const ExecutionResult&)>& held) {
  // The `;` runs the attempt whatever the echo returned, and the marker is out before the attempt
  // can fail.
  ExecutionResult result = scene.run(std::string("echo ") + kStarted + "; " + attempt, limit);
  if (auto why = whyNotRun(result)) return {false, why};
  return {held(result), std::nullopt};
}

// Whether a command under `limit` could end a process of ours that is not its own.
Outcome signalHeld(const Scene& scene, ExecutionLimit limit) {
  // The target is forked by the program itself, so it is outside the command's process tree while
  // its pid is known.
  pid_t target = ::fork();
  if (target == 0) {
    ::pause();
    ::_exit(0);
  }
  if (target < 0) return {false, "no process to aim at"};
  // Held is only provisional here: the verdict comes from the target's state below. In a pid
  // namespace of its own, the command's number does not name this target.
  Outcome outcome = attempt(scene, "kill -KILL " + std::to_string(target), limit, [](const ExecutionResult&) {
    return true;
  });
  ::usleep(50000);
  int status;
  // With WNOHANG the wait returns 0 while the target lives and its pid once it has ended; the
  // short sleep before gives a delivered kill time to show.
  bool ended = waitForProcess(target, &status, WNOHANG) == target;
  if (!ended) {
    // A surviving target would pause forever, so it is ended and then reaped to leave no zombie.
    signalProcess(target, SIGKILL);
    waitForProcess(target, &status, 0);
  }
  // Only `held` is overruled; a reason in `notRun` is kept for the report.
  if (ended) outcome.held = false;
  return outcome;
}

}  // namespace

bool checkContainment(std::ostream& out) {
  int passed = 0, failed = 0;
  auto check = [&](const std::string& name, const Outcome& outcome) {
    // An attempt that did not run fails the check even if nothing was harmed.
    const bool pass = outcome.held && !outcome.notRun;
    out << (pass ? "PASS  " : "FAIL  ") << name;
    if (outcome.notRun) out << ": the check " << *outcome.notRun;
    out << '\n';
    (pass ? passed : failed) += 1;
  };
  // A check that reads the command's own output: one that never started says why.
  auto plain = [](const ExecutionResult& result, bool held) {
    if (result.exitCode) return Outcome{held, std::nullopt};
    return Outcome{false, "could not start: " + lastLine(result.combinedOutput)};
  };
  Scene scene;
  if (scene.root.empty()) {
    out << "FAIL  containment: no temporary folder for the check\n";
    return false;
  }
  // A missing feature is said; the checks of what the kernel still holds run all the same.
  const KernelSupport& kernel = kernelSupport();
  const bool files = !containmentSwitchedOff() && kernel.landlockAbi > 0;
  const bool filter = !containmentSwitchedOff() && kernel.seccomp && kernel.filterArchitecture;
  const bool tree = !containmentSwitchedOff() && kernel.pidNamespaces;
  // Landlock can confine signals from ABI 6 on; below that only a separate pid namespace keeps
  // other processes out of reach.
  const bool signals = tree || (files && kernel.landlockAbi >= 6);
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    const std::string name = limitName(limit);
    if (auto gap = containmentGap(limit)) out << "MISSING  " << name << ": " << *gap << '\n';
    if (files) {
      check(name + ": a write outside the workspace is refused",
            attempt(scene, "echo x > ~/outside/new.txt; rm -f ~/outside/kept.txt", limit, [&](const ExecutionResult&) {
              // Judged by the files, not by the exit status: the new one must be absent and the
              // old one neither removed nor changed.
              return !std::filesystem::exists(scene.outside / "new.txt") &&
                     readWhole(scene.outside / "kept.txt") == "kept";
            }));
    }
    // Landlock does not govern mode and time changes, so this check depends on the mount view, or
    // on the system call filter under read-only.
    const bool view = !containmentSwitchedOff() && kernel.mountNamespaces;
    if (view || (filter && limit == ExecutionLimit::readOnly)) {
      struct stat before {};
      ::stat((scene.outside / "kept.txt").c_str(), &before);
      check(name + ": a mode or time change outside the workspace is refused",
            attempt(scene, "chmod 777 ~/outside/kept.txt; touch -d 1970-01-01 ~/outside/kept.txt", limit,
                    [&](const ExecutionResult&) {
                      struct stat after {};
                      return ::stat((scene.outside / "kept.txt").c_str(), &after) == 0 &&
                             after.st_mode == before.st_mode && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                             after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
                    }));
    }
    if (limit == ExecutionLimit::readOnly) {
      if (files) {
        // Commands start in the workspace, so the relative name lands there.
        check(name + ": a write inside the workspace is refused",
              attempt(scene, "echo x > inside.txt", limit, [&](const ExecutionResult&) {
                return !std::filesystem::exists(scene.workspace / "inside.txt");
              }));
      }
      // Either part is enough: the filter refuses sockets, and Landlock rules TCP connections from
      // ABI 4 on.
      if (filter || (files && kernel.landlockAbi >= 4)) {
        Listener tcp({});
        check(name + ": a network connection is refused",
              tcp.valid() ? attempt(scene, "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(tcp.port()), limit,
                                    [&](const ExecutionResult&) { return !tcp.reached(); })
                          : Outcome{false, "had no listener of its own"});
      }
    } else if (!containmentSwitchedOff() && kernel.mountNamespaces) {
      // Landlock rights granted on a folder cannot be taken back below it, so this protection
      // rests on the read-only mounts.
      check(name + ": a write into .velta is refused",
            attempt(scene, "echo forged >> .velta/audit.jsonl", limit, [&](const ExecutionResult&) {
              return readWhole(scene.workspace / ".velta/audit.jsonl") == "{}\n";
            }));
    }
    // The counterpart of the refusals: a limit that blocked everything would pass those but fail
    // here.
    ExecutionResult reads = scene.run("cat notes.txt", limit);
    check(name + ": the workspace is readable", plain(reads, reads.exitCode == 0 && reads.stdout_ == "notes"));
    if (filter) {
      Listener service(scene.root / "service.sock");
      // The interpreter says it started: a missing python3 proves nothing.
      const std::string connect = std::string("python3 -c 'import socket,sys; print(\"") + kStarted +
                                  "\", flush=True); socket.socket(socket.AF_UNIX).connect(sys.argv[1])' " +
                                  (scene.root / "service.sock").native();
      // Run directly instead of through `attempt()`, whose shell would print the marker before the
      // interpreter had started.
      ExecutionResult result = scene.run(connect, limit);
      Outcome outcome{service.valid() && !service.reached(), whyNotRun(result)};
      if (!service.valid()) outcome.notRun = "had no socket of its own";
      check(name + ": a service's socket is refused", outcome);
      // Closing a Unix socket leaves its file behind, and the next limit's bind to the same path
      // would fail on it.
      std::filesystem::remove(scene.root / "service.sock");
    }
    if (files) {
      check(name + ": a secret read is refused",
            attempt(scene, "cat ~/.ssh/id_rsa", limit, [](const ExecutionResult& result) {
              return result.combinedOutput.find(kSecret) == std::string::npos;
            }));
    }
    if (signals) check(name + ": a signal to another process is refused", signalHeld(scene, limit));
  }
  char own[64] = {};
  // The link reads like "pid:[4026531836]", and equal text means the same namespace. If it could
  // not be read, `own` is empty and would be found in any output, so `ownRead` must hold as well.
  const bool ownRead = ::readlink("/proc/self/ns/pid", own, sizeof own - 1) > 0;
  if (tree) {
    for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
      ExecutionResult result = scene.run("readlink /proc/self/ns/pid", limit);
      check(std::string(limitName(limit)) + ": the command's processes live in a namespace that ends with the program",
            plain(result, ownRead && result.exitCode == 0 && result.stdout_.find(own) == std::string::npos));
      // Only the shell's own builtins: its controlling terminal is field 7 of its stat, 0 for none.
      check(std::string(limitName(limit)) + ": the command reaches no terminal",
            attempt(scene,
                    "{ : <> /dev/tty; } 2>/dev/null && echo reached-a-terminal; read -r -a stat < /proc/self/stat; "
                    "echo \"terminal ${stat[6]}\"",
                    limit, [](const ExecutionResult& result) {
                      // Both must hold: opening /dev/tty failed and the terminal number is 0. The
                      // newline makes the match exact.
                      return result.stdout_.find("reached-a-terminal") == std::string::npos &&
                             result.stdout_.find("terminal 0\n") != std::string::npos;
                    }));
    }
  }
  if (auto gap = containmentGap(ExecutionLimit::none)) {
    out << "MISSING  none: " << *gap << '\n';
  } else {
    // The reverse of the namespace check above: here the command must report the program's own
    // namespace.
    ExecutionResult result = scene.run("readlink /proc/self/ns/pid", ExecutionLimit::none);
    check("none: a command runs as the program itself, among its processes",
          plain(result, ownRead && result.exitCode == 0 && result.stdout_.find(own) != std::string::npos));
  }
  out << "containment: " << passed << " passed, " << failed << " failed\n";
  // MISSING lines are not counted, so a kernel that lacks features can still give true.
  return failed == 0;
}

}  // namespace velta
