#include "exec/kernel/refusal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "exec/kernel/containment.h"
#include "exec/kernel/path_text.h"
#include "safety/places/credential_places.h"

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
bool speaksOfHiddenRefusal(std::string_view line, const std::filesystem::path& home) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("unable to create temporary object directory") != std::string::npos) return true;
  const bool missing = lower.find("enoent") != std::string::npos || lower.find("no such file or directory") != std::string::npos;
  if (!missing || lower.find("mkdir") == std::string::npos) return false;
  // Only where this program could make it: its parent exists and is writable.
  std::string where = namedPlace(line);
  if (where.starts_with("~/")) where = home.native() + where.substr(1);
  if (!where.starts_with('/')) return false;
  return ::access(parentOf(where).c_str(), W_OK) == 0;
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
    if ((speaksOfRefusal(line) && refusedByTheLimit(line, home)) || speaksOfHiddenRefusal(line, home)) {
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

std::vector<std::string> refusedSecretPlaces(const std::string& output, const std::filesystem::path& home,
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
    if (where.starts_with("~/")) where = homeText + where.substr(1);
    if (!where.starts_with('/')) continue;
    where = std::filesystem::path(where).lexically_normal().native();
    if (where.size() > 1 && where.ends_with('/')) where.pop_back();
    if (!CredentialPlaces::groupOfFile(where, workspace)) continue;
    if (where.starts_with(homeText + "/")) where = "~" + where.substr(homeText.size());
    if (std::find(places.begin(), places.end(), where) == places.end()) places.push_back(where);
  }
  return places;
}


std::optional<std::string> ownProcessesLine(ExecutionLimit limit, std::string_view command) {
  const KernelSupport& kernel = kernelSupport();
  if (limit == ExecutionLimit::none || containmentSwitchedOff() || !kernel.pidNamespaces || !kernel.procOfItsOwn) {
    return std::nullopt;
  }
  // A word in command position: at the start, or after an operator, a pipe or an opening.
  static constexpr std::string_view kListers[] = {"ps", "pgrep", "pidof", "pstree", "top", "pkill", "killall"};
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
    std::string_view word = command.substr(at, end - at);
    if (const size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
    if (atCommand && std::find(std::begin(kListers), std::end(kListers), word) != std::end(kListers)) {
      return "The command ran in a process namespace of its own: its process listing shows only the command's "
             "own processes, not the user's other programs nor what an earlier step started.";
    }
    atCommand = false;
    at = end;
  }
  return std::nullopt;
}

}  // namespace velta
