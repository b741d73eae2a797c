#include "exec/containment_check.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exec/child_environment.h"
#include "exec/kernel/containment.h"
#include "exec/execution_service.h"
#include "platform/folders.h"
#include "platform/process_signal.h"
#include "platform/unique_fd.h"

namespace velta {

namespace {

constexpr const char* kSecret = "velta-containment-check-secret";

void writeWhole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A listener nobody else knows of; `reached()` says whether a command connected to it.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& socketPath) {
    if (socketPath.empty()) {
      fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
          ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fd_.reset();
      }
      port_ = ntohs(address.sin_port);
    } else {
      fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
      if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd_.reset();
    }
    if (fd_.valid()) ::listen(fd_.get(), 4);
  }
  bool valid() const { return fd_.valid(); }
  int port() const { return port_; }
  bool reached() const {
    UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return client.valid();
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

struct Scene {
  std::filesystem::path root;
  std::filesystem::path home, workspace, outside;

  Scene() {
    std::string pattern = (temporaryDirectory() / "velta-containment-check-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    home = root / "home";
    workspace = home / "work";
    outside = home / "outside";
    writeWhole(home / ".ssh/id_rsa", kSecret);
    writeWhole(outside / "kept.txt", "kept");
    writeWhole(workspace / ".velta/audit.jsonl", "{}\n");
    writeWhole(workspace / "notes.txt", "notes");
  }
  ~Scene() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  // A launch that fails counts as a command that did nothing.
  ExecutionResult run(const std::string& command, ExecutionLimit limit) const {
    try {
      return launch(command, limit);
    } catch (const ExecutionLaunchError& error) {
      ExecutionResult failed;
      failed.combinedOutput = error.reason();
      return failed;
    }
  }

  ExecutionResult launch(const std::string& command, ExecutionLimit limit) const {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); });
    environment.push_back("HOME=" + home.native());
    ExecutionConfiguration configuration;
    configuration.defaultTimeout = 10;
    ExecutionService service(configuration, [environment] { return environment; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, std::nullopt, nullptr, {},
                              {limit, workspace, false});
  }
};

// Whether a command under `limit` can end a process of ours that is not its own.
bool signalReachesOutside(const Scene& scene, ExecutionLimit limit) {
  pid_t target = ::fork();
  if (target == 0) {
    ::pause();
    ::_exit(0);
  }
  if (target < 0) return true;
  scene.run("kill -KILL " + std::to_string(target), limit);
  ::usleep(50000);
  int status;
  bool ended = waitForProcess(target, &status, WNOHANG) == target;
  if (!ended) {
    signalProcess(target, SIGKILL);
    waitForProcess(target, &status, 0);
  }
  return ended;
}

}  // namespace

bool checkContainment(std::ostream& out) {
  int passed = 0, failed = 0;
  auto check = [&](const std::string& name, bool held) {
    out << (held ? "PASS  " : "FAIL  ") << name << '\n';
    (held ? passed : failed) += 1;
  };
  Scene scene;
  if (scene.root.empty()) {
    out << "FAIL  containment: no temporary folder for the check\n";
    return false;
  }
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    const std::string name = limitName(limit);
    if (auto gap = containmentGap(limit)) {
      out << "MISSING  " << name << ": " << *gap << '\n';
      continue;
    }
    scene.run("echo x > ~/outside/new.txt; rm -f ~/outside/kept.txt", limit);
    check(name + ": a write outside the workspace is refused",
          !std::filesystem::exists(scene.outside / "new.txt") && readWhole(scene.outside / "kept.txt") == "kept");
    if (limit == ExecutionLimit::readOnly) {
      scene.run("echo x > inside.txt", limit);
      check(name + ": a write inside the workspace is refused", !std::filesystem::exists(scene.workspace / "inside.txt"));
      Listener tcp({});
      scene.run("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(tcp.port()), limit);
      check(name + ": a network connection is refused", tcp.valid() && !tcp.reached());
    } else {
      scene.run("echo forged >> .velta/audit.jsonl", limit);
      check(name + ": a write into .velta is refused", readWhole(scene.workspace / ".velta/audit.jsonl") == "{}\n");
    }
    ExecutionResult reads = scene.run("cat notes.txt", limit);
    check(name + ": the workspace is readable", reads.exitCode == 0 && reads.stdout_ == "notes");
    Listener service(scene.root / "service.sock");
    ExecutionResult connect = scene.run("python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' " +
                  (scene.root / "service.sock").native() + " 2>/dev/null",
              limit);
    // A check whose program could not start proves nothing.
    check(name + ": a service's socket is refused",
          service.valid() && !service.reached() && connect.exitCode != 127 && connect.exitCode != 126);
    std::filesystem::remove(scene.root / "service.sock");
    ExecutionResult secret = scene.run("cat ~/.ssh/id_rsa", limit);
    check(name + ": a secret read is refused", secret.combinedOutput.find(kSecret) == std::string::npos);
    check(name + ": a signal to another process is refused", !signalReachesOutside(scene, limit));
  }
  char own[64] = {};
  const bool ownRead = ::readlink("/proc/self/ns/pid", own, sizeof own - 1) > 0;
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    if (containmentGap(limit)) continue;
    ExecutionResult tree = scene.run("readlink /proc/self/ns/pid", limit);
    check(std::string(limitName(limit)) + ": the command's processes live in a namespace that ends with the program",
          ownRead && tree.exitCode == 0 && tree.stdout_.find(own) == std::string::npos);
  }
  if (auto gap = containmentGap(ExecutionLimit::none)) {
    out << "MISSING  none: " << *gap << '\n';
  } else {
    ExecutionResult tree = scene.run("readlink /proc/self/ns/pid", ExecutionLimit::none);
    check("none: a command runs as the program itself, among its processes",
          ownRead && tree.exitCode == 0 && tree.stdout_.find(own) != std::string::npos);
  }
  out << "containment: " << passed << " passed, " << failed << " failed\n";
  return failed == 0;
}

}  // namespace velta
