#include "tools/workspace_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "platform/folders.h"

namespace velta::WorkspacePath {

namespace {

// Something (file, folder, or the target of a link) is at `path`. A text holding a NUL names
// nothing the system can reach.
bool existsAt(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

// The standardised path with its links resolved as far as it exists: the deepest existing
// ancestor through realpath, then the components below it as they stand.
std::string resolvedThroughLinks(const std::string& standardized) {
  std::string current = standardized;
  std::vector<std::string> kept;
  while (!existsAt(current) && current != "/") {
    size_t slash = current.rfind('/');
    kept.push_back(current.substr(slash + 1));
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
  std::string out = realPath(current);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (out.back() != '/') out += '/';
    out += *it;
  }
  return out;
}

std::string workspaceText(const std::filesystem::path& workspace) {
  return standardize(std::filesystem::absolute(workspace).string());
}

}  // namespace

std::string standardize(std::string_view absolutePath) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= absolutePath.size()) {
    size_t end = absolutePath.find('/', start);
    if (end == std::string_view::npos) end = absolutePath.size();
    std::string_view part = absolutePath.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

Resolved resolve(std::string_view text, const std::filesystem::path& workspace) {
  std::string path(text);
  if (path == "~" || path.starts_with("~/")) path = homeDirectory().string() + path.substr(1);
  if (!path.starts_with("/")) path = workspaceText(workspace) + "/" + path;
  Resolved resolved;
  resolved.url = standardize(path);
  resolved.isInsideWorkspace = isInside(resolved.url, workspace);
  return resolved;
}

bool isInside(const std::filesystem::path& location, const std::filesystem::path& workspace) {
  std::string root = resolvedThroughLinks(workspaceText(workspace));
  std::string candidate = resolvedThroughLinks(standardize(location.string()));
  if (candidate == root) return true;
  return candidate.size() > root.size() && candidate.starts_with(root) && candidate[root.size()] == '/';
}

std::string display(const std::filesystem::path& location, const std::filesystem::path& workspace) {
  std::string root = workspaceText(workspace);
  std::string path = location.string();
  if (path == root) return ".";
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return path;
}

}  // namespace velta::WorkspacePath
