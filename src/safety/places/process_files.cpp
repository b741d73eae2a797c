#include "safety/places/process_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace velta {

namespace {

// Another process's environment, memory and command line.
constexpr auto kSecretFiles = std::to_array<std::string_view>({"environ", "mem", "cmdline"});

bool namesSelf(std::string_view component) { return component == "self" || component == "thread-self"; }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

bool mayNameProcessSecretFile(std::string_view name) {
  // Without a pattern character the name matches only itself.
  if (std::none_of(name.begin(), name.end(), [](char c) {
        return c == '*' || c == '?' || c == '[' || c == '\\' || c == '$' || c == '`' || c == '\0';
      })) {
    return std::find(kSecretFiles.begin(), kSecretFiles.end(), name) != kSecretFiles.end();
  }
  const std::string pattern(name);
  for (std::string_view file : kSecretFiles) {
    if (::fnmatch(pattern.c_str(), std::string(file).c_str(), 0) == 0) return true;
  }
  // A variable may hold any of them.
  return name.find('$') != std::string_view::npos || name.find('`') != std::string_view::npos;
}

bool readsProcessSecrets(std::string_view path, ProcessFileReader reader) {
  auto parts = components(path);
  if (parts.size() < 2 || parts[0] != "proc") return false;
  if (namesSelf(parts[1])) return reader == ProcessFileReader::agent;
  // /proc/<pid>/<file> or /proc/<pid>/task/<tid>/<file>
  bool inProcess = parts.size() == 3 || (parts.size() == 5 && parts[2] == "task");
  if (!inProcess) return false;
  // A name of /proc's own files («/proc/cpuinfo») is no pid; a number, a variable or a pattern may be.
  std::string_view pid = parts[1];
  bool mayBePid = pid.find_first_not_of("0123456789") == std::string_view::npos ||
                  pid.find_first_of("$`*?[") != std::string_view::npos;
  return mayBePid && mayNameProcessSecretFile(parts.back());
}

}  // namespace velta
