#include "exec/kernel/socket_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <dirent.h>

#include <algorithm>
#include <set>

#include "exec/kernel/path_text.h"

namespace velta::kernel {

std::vector<std::string> boundSocketPaths(std::string_view procNetUnix) {
  std::vector<std::string> paths;
  std::set<std::string_view> seen;
  size_t start = 0;
  while (start < procNetUnix.size()) {
    size_t end = procNetUnix.find('\n', start);
    if (end == std::string_view::npos) end = procNetUnix.size();
    std::string_view line = procNetUnix.substr(start, end - start);
    start = end + 1;
    // "Num: RefCount Protocol Flags Type St Inode Path": the path, spaces and all, after seven
    // fields.
    size_t at = 0;
    for (int field = 0; field < 7 && at != std::string_view::npos; ++field) {
      at = line.find_first_not_of(' ', at);
      if (at != std::string_view::npos) at = line.find(' ', at);
    }
    if (at == std::string_view::npos || at + 1 >= line.size()) continue;
    const std::string_view path = line.substr(at + 1);
    if (path.front() != '/' || !seen.insert(path).second) continue;
    paths.emplace_back(path);
  }
  return paths;
}

std::vector<std::string> boundSocketsNow() {
  const int fd = ::open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Every socket of the machine has a line; a desktop has a few thousand.
  constexpr size_t kMostBytes = size_t(64) << 20;
  std::string text;
  char chunk[65536];
  for (ssize_t got; text.size() < kMostBytes && (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, size_t(got));
  }
  ::close(fd);
  return boundSocketPaths(text);
}

namespace {

bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return isInside(path, f); });
}

}  // namespace

void holdSocketPlaces(MountView& view, const SocketPlaces& places) {
  std::vector<std::string> layered, hidden;
  for (const Layer& layer : view.layers) layered.push_back(layer.path);
  for (const auto& [place, folder] : view.masks) {
    if (folder) hidden.push_back(place);
  }
  // A folder the command writes is its own, sockets and all; in a layer the folder below shows
  // through what a mount beneath it hid; the kernel's own file systems are not copied.
  auto fixable = [&](const std::string& folder) {
    return folder != "/" && !insideAny(folder, {"/proc", "/sys", "/dev"}) && !insideAny(folder, places.writes) &&
           !insideAny(folder, layered) && !insideAny(folder, hidden);
  };
  // The places services make sockets in are fixed, with the folders below them as deep as the
  // root says, within their own file system (a mount below is bound back whole): a socket bound
  // later there does not appear, nor does a folder made later.
  std::set<std::string> folders;
  for (const auto& [root, depth] : places.roots) {
    const std::optional<std::string> real = realPath(root);
    struct stat top {};
    if (!real || ::stat(real->c_str(), &top) != 0 || !S_ISDIR(top.st_mode) || !fixable(*real)) continue;
    std::vector<std::string> level{*real};
    for (int below = 0; below <= depth && !level.empty(); ++below) {
      std::vector<std::string> next;
      for (const std::string& folder : level) {
        if (!folders.insert(folder).second || below == depth) continue;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;  // closed to this user, and so to the command
        while (dirent* found = ::readdir(dir)) {
          const std::string_view name(found->d_name);
          if (name == "." || name == ".." || (found->d_type != DT_DIR && found->d_type != DT_UNKNOWN)) continue;
          std::string child = (folder == "/" ? "" : folder) + "/" + std::string(name);
          struct stat info {};
          if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == top.st_dev &&
              fixable(child) && ::access(child.c_str(), R_OK | X_OK) == 0) {
            next.push_back(std::move(child));
          }
        }
        ::closedir(dir);
      }
      level = std::move(next);
    }
  }
  std::set<std::string> masked;
  for (const auto& [place, folder] : view.masks) masked.insert(place);
  for (const std::string& bound : places.bound) {
    const std::optional<std::string> folder = realPath(parentOf(bound));
    if (!folder) continue;
    const std::string socket = (*folder == "/" ? "" : *folder) + bound.substr(bound.rfind('/'));
    struct stat info {};
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || insideAny(socket, places.writes) ||
        insideAny(socket, hidden)) {
      continue;
    }
    if (fixable(*folder)) {
      folders.insert(*folder);
    } else if (masked.insert(socket).second) {
      view.masks.emplace_back(socket, false);
    }
  }
  std::set<std::string> fixedAlready;
  for (const FixedFolder& folder : view.fixed) fixedAlready.insert(folder.path);
  for (const std::string& folder : folders) {
    struct stat info {};
    if (fixedAlready.contains(folder) || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    view.fixed.push_back(fixedFolderOf(folder, info, true));
  }
  // A folder is a prefix of what lies below it, so it sorts before it.
  std::stable_sort(view.fixed.begin(), view.fixed.end(),
                   [](const FixedFolder& a, const FixedFolder& b) { return a.path < b.path; });
}

}  // namespace velta::kernel
