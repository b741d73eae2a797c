#include "exec/kernel/refusal.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "exec/kernel/containment.h"
#include "exec/kernel/path_text.h"
#include "safety/places/credential_places.h"
#include "safety/places/later_places.h"

namespace velta {

using kernel::parentOf;

namespace {

// Length of the quote mark at `at` (ASCII or a typographic single quote), or 0.
size_t quoteMarkAt(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\'' || text[at] == '"' || text[at] == '`') return 1;
  const std::string_view rest = text.substr(at);
  return rest.starts_with("\u2018") || rest.starts_with("\u2019") ? 3 : 0;
}

// A place as programs name it: quoted, or a path that starts the line or follows a space or
// the error's colon. Scanned by hand: this runs on every refused command's output.
std::string namedPlace(std::string_view line) {
  for (size_t at = 0; at < line.size(); ++at) {
    const size_t open = quoteMarkAt(line, at);
    if (open == 0 || line.substr(at).starts_with("\u2019")) continue;
    const size_t first = at + open;
    size_t end = first;
    while (end < line.size() && quoteMarkAt(line, end) == 0) ++end;
    if (end < line.size() && end > first && !std::isspace(static_cast<unsigned char>(line[first])) &&
        !line.substr(end).starts_with("\u2018")) {
      return std::string(line.substr(first, end - first));
    }
  }
  const auto stops = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '\'' || c == '"';
  };
  for (size_t at = 0; at < line.size(); ++at) {
    if (at > 0 && !std::isspace(static_cast<unsigned char>(line[at - 1])) && line[at - 1] != ':') continue;
    const size_t lead = line[at] == '/' ? 1 : line.substr(at).starts_with("~/") ? 2 : 0;
    if (lead == 0) continue;
    size_t end = at + lead;
    while (end < line.size() && !stops(line[end])) ++end;
    if (end > at + lead) return std::string(line.substr(at, end - at));
  }
  return {};
}

// The place of a program's own refusal, "<program>: [<where>: ]<place>: <message>" (the part before
// the last ": "), where the place holds no slash at its start (a relative path, which namedPlace()
// does not take); empty when the line has no such shape.
std::string programNamedPlace(std::string_view line) {
  const size_t first = line.find(": ");
  if (first == std::string_view::npos || line.substr(0, first).find(' ') != std::string_view::npos) return {};
  const size_t last = line.rfind(": ");
  if (last == first) return {};
  const size_t start = line.rfind(": ", last - 1) + 2;
  if (start >= last) return {};
  return std::string(line.substr(start, last - start));
}

// Whether a line of a command's output speaks of a refused access, in any tool's usual words
// and any case: the kernel's messages, their errno names, and programs' own phrasings.
bool speaksOfRefusal(std::string_view line) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"permission denied", "operation not permitted", "read-only file system",
                                "eacces", "eperm", "erofs", "access denied", "not permitted"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// A write the limit refused, as programs say it when they hide the errno: git's objects of a
// repository it may not write, a folder the limit's view lacks the way to (npm's cache under a
// home the command may not change reads as ENOENT).
bool speaksOfHiddenRefusal(std::string_view line, const std::filesystem::path& home,
                           const std::filesystem::path& workspace) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("unable to create temporary object directory") != std::string::npos) return true;
  const bool missing = lower.find("enoent") != std::string::npos || lower.find("no such file or directory") != std::string::npos;
  if (!missing || lower.find("mkdir") == std::string::npos) return false;
  // Only where this program could make it: its parent exists and is writable. A folder a tool
  // makes with the folders above it in the home (node's recursive mkdir names the last) counts
  // where the nearest that exists is writable here; not in the workspace, where the command's own
  // missing folders are its own failure, nor elsewhere, where a mkdir without -p fails alike.
  std::string where = namedPlace(line);
  if (where.starts_with("~/")) where = home.native() + where.substr(1);
  if (!where.starts_with('/')) return false;
  std::string existing = parentOf(where);
  bool climbed = false;
  while (existing != "/" && ::access(existing.c_str(), F_OK) != 0 && errno == ENOENT) {
    existing = parentOf(existing);
    climbed = true;
  }
  if (::access(existing.c_str(), W_OK) != 0) return false;
  if (!climbed) return true;
  auto below = [&](const std::filesystem::path& folder) {
    const std::string text = folder.lexically_normal().native();
    return !folder.empty() && (existing == text || existing.starts_with(text + "/"));
  };
  return below(home) && !below(workspace);
}

// Every place a line names, in order: namedPlace over what follows each one.
std::vector<std::string> namedPlaces(std::string_view line) {
  std::vector<std::string> places;
  while (places.size() < 4) {
    std::string place = namedPlace(line);
    const size_t at = place.empty() ? std::string_view::npos : line.find(place);
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + place.size());
    places.push_back(std::move(place));
  }
  return places;
}

// A place as this program finds it: home-relative and workspace-relative ones made whole; the
// command may have changed folder, so a relative place is a guess checked by what is found there.
std::string resolvedPlace(std::string where, const std::filesystem::path& home, const std::filesystem::path& workspace) {
  if (where.starts_with("~/")) return home.native() + where.substr(1);
  if (where.starts_with('/') || workspace.empty()) return where;
  return (workspace / where).lexically_normal().native();
}

// The mount a place lies on to this program (the place's own, or its folder's where it is
// missing), and whether it is that mount's root; nothing when the kernel does not tell.
struct MountOf {
  uint64_t id;
  bool root;
};
std::optional<MountOf> mountOf(const std::string& place) {
  for (const std::string& at : {place, parentOf(place)}) {
    struct statx info {};
    if (::statx(AT_FDCWD, at.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0) continue;
    if (!(info.stx_mask & STATX_MNT_ID) || !(info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) return std::nullopt;
    return MountOf{info.stx_mnt_id, at == place && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
  }
  return std::nullopt;
}

// A refusal the limit's view and namespaces make, checked against what the kernel tells this
// program of the same places: where the program itself would meet the same failure, it is the
// system's, not the limit's.
bool refusedByTheView(std::string_view line, const std::filesystem::path& home, const std::filesystem::path& workspace) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto says = [&](std::string_view words) { return lower.find(words) != std::string::npos; };
  // The command has no controlling terminal; this program may have one.
  if (says("/dev/tty") && says("no such device or address")) {
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    ::close(terminal);
    return true;
  }
  // Every limit brings no new privileges: sudo and its like say so in their words.
  if (says("no new privileges") || says("effective uid is not 0")) return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 0;
  // The view binds places in, so a link or a rename between them crosses mounts that are one to
  // this program.
  if (says("invalid cross-device link")) {
    std::optional<uint64_t> mount;
    int found = 0;
    for (const std::string& place : namedPlaces(line)) {
      const auto of = mountOf(resolvedPlace(place, home, workspace));
      if (!of) continue;
      if (mount && *mount != of->id) return false;
      mount = of->id;
      ++found;
    }
    return found >= 2;
  }
  // A place the view bound in cannot be renamed or removed; unless it is a mount's root to this
  // program too.
  if (says("device or resource busy")) {
    const std::string place = namedPlace(line);
    if (place.empty()) return false;
    const auto of = mountOf(resolvedPlace(place, home, workspace));
    return !of || !of->root;
  }
  return false;
}

// A connection the read-only limit refused, as programs say it when they hide the errno.
bool speaksOfFailedConnection(std::string_view line) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"couldn't connect", "could not connect", "failed to connect", "connection refused",
                                "could not resolve", "couldn't resolve", "name resolution", "network is unreachable",
                                "unable to access"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Whether the program itself could have done what the line says was refused to the command: a
// place it names that this program can neither read nor write was refused by the system, not
// by the limit. A line naming no place counts.
bool refusedByTheLimit(std::string_view line, const std::filesystem::path& home) {
  std::string where = namedPlace(line);
  if (where.starts_with("~/")) where = home.native() + where.substr(1);
  if (!where.starts_with('/')) return true;
  if (::access(where.c_str(), R_OK) == 0 || ::access(where.c_str(), W_OK) == 0) return true;
  if (errno == ENOENT) {
    const std::string parent = parentOf(where);
    return ::access(parent.c_str(), W_OK) == 0 || errno == ENOENT;
  }
  return false;
}

// Whether a line speaks of a socket: the word in any language's spelling, or a connect call.
bool speaksOfSocket(std::string_view line) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"socket", "connect(", ".connect", "af_unix"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Whether a line says a connection failed (the socket missing or refused) and names a socket
// that this program can reach, outside `workspace`: one the command's view kept from it. Every
// path in the line counts, as programs name it after "unix://" or "socket" alike.
// The sockets the environment names for the user's session (its agent, bus, container engine),
// where they exist.
std::vector<std::string> environmentSockets() {
  std::vector<std::string> named;
  auto add = [&](const char* variable, std::string_view prefix, std::string_view suffix = "") {
    const char* value = std::getenv(variable);
    if (value == nullptr) return;
    std::string_view text(value);
    if (!text.starts_with(prefix)) return;
    text.remove_prefix(prefix.size());
    // A bus address may go on with ",guid=…" or name several addresses after ";".
    text = text.substr(0, text.find_first_of(",;"));
    if (text.starts_with('/')) named.push_back(std::string(text) + std::string(suffix));
  };
  add("SSH_AUTH_SOCK", "");
  add("DBUS_SESSION_BUS_ADDRESS", "unix:path=");
  add("DOCKER_HOST", "unix://");
  add("XDG_RUNTIME_DIR", "", "/bus");
  std::erase_if(named, [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode);
  });
  return named;
}

bool namesAServicesSocket(std::string_view line, const std::filesystem::path& workspace) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  bool failed = false;
  for (std::string_view word : {"no such file or directory", "connection refused", "enoent", "econnrefused",
                                "cannot connect", "can't connect", "could not connect", "couldn't connect",
                                "failed to connect", "no server running", "unable to connect"}) {
    failed = failed || lower.find(word) != std::string::npos;
  }
  if (!failed) return false;
  const std::string real = kernel::realPath(workspace).value_or(workspace.lexically_normal().native());
  for (size_t at = line.find('/'); at != std::string_view::npos && at < 1000; at = line.find('/', at)) {
    size_t end = at;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) &&
           std::string_view("\"'`,;()<>").find(line[end]) == std::string_view::npos) {
      ++end;
    }
    std::string path(line.substr(at, end - at));
    at = end;
    while (path.size() > 1 && (path.back() == '.' || path.back() == ':')) path.pop_back();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    const std::optional<std::string> socket = kernel::realPath(path);
    if (socket && (workspace.empty() || !kernel::isInside(*socket, real))) return true;
  }
  // Named by no path (an agent, the session bus): a connection that found no socket, where the
  // session's own sockets are there for this program outside the workspace.
  if (lower.find("connect") == std::string::npos) return false;
  bool missing = false;
  for (std::string_view word : {"no such file or directory", "connection refused", "enoent", "econnrefused"}) {
    missing = missing || lower.find(word) != std::string::npos;
  }
  if (!missing) return false;
  for (const std::string& path : environmentSockets()) {
    const std::optional<std::string> socket = kernel::realPath(path);
    if (socket && (workspace.empty() || !kernel::isInside(*socket, real))) return true;
  }
  return false;
}

// The command's own words, quoted: never taken for the program's own account of what happened.
std::string quoted(std::string_view line) {
  std::string text(line.substr(0, 200));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (line.size() > 200) text += "…";
  return "“" + text + "”";
}

// A word that names /proc itself or its processes' entries (a number, a variable, a pattern):
// what /proc of the command's own namespace narrows, as ps does.
bool namesProcessesOfProc(std::string_view word) {
  while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
  if (!word.starts_with("/proc")) return false;
  word.remove_prefix(5);
  if (word.empty() || word == "/" || word.front() == '\'' || word.front() == '"') return true;
  if (word.front() != '/') return false;
  const char next = word[1];
  return std::isdigit(static_cast<unsigned char>(next)) || std::string_view("*?[$'\"").find(next) != std::string_view::npos;
}

}  // namespace
std::optional<std::string> refusalLine(ExecutionLimit limit, const std::string& output,
                                       const std::filesystem::path& home, const std::filesystem::path& workspace) {
  // With nothing held, a refusal is the system's own, whatever it says.
  if (limit == ExecutionLimit::none || containmentSwitchedOff() || kernelSupport().landlockAbi == 0) return std::nullopt;
  const bool readOnly = limit == ExecutionLimit::readOnly;
  // Where its own sockets cannot be told from the services', the command has no Unix socket.
  const bool ownSockets = ownUnixSockets(kernelSupport());
  const std::string held =
      readOnly ? std::string("Run read-only (nothing written outside its own temporary folder, no connection, ") +
                     (ownSockets ? "" : "no Unix socket, ") + "secrets closed)"
               : std::string("Run inside the workspace (nothing written outside it and the caches, ") +
                     (ownSockets ? "no socket of the user's services, " : "no Unix socket, ") + "secrets closed)";
  std::optional<std::string> connection;
  // The last lines before the current one: a traceback names the socket call above its error.
  std::string_view recent[3];
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (ownSockets && namesAServicesSocket(line, workspace)) {
      return held + "; the command could not reach a socket outside its workspace and temporary folder, which the "
                    "limit keeps out of its view: " + quoted(line);
    }
    if ((speaksOfRefusal(line) && refusedByTheLimit(line, home)) || speaksOfHiddenRefusal(line, home, workspace) ||
        refusedByTheView(line, home, workspace)) {
      const bool socket = std::any_of(std::begin(recent), std::end(recent), speaksOfSocket) || speaksOfSocket(line);
      return held + (socket && speaksOfRefusal(line) ? "; the command reported a refused socket: "
                                                     : "; the command reported a refusal: ") + quoted(line);
    }
    recent[0] = recent[1];
    recent[1] = recent[2];
    recent[2] = line;
    if (readOnly && !connection && speaksOfFailedConnection(line)) {
      connection = held + "; the command reported a failed connection: " + quoted(line);
    }
  }
  return connection;
}

namespace {

// The places the refusals in `output` name, absolute and standardised, in the order named: a
// relative one («./.netrc», «.ssh/id_rsa») from the folder the command runs in.
std::vector<std::string> refusedPlaces(const std::string& output, const std::filesystem::path& home,
                                       const std::filesystem::path& workspace) {
  std::vector<std::string> places;
  const std::string homeText = home.lexically_normal().native();
  size_t start = 0;
  while (start < output.size() && places.size() < 50) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (!speaksOfRefusal(line)) continue;
    std::string where = namedPlace(line);
    if (where.empty()) where = programNamedPlace(line);
    if (where.empty()) continue;
    if (where.starts_with("~/")) where = homeText + where.substr(1);
    if (!where.starts_with('/')) where = (workspace / where).native();
    where = std::filesystem::path(where).lexically_normal().native();
    if (where.size() > 1 && where.ends_with('/')) where.pop_back();
    places.push_back(std::move(where));
  }
  return places;
}

}  // namespace

std::vector<std::string> refusedSecretPlaces(const std::string& output, const std::filesystem::path& home,
                                             const std::filesystem::path& workspace) {
  std::vector<std::string> places;
  const std::string homeText = home.lexically_normal().native();
  for (std::string where : refusedPlaces(output, home, workspace)) {
    if (!CredentialPlaces::groupOfFile(where, workspace)) continue;
    if (where.starts_with(homeText + "/")) where = "~" + where.substr(homeText.size());
    if (std::find(places.begin(), places.end(), where) == places.end()) places.push_back(where);
  }
  return places;
}

std::optional<std::string> refusedOutsidePlace(const std::string& output, const std::filesystem::path& home,
                                               const std::filesystem::path& workspace) {
  const std::string inside = kernel::realPath(workspace).value_or(workspace.lexically_normal().native());
  for (const std::string& where : refusedPlaces(output, home, workspace)) {
    const std::string real = kernel::realPath(where).value_or(where);
    if (kernel::isInside(real, inside) || CredentialPlaces::groupOfFile(where, workspace) ||
        LaterPlaces::ofFile(where, workspace) || !writableOutside(where)) {
      continue;
    }
    return where;
  }
  return std::nullopt;
}


namespace {

// Calls `visit(word, atCommand)` for the words of a command line in order, `atCommand` for a word
// in command position (at the start, or after an operator, a pipe or an opening), until it
// returns true; returns whether one did.
template <typename Visit>
bool anyWord(std::string_view command, Visit visit) {
  bool atCommand = true;
  size_t at = 0;
  while (at < command.size()) {
    const char c = command[at];
    if (c == ';' || c == '&' || c == '|' || c == '(' || c == '`' || c == '\n') {
      atCommand = true;
      ++at;
      continue;
    }
    if (c == ')' || std::isspace(static_cast<unsigned char>(c))) {
      atCommand = atCommand && c != ')';
      ++at;
      continue;
    }
    size_t end = at;
    while (end < command.size() && !std::isspace(static_cast<unsigned char>(command[end])) &&
           std::string_view(";&|()`").find(command[end]) == std::string_view::npos) {
      ++end;
    }
    if (visit(command.substr(at, end - at), atCommand)) return true;
    atCommand = false;
    at = end;
  }
  return false;
}

std::string_view programName(std::string_view word) {
  if (const size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return word;
}

// A line of output that met a process the namespace hides: a process it was told of that "does
// not exist", or /proc's entry of one missing.
bool metAHiddenProcess(std::string_view output) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string lower(output.substr(start, std::min<size_t>(end - start, 1000)));
    start = end + 1;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("no such process") != std::string::npos) return true;
    const size_t proc = lower.find("/proc/");
    if (proc != std::string::npos && proc + 6 < lower.size() && std::isdigit(static_cast<unsigned char>(lower[proc + 6])) &&
        lower.find("no such file") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> ownProcessesLine(ExecutionLimit limit, std::string_view command, std::string_view output) {
  const KernelSupport& kernel = kernelSupport();
  if (limit == ExecutionLimit::none || containmentSwitchedOff() || !kernel.pidNamespaces || !kernel.procOfItsOwn) {
    return std::nullopt;
  }
  static constexpr std::string_view kListers[] = {"ps", "pgrep", "pidof", "pstree", "top", "pkill", "killall"};
  const bool lists = anyWord(command, [](std::string_view word, bool atCommand) {
    return namesProcessesOfProc(word) ||
           (atCommand && std::find(std::begin(kListers), std::end(kListers), programName(word)) != std::end(kListers));
  });
  if (!lists && !metAHiddenProcess(output)) return std::nullopt;
  return "The command ran in a process namespace of its own: its process listing shows only the command's "
         "own processes, not the user's other programs nor what an earlier step started.";
}

std::optional<std::string> ownersLine(ExecutionLimit limit, std::string_view command) {
  const KernelSupport& kernel = kernelSupport();
  // Only an ordinary user's limits make a user namespace, which maps that user alone.
  if (limit == ExecutionLimit::none || containmentSwitchedOff() || !kernel.pidNamespaces || !kernel.needsUserNamespace) {
    return std::nullopt;
  }
  // ls with a long listing's option, stat, or find's -ls: what prints owners.
  std::string_view program;
  const bool shows = anyWord(command, [&](std::string_view word, bool atCommand) {
    if (atCommand) {
      program = programName(word);
      return program == "stat";
    }
    if (program == "find") return word == "-ls";
    return program == "ls" && word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('l') != std::string_view::npos;
  });
  if (!shows) return std::nullopt;
  return "The command ran in a user namespace of its own, which holds only this user: files of other users, "
         "root's among them, show as owned by nobody.";
}

}  // namespace velta
