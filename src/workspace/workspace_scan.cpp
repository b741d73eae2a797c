#include "workspace/workspace_scan.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/folders.h"

namespace velta {

std::string standardizePath(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text == "~" || text.starts_with("~/")) text = homeDirectory().string() + text.substr(1);
  std::string out = std::filesystem::path(text).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> pathRelativeTo(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::string rootText = standardizePath(root);
  std::string fileText = standardizePath(file);
  std::string prefix = rootText.ends_with('/') ? rootText : rootText + "/";
  if (!fileText.starts_with(prefix) || fileText.size() == prefix.size()) return std::nullopt;
  return fileText.substr(prefix.size());
}

Date wholeSeconds(Date date) { return std::chrono::floor<std::chrono::seconds>(date); }

bool WorkspaceScan::unknown(const std::string& path) const {
  return std::any_of(unread.begin(), unread.end(), [&](const std::string& folder) {
    return folder.empty() || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
  });
}

WorkspaceScan scanWorkspace(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  WorkspaceScan out;
  const std::string rootText = standardizePath(root);
  // Folder by folder, so that one that cannot be read is known as such and the walk goes on.
  std::vector<std::string> folders{""};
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
      if (S_ISDIR(info.st_mode)) folders.push_back(relative);
      if (S_ISREG(info.st_mode)) out.files.emplace(relative, Date(std::chrono::seconds(info.st_mtim.tv_sec)));
    }
    if (ec) {
      out.unread.push_back(folder);
      if (out.error.empty()) out.error = at + ": " + ec.message();
    }
  }
  return out;
}

std::map<std::string, Date> scanMTimes(const std::filesystem::path& root) { return scanWorkspace(root).files; }

}  // namespace velta
