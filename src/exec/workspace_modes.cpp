#include "exec/workspace_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velta {

namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

std::string owner(uid_t uid, gid_t gid) { return std::to_string(uid) + ":" + std::to_string(gid); }

}  // namespace

std::shared_ptr<WorkspaceModes> WorkspaceModes::take(const std::string& workspace) {
  auto modes = std::shared_ptr<WorkspaceModes>(new WorkspaceModes);
  auto hold = [&](int at, const char* name, std::string shown, std::string path) -> int {
    UniqueFd fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return -1;
    const int raw = fd.get();
    modes->held_.push_back({std::move(shown), std::move(path), std::move(fd), info.st_mode, info.st_uid, info.st_gid});
    return raw;
  };
  const int root = hold(AT_FDCWD, workspace.c_str(), "the workspace folder", workspace);
  if (root < 0) return nullptr;
  const int records = hold(root, ".velta", "the workspace's .velta folder", workspace + "/.velta");
  if (records < 0) return modes;
  // The folders in .velta (outputs), listed through a descriptor of its own.
  UniqueFd listing(::openat(records, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing.valid() ? ::fdopendir(listing.release()) : nullptr;
  if (dir == nullptr) return modes;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && entry->d_type == DT_DIR) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    hold(records, name.c_str(), "the workspace's .velta/" + name + " folder", workspace + "/.velta/" + name);
  }
  return modes;
}

WorkspaceModes::Outcome WorkspaceModes::check() {
  Outcome outcome;
  for (const Held& held : held_) {
    struct stat now {};
    if (::fstat(held.fd.get(), &now) != 0) continue;
    const bool modeChanged = (now.st_mode & 07777) != (held.mode & 07777);
    const bool ownerChanged = now.st_uid != held.owner || now.st_gid != held.group;
    if (!modeChanged && !ownerChanged) continue;
    std::string what;
    if (ownerChanged) what = "owner from " + owner(held.owner, held.group) + " to " + owner(now.st_uid, now.st_gid);
    if (modeChanged) {
      what += (what.empty() ? "" : " and its ") + std::string("mode from ") + octal(held.mode) + " to " + octal(now.st_mode);
    }
    // The owner first: a mode set while the owner is another is refused, and a chown clears the
    // set-id bits the mode then puts back.
    int error = 0;
    if (ownerChanged && ::fchownat(held.fd.get(), "", held.owner, held.group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    }
    // An O_PATH descriptor takes no fchmod; its /proc link names the same folder, whatever now
    // stands at its path.
    const std::string same = "/proc/self/fd/" + std::to_string(held.fd.get());
    if (error == 0 && ::chmod(same.c_str(), held.mode & 07777) != 0) error = errno;
    struct stat after {};
    const bool back = error == 0 && ::fstat(held.fd.get(), &after) == 0 &&
                      (after.st_mode & 07777) == (held.mode & 07777) && after.st_uid == held.owner &&
                      after.st_gid == held.group;
    if (back) {
      outcome.lines.push_back("The command changed " + held.shown + "'s " + what +
                              ": put back, as the program keeps its records there.");
    } else {
      outcome.restored = false;
      outcome.lines.push_back("The command changed " + held.shown + "'s " + what + " and it could not be put back (" +
                              std::strerror(error != 0 ? error : EPERM) + "): restore it (chown " +
                              owner(held.owner, held.group) + ", chmod " + octal(held.mode) + " " + held.path +
                              ") before the next step.");
      outcome.unrestored.push_back(outcome.lines.back());
    }
  }
  return outcome;
}

}  // namespace velta
