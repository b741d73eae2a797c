#include "workspace/workspace_scan.h"

#include <sys/stat.h>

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

std::map<std::string, Date> scanMTimes(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, Date> out;
  std::string rootText = standardizePath(root);
  std::error_code ec;
  fs::recursive_directory_iterator it(rootText, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  std::string prefix = rootText.ends_with('/') ? rootText : rootText + "/";
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name == ".velta" || name == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::string text = standardizePath(path);
    if (!text.starts_with(prefix)) continue;
    out.emplace(text.substr(prefix.size()), Date(std::chrono::seconds(info.st_mtim.tv_sec)));
  }
  return out;
}

}  // namespace velta
