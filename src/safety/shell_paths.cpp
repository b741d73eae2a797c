#include "safety/shell_paths.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace velta::ShellCommandAnalyzer {

namespace {

bool isHomeWord(std::string_view word) { return word == "$HOME" || word.starts_with("$HOME/"); }

// The real path of an existing file or folder, or empty.
std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string joined(const std::vector<std::string_view>& parts, bool absolute) {
  std::string out;
  for (auto part : parts) {
    if (absolute || !out.empty()) out += '/';
    out.append(part);
  }
  if (absolute && out.empty()) out.push_back('/');
  return out;
}

}  // namespace

std::string standardizePath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::string resolvedPrefix;  // storage the parts may point into after a symbolic-link lookup
  bool prefixIsReal = false;   // the parts already name a real, link-free folder
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
      prefixIsReal = false;
      continue;
    }
    if (!absolute) {
      parts.push_back(part);
      continue;
    }
    if (!parts.empty() && !prefixIsReal) {
      std::string real = realPath(joined(parts, true));
      if (!real.empty()) {
        resolvedPrefix = std::move(real);
        parts.clear();
        std::string_view rest(resolvedPrefix);
        for (size_t k = 1; k <= rest.size();) {
          size_t next = rest.find('/', k);
          if (next == std::string_view::npos) next = rest.size();
          if (next > k) parts.push_back(rest.substr(k, next - k));
          k = next + 1;
        }
        prefixIsReal = true;
      }
    }
    if (!parts.empty()) parts.pop_back();
  }
  return joined(parts, absolute);
}

std::string resolvePath(std::string_view word, const std::filesystem::path& cwd,
                        std::string_view home) {
  return resolvePathInFolder(word, standardizedFolder(cwd), home);
}

std::string resolvePathInFolder(std::string_view word, std::string_view folder, std::string_view home) {
  std::string_view rest = word;  // what follows the home path, or the whole word
  bool fromHome = true;
  if (word.starts_with("~/")) {
    rest = word.substr(1);
  } else if (word == "~") {
    rest = {};
  } else if (isHomeWord(word)) {
    rest = word.substr(5);
  } else {
    fromHome = false;
  }
  std::string path;
  if (fromHome) path.append(home);
  path.append(rest);
  if (!path.starts_with('/')) {
    std::string absolute;
    absolute.append(folder).append("/").append(path);
    path = std::move(absolute);
  }
  return standardizePath(path);
}

bool isInsideWorkspace(std::string_view path, const std::filesystem::path& workspace) {
  return isInsideFolder(path, standardizedFolder(workspace));
}

bool isInsideFolder(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

bool isUnresolvable(std::string_view word) {
  if (isHomeWord(word)) return false;
  return word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos;
}

std::string standardizedFolder(const std::filesystem::path& folder) {
  if (folder.is_absolute()) return standardizePath(folder.native());
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  return standardizePath((current / folder).native());
}

}  // namespace velta::ShellCommandAnalyzer
