#include "tools/workspace_path.h"

#include <vector>

#include "platform/folders.h"
#include "safety/places/shell_paths.h"

namespace velta::WorkspacePath {

namespace {

std::string workspaceText(const std::filesystem::path& workspace) {
  return standardize(std::filesystem::absolute(workspace).string());
}

// Whether the workspace, followed through its links, holds the reached path.
bool holds(const std::filesystem::path& workspace, std::string_view reached) {
  std::optional<std::string> root = reachedPath(workspaceText(workspace));
  return root && ShellCommandAnalyzer::isInsideFolder(reached, *root);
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
  // Of the standardised text, which is what the tools open, so the ruling and the action agree.
  std::optional<std::string> reached = reachedPath(resolved.url);
  resolved.reached = reached.value_or(std::string());
  resolved.isInsideWorkspace = reached && holds(workspace, *reached);
  return resolved;
}

std::optional<std::string> reachedPath(const std::filesystem::path& location) {
  // A text holding a NUL names nothing the system can reach: it is its own place.
  if (location.native().find('\0') != std::string::npos) return standardize(location.native());
  return ShellCommandAnalyzer::realLocation(location.native());
}

bool isInside(const std::filesystem::path& location, const std::filesystem::path& workspace) {
  std::optional<std::string> candidate = reachedPath(location);
  return candidate && holds(workspace, *candidate);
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
