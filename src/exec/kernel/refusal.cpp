#include "exec/kernel/refusal.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "exec/kernel/containment.h"
#include "exec/kernel/path_text.h"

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

// The command's own words, quoted: never taken for the program's own account of what happened.
std::string quoted(std::string_view line) {
  std::string text(line.substr(0, 200));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (line.size() > 200) text += "…";
  return "“" + text + "”";
}

}  // namespace
std::optional<std::string> refusalLine(ExecutionLimit limit, const std::string& output,
                                       const std::filesystem::path& home) {
  // With nothing held, a refusal is the system's own, whatever it says.
  if (limit == ExecutionLimit::none || containmentSwitchedOff() || kernelSupport().landlockAbi == 0) return std::nullopt;
  const bool readOnly = limit == ExecutionLimit::readOnly;
  const std::string held = readOnly ? "Run read-only (nothing written outside its own temporary folder, no "
                                      "connection, secrets closed)"
                                    : "Run inside the workspace (nothing written outside it and the caches, "
                                      "secrets closed)";
  std::optional<std::string> connection;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (speaksOfRefusal(line) && refusedByTheLimit(line, home)) {
      return held + "; the command reported a refusal: " + quoted(line);
    }
    if (readOnly && !connection && speaksOfFailedConnection(line)) {
      connection = held + "; the command reported a failed connection: " + quoted(line);
    }
  }
  return connection;
}
}  // namespace velta
