#include "safety/places/far_writes.h"

#include <sys/stat.h>

#include "safety/programs/other_repositories.h"

namespace velta::FarWrites {

namespace {

// The part of a path from its .git folder on: "config", "hooks/…", "" for the folder itself.
bool insideGitFolder(std::string_view path, std::string_view& rest) {
  size_t at = path.rfind("/.git/");
  if (at != std::string_view::npos) {
    rest = path.substr(at + 6);
    return true;
  }
  if (path.ends_with("/.git")) {
    rest = {};
    return true;
  }
  return false;
}

// Whether `path` ends with `part` as whole names ("…/part"); if so, `path` becomes what lies
// before it.
bool endsWithPart(std::string_view& path, std::string_view part) {
  if (path.size() <= part.size() || !path.ends_with(part) || path[path.size() - part.size() - 1] != '/') return false;
  path.remove_suffix(part.size() + 1);
  return true;
}

}  // namespace

bool isControlFile(std::string_view path) {
  // What another version control system reads in its repository folder to decide what to run.
  for (const OtherRepositoryTool& tool : otherRepositoryTools()) {
    for (std::string_view file : tool.files) {
      std::string_view before = path;
      if (endsWithPart(before, file) && endsWithPart(before, tool.folder)) return true;
    }
  }
  std::string_view rest;
  if (!insideGitFolder(path, rest)) return false;
  if (rest.empty() || rest == "info" || rest == "info/attributes" || rest == "config" || rest == "config.worktree" ||
      rest == "hooks" || rest.starts_with("hooks/") || rest == "commondir") {
    return true;
  }
  if (rest.starts_with("modules/") || rest.starts_with("worktrees/")) {
    return rest.ends_with("/config") || rest.ends_with("/config.worktree") ||
           rest.find("/hooks") != std::string_view::npos || rest.ends_with("/info/attributes");
  }
  return false;
}

std::string controlFileReason(std::string_view path) {
  return "Changes the repository's control files (" + std::string(path) +
         ") — a later git command, even a read-only one, may run what they name.";
}

bool hasOtherNames(std::string_view path) {
  struct stat status {};
  return ::lstat(std::string(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1;
}

std::string otherNamesReason(std::string_view path) {
  return "Writes a file with other names (" + std::string(path) +
         " has hard links) — they may lie outside the task workspace.";
}

}  // namespace velta::FarWrites
