/*
 * Walks a workspace depth first and collects its regular files, keyed by their path relative to
 * the root, with modification times cut to whole seconds. Folders that fail to list go into
 * `unread`, so that unknown() can tell a file nobody could look at from one that is gone. When a
 * watch is passed, a folder is registered with it before being listed, so a change made during the
 * walk is not lost between the two. The path helpers work on text alone and resolve no links.
 */
#include "workspace/workspace_scan.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/folders.h"
#include "workspace/workspace_watch.h"

namespace velta {

std::string standardizePath(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text == "~" || text.starts_with("~/")) text = homeDirectory().string() + text.substr(1);
  // "/a/b/../c/" becomes "/a/c/" here and "/a/c" after the loop, which leaves a lone "/" as it is.
  std::string out = std::filesystem::path(text).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> pathRelativeTo(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::string rootText = standardizePath(root);
  std::string fileText = standardizePath(file);
  // The closing slash keeps "/work2/a" from counting as inside "/work"; the root "/" already has
  // one.
  std::string prefix = rootText.ends_with('/') ? rootText : rootText + "/";
  if (!fileText.starts_with(prefix) || fileText.size() == prefix.size()) return std::nullopt;
  return fileText.substr(prefix.size());
}

FileIdentity identityOf(const std::filesystem::path& path, bool follow) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return {};
  return {info.st_dev, info.st_ino, int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, info.st_size};
}

// Floor matches the scan, which drops the nanoseconds, so times from both can be compared.
Date wholeSeconds(Date date) { return std::chrono::floor<std::chrono::seconds>(date); }

bool WorkspaceScan::unknown(const std::string& path) const {
  return std::any_of(unread.begin(), unread.end(), [&](const std::string& folder) {
    // An empty entry is the root itself and covers every path; "src" covers "src/a.c" but neither
    // "src2/a.c" nor "src".
    return folder.empty() || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
  });
}

bool leftOutOfScans(const std::string& path) {
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    // Whole names are compared: "a/.git/config" is left out, ".gitignore" is not.
    const std::string_view name(path.data() + at, slash - at);
    if (name == ".velta" || name == ".git") return true;
    at = slash + 1;
  }
  return false;
}

WorkspaceScan scanWorkspace(const std::filesystem::path& root, const std::string& below, WorkspaceWatch* watch) {
  namespace fs = std::filesystem;
  WorkspaceScan out;
  const std::string rootText = standardizePath(root);
  if (watch) {
    struct stat info {};
    const std::string at = below.empty() ? rootText : rootText + "/" + below;
    // The workspace may be reached through a link; a folder below it never is.
    if ((below.empty() ? ::stat(at.c_str(), &info) : ::lstat(at.c_str(), &info)) == 0 &&
        !watch->addFolder(below, info.st_dev, info.st_ino)) {
      out.watchRefused = true;
    }
  }
  // Folder by folder, so that one that cannot be read is known as such and the walk goes on.
  std::vector<std::string> folders{below};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    const std::string at = folder.empty() ? rootText : rootText + "/" + folder;
    std::error_code ec;
    fs::directory_iterator it(at, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name == ".velta" || name == ".git") continue;
      const std::string relative = folder.empty() ? name : folder + "/" + name;
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) continue;
      // lstat reports a link as neither folder nor regular file, so links are not followed and
      // cannot lead the walk in circles.
      if (S_ISDIR(info.st_mode)) {
        if (watch && !watch->addFolder(relative, info.st_dev, info.st_ino)) out.watchRefused = true;
        folders.push_back(relative);
      }
      if (S_ISREG(info.st_mode)) {
        out.files.emplace(relative, Date(std::chrono::seconds(info.st_mtim.tv_sec)));
        if (watch && info.st_nlink > 1) watch->addLinkedFile(relative, info.st_dev, info.st_ino);
      }
    }
    if (ec) {
      // Files listed before the failure stay in the result; only the first error's text is kept.
      out.unread.push_back(folder);
      if (out.error.empty()) out.error = at + ": " + ec.message();
    }
  }
  return out;
}

std::map<std::string, Date> scanMTimes(const std::filesystem::path& root) { return scanWorkspace(root).files; }

}  // namespace velta
