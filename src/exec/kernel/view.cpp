#include "exec/kernel/view.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "exec/kernel/landlock.h"
#include "exec/kernel/path_text.h"

namespace velta::kernel {

std::vector<std::pair<std::string, bool>> secretMasks(const std::vector<std::string>& secrets,
                                                      const std::string& workspace) {
  std::vector<std::pair<std::string, bool>> masks;
  auto add = [&](const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    masks.emplace_back(path, S_ISDIR(info.st_mode));
  };
  for (const auto& secret : secrets) {
    if (workspace.empty() || workspace == secret || !isInside(workspace, secret)) {
      add(secret);
      continue;
    }
    for (std::string folder = secret; folder != workspace;) {
      std::string next = workspace.substr(0, workspace.find('/', folder.size() + 1));
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) break;
      while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        std::string child = folder + "/" + std::string(name);
        if (child != next) add(child);
      }
      ::closedir(dir);
      folder = next;
    }
  }
  return masks;
}
int mountView(const MountView& view, int ruleset, uint64_t mountedRights) {
  // Nothing made here may reach the program's own mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  if (view.privateDevices) {
    // Python's multiprocessing, shells and test runners need these; the system's own are shared
    // with every other process of the user. Where one cannot be made, the command goes without.
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0) landlock::grantOn(ruleset, mountedRights, "/dev/shm");
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") == 0 &&
        ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0) {
      landlock::grantOn(ruleset, mountedRights, "/dev/pts");
      landlock::grantOn(ruleset, mountedRights, "/dev/ptmx");
    }
  }
  for (const std::string& place : view.readOnlyMounts) {
    const char* target = place.c_str();
    if (::mount(target, target, nullptr, MS_BIND, nullptr) != 0) return errno;
    if (::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return errno;
  }
  // A secret gone since the launch began needs no mask; any other failure stops the command.
  constexpr unsigned long hidden = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  for (const auto& [place, folder] : view.masks) {
    const char* target = place.c_str();
    const int made = folder ? ::mount("velta-hidden", target, "tmpfs", hidden | MS_RDONLY, "mode=000,size=4k")
                            : ::mount(view.maskFile.c_str(), target, nullptr, MS_BIND, nullptr);
    if (made != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (!folder && ::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | hidden, nullptr) != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace velta::kernel
