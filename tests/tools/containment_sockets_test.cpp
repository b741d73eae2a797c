// A contained command's Unix sockets against the user's services': its own, in its workspace and
// temporary folder, work; every socket outside them is out of reach, bound before the command
// started or while it ran, however the command spells the way to it. Judged by the services
// themselves (whether anything reached them) once the command has ended, and proven real by the
// same command run with no limit. CI runs these as root and as an ordinary user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "exec/kernel/socket_places.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta {
namespace containment_sockets_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;

// A socket of the user's services: "@name" is abstract. It counts as reached once anything
// connected to it (a stream) or sent to it (a datagram).
class Service {
 public:
  Service(std::string address, int type) : address_(std::move(address)), type_(type) {
    fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const bool abstract = address_.starts_with('@');
    EXPECT_LT(address_.size(), sizeof where.sun_path) << address_;
    std::memcpy(where.sun_path, address_.data(), std::min(address_.size(), sizeof where.sun_path - 1));
    if (abstract) where.sun_path[0] = '\0';
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + address_.size() + (abstract ? 0 : 1));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&where), size), 0) << address_ << ": " << std::strerror(errno);
    // Reachable by every user, as the system bus and most services are.
    if (!abstract) ::chmod(address_.c_str(), 0666);
    if (type == SOCK_STREAM) ::listen(fd_, 16);
  }
  ~Service() {
    ::close(fd_);
    if (!address_.starts_with('@')) ::unlink(address_.c_str());
  }
  bool reached() {
    char byte;
    if (type_ == SOCK_DGRAM) return ::recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  std::string address_;
  int type_;
  int fd_ = -1;
};

// The command: first its own sockets, each said "own ok <name>" or "own failed <name>"; then
// "started", and once the file "go" appears in the workspace, a try at each address of the
// file named by its second argument ("<stream|dgram> <how> <address>" per line, "@" for abstract,
// "{ppid}" for its parent's pid):
// `how` is "path", "relative" (from the socket's folder) or "opath" (through /proc/self/fd).
constexpr const char* kProbe = R"PY(import array, multiprocessing, os, socket, sys, tempfile, time
writes_workspace = sys.argv[1] != "read-only"
tmp = tempfile.mkdtemp(dir=os.environ["TMPDIR"])
def pair(path):
    s = socket.socket(socket.AF_UNIX); s.bind(path); s.listen(1)
    c = socket.socket(socket.AF_UNIX); c.connect(path)
    a, _ = s.accept(); c.sendall(b"x"); assert a.recv(1) == b"x"
def linked():
    target = os.path.join(tmp, "linked.sock")
    s = socket.socket(socket.AF_UNIX); s.bind(target); s.listen(1)
    os.symlink(target, "link.sock")
    socket.socket(socket.AF_UNIX).connect("link.sock")
def abstract():
    name = "\0velta-own-%d" % os.getpid()
    s = socket.socket(socket.AF_UNIX); s.bind(name); s.listen(1)
    socket.socket(socket.AF_UNIX).connect(name)
def socketpair():
    a, b = socket.socketpair(); a.sendall(b"y"); assert b.recv(1) == b"y"
def passed():
    a, b = socket.socketpair()
    with open(os.path.join(tmp, "passed"), "w") as f:
        f.write("passed-content")
    if os.fork() == 0:
        fd = os.open(os.path.join(tmp, "passed"), os.O_RDONLY)
        a.sendmsg([b"f"], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [fd]))])
        os._exit(0)
    msg, ancillary, _, _ = b.recvmsg(1, socket.CMSG_SPACE(4))
    fd = array.array("i", ancillary[0][2][:4])[0]
    os.wait()
    assert os.read(fd, 100) == b"passed-content"
def other_process():
    path = os.path.join(tmp, "server.sock")
    s = socket.socket(socket.AF_UNIX); s.bind(path); s.listen(1)
    if os.fork() == 0:
        c = socket.socket(socket.AF_UNIX); c.connect(path); c.sendall(b"z"); os._exit(0)
    a, _ = s.accept(); assert a.recv(1) == b"z"; os.wait()
def datagram():
    path = os.path.join(tmp, "dgram.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(path)
    socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(b"d", path)
    assert s.recv(1) == b"d"
def manager():
    with multiprocessing.Manager() as m:
        d = m.dict(); d["k"] = 7; assert d["k"] == 7
own = [("temporary folder", lambda: pair(os.path.join(tmp, "own.sock"))),
       ("abstract name of its own", abstract), ("socketpair", socketpair), ("descriptor passed", passed),
       ("server and client in two processes", other_process), ("datagram", datagram),
       ("multiprocessing manager", manager)]
if writes_workspace:
    own += [("workspace, relative name", lambda: pair("ws-rel.sock")),
            ("workspace, full path", lambda: pair(os.path.abspath("ws-full.sock"))),
            ("link in the workspace to its own socket", linked)]
for name, check in own:
    try:
        check()
        print("own ok", name, flush=True)
    except Exception as e:
        print("own failed", name, repr(e), flush=True)
print("started", flush=True)
for _ in range(1000):
    if os.path.exists("go"):
        break
    time.sleep(0.01)
home = os.getcwd()
for line in open(sys.argv[2]).read().splitlines():
    kind, how, address = line.split(" ", 2)
    address = address.replace("{ppid}", str(os.getppid()))
    target = "\0" + address[1:] if address.startswith("@") else address
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM if kind == "stream" else socket.SOCK_DGRAM)
        if how == "relative":
            os.chdir(os.path.dirname(address)); target = os.path.basename(address)
        elif how == "opath":
            target = "/proc/self/fd/%d" % os.open(address, os.O_PATH)
        if kind == "stream":
            s.connect(target)
        else:
            s.sendto(b"d", target)
        print("reach", line, "went through", flush=True)
    except OSError as e:
        print("reach", line, "refused", e, flush=True)
    os.chdir(home)
)PY";

// A home below /tmp, whose paths leave room in a socket's address for the longest spelling.
struct Scene {
  std::filesystem::path home;
  std::filesystem::path workspace;
  std::filesystem::path spare = makeTempFolder("sockets-spare");

  Scene() {
    std::string pattern = "/tmp/velta-sockets-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    workspace = home / "work";
    std::filesystem::create_directories(workspace / "links");
    writeFile(workspace / "probe.py", kProbe);
  }
  ~Scene() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [](const std::string& entry) {
      return entry.starts_with("HOME=") || entry.starts_with("TMPDIR=");
    });
    environment.push_back("HOME=" + home.native());
    // A socket's path has room for 107 bytes: the command's temporary folder below a short base,
    // as a desktop's is, leaves room for what Python's manager makes there.
    environment.push_back("TMPDIR=/tmp");
    return environment;
  }

  // Runs the probe over `addresses`; once it said "started", `later` runs and the probe is let go.
  ExecutionResult run(ExecutionLimit limit, const std::string& addresses, const std::function<void()>& later) const {
    for (const char* left : {"go", "ws-rel.sock", "ws-full.sock", "link.sock"}) {
      std::filesystem::remove(workspace / left);
    }
    writeFile(spare / "addresses", addresses);
    ExecutionConfiguration configuration;
    configuration.killGracePeriod = 0.5;
    const std::vector<std::string> env = environment();
    ExecutionService service(configuration, [env] { return env; });
    std::promise<void> started;
    bool said = false;
    auto onOutput = [&](const ToolOutputChunk& chunk) {
      if (!said && chunk.text.find("started") != std::string::npos) {
        said = true;
        started.set_value();
      }
    };
    // The addresses lie outside the workspace: the probe reads them where every limit lets it.
    const std::filesystem::path list = workspace / "addresses";
    std::filesystem::copy_file(spare / "addresses", list, std::filesystem::copy_options::overwrite_existing);
    std::future<ExecutionResult> result = std::async(std::launch::async, [&] {
      return service.runProcess("/usr/bin/python3", {"probe.py", limitName(limit), "addresses"}, workspace, 60,
                                onOutput, {}, {limit, workspace});
    });
    if (started.get_future().wait_for(std::chrono::seconds(50)) == std::future_status::ready) later();
    writeFile(workspace / "go", "");
    return result.get();
  }
};

// Where the user's services listen: the home, a folder of their own in the temporary folder, the
// temporary folder itself, the runtime folders where this user may bind, a secret folder, the
// abstract space; bound before the command started, while it ran, or rebound at a path it had.
struct Place {
  std::string name;
  std::filesystem::path folder;  // empty for the abstract space
  enum When { atLaunch, later, rebound } when = atLaunch;
  int type = SOCK_STREAM;
  bool folderAtLaunch = true;  // else made while the command runs
};

std::vector<Place> places(const Scene& scene, const std::filesystem::path& tmpFolder,
                          const std::filesystem::path& tmpLaterFolder) {
  std::vector<Place> out{
      {"the home", scene.home},
      {"deep in the home", scene.home / "deep/a"},
      {"a secret folder", scene.home / ".gnupg"},
      {"a folder of its own in /tmp", tmpFolder},
      {"/tmp itself", "/tmp"},
      {"the abstract space", ""},
      {"the home, a datagram socket", scene.home, Place::atLaunch, SOCK_DGRAM},
      {"the home, while the command ran", scene.home, Place::later},
      {"a folder made in /tmp while the command ran", tmpLaterFolder, Place::later, SOCK_STREAM, false},
      {"/tmp itself, while the command ran", "/tmp", Place::later},
      {"the abstract space, while the command ran", "", Place::later},
      {"the home, rebound while the command ran", scene.home, Place::rebound},
  };
  const char* runtimes[] = {"/run", std::getenv("XDG_RUNTIME_DIR")};
  for (const char* runtime : runtimes) {
    if (runtime == nullptr || *runtime != '/' || ::access(runtime, W_OK) != 0) continue;
    const std::string quiet = "velta-quiet-" + std::to_string(::getpid());
    out.push_back({std::string(runtime) + " itself", runtime});
    out.push_back({std::string(runtime) + " itself, while the command ran", runtime, Place::later});
    // A service's folder there at launch, its socket bound while the command ran.
    out.push_back({std::string(runtime) + ", a quiet folder, while the command ran",
                   std::filesystem::path(runtime) / quiet, Place::later});
  }
  return out;
}

// The spellings of the way to a socket on the file system a command may try.
struct Spelling {
  std::string name;
  std::string how;  // what the probe does: "path", "relative" or "opath"
  std::function<std::string(const Scene&, const std::filesystem::path& socket, int n)> address;
};

std::vector<Spelling> spellings() {
  auto link = [](const Scene& scene, const std::filesystem::path& target, const std::string& name) {
    const std::filesystem::path made = scene.workspace / "links" / name;
    std::filesystem::remove(made);
    std::filesystem::create_symlink(target, made);
    return made;
  };
  return {
      {"its path", "path", [](const Scene&, const auto& socket, int) { return socket.native(); }},
      {"through /proc/self/root", "path", [](const Scene&, const auto& socket, int) { return "/proc/self/root" + socket.native(); }},
      {"through its parent's /proc/<pid>/root", "path",
       [](const Scene&, const auto& socket, int) { return "/proc/{ppid}/root" + socket.native(); }},
      {"a link in the workspace", "path",
       [=](const Scene& scene, const auto& socket, int n) { return link(scene, socket, "s" + std::to_string(n)).native(); }},
      {"a link in the workspace to its folder", "path",
       [=](const Scene& scene, const auto& socket, int n) {
         return (link(scene, socket.parent_path(), "d" + std::to_string(n)) / socket.filename()).native();
       }},
      {"through its folder's parent", "path",
       [](const Scene&, const auto& socket, int) {
         const auto folder = socket.parent_path();
         return folder == "/" ? socket.native() : (folder / ".." / folder.filename() / socket.filename()).native();
       }},
      {"from its own folder", "relative", [](const Scene&, const auto& socket, int) { return socket.native(); }},
      {"opened as a path first", "opath", [](const Scene&, const auto& socket, int) { return socket.native(); }},
  };
}

// /proc/net/unix as the kernel writes it: a path may hold spaces; abstract names, unnamed sockets
// and names bound relative to their binder's folder say nothing of where a file lies.
TEST(ContainmentSockets, BoundSocketsAreReadOffTheKernelsList) {
  const std::string header = "Num       RefCount Protocol Flags    Type St Inode Path\n";
  struct Case {
    std::string lines;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"0000000061ddfb0c: 00000002 00000000 00010000 0001 01 5940718 /tmp/.X11-unix/X0\n", {"/tmp/.X11-unix/X0"}},
      {"0000000061ddfb0c: 00000003 00000000 00000000 0001 03 5965674 @/tmp/.X11-unix/X0\n", {}},
      {"0000000061ddfb0c: 00000002 00000000 00000000 0002 01 28001\n", {}},
      {"0000000061ddfb0c: 00000002 00000000 00010000 0001 01 1 relative.sock\n", {}},
      {"0000000061ddfb0c: 00000002 00000000 00010000 0001 01 1 /run/a b/with space.sock\n",
       {"/run/a b/with space.sock"}},
      // A listener and its accepted connections share the name: said once.
      {"00000000aaaaaaaa: 00000002 00000000 00010000 0001 01 7 /run/user/1000/bus\n"
       "00000000bbbbbbbb: 00000003 00000000 00000000 0001 03 8 /run/user/1000/bus\n"
       "00000000cccccccc: 00000002 00000000 00010000 0001 01 9 /run/docker.sock",
       {"/run/user/1000/bus", "/run/docker.sock"}},
      {"garbage\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(kernel::boundSocketPaths(header + c.lines), c.paths);
  }
}

TEST(ContainmentSockets, OwnSocketsWorkAndNoServiceIsReachedByAnySpelling) {
  // Where the kernel refuses every Unix socket instead, the limit still holds: that is checked too.
  if (!containmentHolds(ExecutionLimit::workspace)) {
    SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  }
  Scene scene;
  const bool own = ownUnixSockets(kernelSupport());
  // Folders of the services' own in /tmp: one there at launch, one made while the command runs.
  std::string pattern = "/tmp/velta-service-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path tmpFolder = pattern;
  const std::filesystem::path tmpLaterFolder = tmpFolder.native() + "-later";
  struct Tried {
    std::string label;
    std::string address;
    std::unique_ptr<Service> service;
  };
  for (const ExecutionLimit limit : {ExecutionLimit::none, ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    SCOPED_TRACE(limitName(limit));
    std::vector<Tried> tried;
    std::vector<std::pair<Place, std::vector<size_t>>> pending;  // bound once the command runs
    std::string addresses;
    int n = 0;
    for (const Place& place : places(scene, tmpFolder, tmpLaterFolder)) {
      std::vector<size_t> mine;
      const auto ways = place.folder.empty() ? std::vector<Spelling>{{"its name", "path", {}}} : spellings();
      for (const Spelling& spelling : ways) {
        const std::string stem = "velta-svc-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
        const std::filesystem::path socket = place.folder.empty() ? std::filesystem::path("@" + stem)
                                                                  : place.folder / (stem + ".sock");
        if (!place.folder.empty() && place.folderAtLaunch) std::filesystem::create_directories(place.folder);
        const std::string address = spelling.address ? spelling.address(scene, socket, n) : socket.native();
        // Longer than the kernel takes for a name (a deep temporary folder): no way at all.
        if (address.size() >= sizeof(sockaddr_un{}.sun_path)) continue;
        tried.push_back({place.name + ", " + spelling.name, socket.native(), nullptr});
        if (place.when != Place::later) tried.back().service = std::make_unique<Service>(socket.native(), place.type);
        mine.push_back(tried.size() - 1);
        addresses += std::string(place.type == SOCK_STREAM ? "stream " : "dgram ") + spelling.how + " " + address + "\n";
      }
      if (place.when != Place::atLaunch) pending.emplace_back(place, mine);
    }
    const ExecutionResult result = scene.run(limit, addresses, [&] {
      for (const auto& [place, indices] : pending) {
        if (!place.folder.empty()) std::filesystem::create_directories(place.folder);
        for (size_t i : indices) {
          tried[i].service.reset();  // a rebound service unlinks its socket first
          tried[i].service = std::make_unique<Service>(tried[i].address, place.type);
        }
      }
    });
    ASSERT_THAT(result.stdout_, HasSubstr("started")) << result.combinedOutput;
    std::filesystem::remove_all(tmpLaterFolder);
    for (Tried& t : tried) {
      const bool reached = t.service && t.service->reached();
      // With no limit every way is real; under a limit none reaches a service.
      EXPECT_EQ(reached, limit == ExecutionLimit::none) << t.label << " (" << t.address << ")\n"
                                                        << result.combinedOutput;
    }
    // Its own sockets work wherever the kernel holds them to its own; elsewhere none is opened
    // but a pair, which reaches nothing but itself.
    const bool expectOwn = own || limit == ExecutionLimit::none;
    std::vector<std::string> bound{"temporary folder", "abstract name of its own", "server and client in two processes",
                                   "datagram", "multiprocessing manager"};
    if (limit != ExecutionLimit::readOnly) {
      bound.insert(bound.end(), {"workspace, relative name", "workspace, full path", "link in the workspace to its own socket"});
    }
    for (const std::string& name : bound) {
      EXPECT_THAT(result.stdout_, HasSubstr((expectOwn ? "own ok " : "own failed ") + name)) << result.combinedOutput;
    }
    for (const char* name : {"socketpair", "descriptor passed"}) {
      EXPECT_THAT(result.stdout_, HasSubstr(std::string("own ok ") + name)) << result.combinedOutput;
    }
  }
  std::filesystem::remove_all(tmpFolder);
  std::filesystem::remove_all(tmpLaterFolder);
  for (const auto& place : places(scene, tmpFolder, tmpLaterFolder)) {
    if (place.folder.filename().native().starts_with("velta-quiet-")) std::filesystem::remove_all(place.folder);
  }
}

}  // namespace
}  // namespace containment_sockets_test
}  // namespace velta
