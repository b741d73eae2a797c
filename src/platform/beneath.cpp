#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace velta {

std::string joinedPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

Reached reachBeneath(int root, const std::string& relative, int flags, std::optional<mode_t> create) {
  Reached out;
  out.folder.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!out.folder.valid()) {
    out.error = errno;
    return out;
  }
  std::string done;
  for (size_t at = 0; at < relative.size();) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    done = joinedPath(done, part);
    const int how = flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(out.folder.get(), part.c_str(), how));
    if (!next.valid() && errno == ENOENT && create) {
      if (::mkdirat(out.folder.get(), part.c_str(), *create) == 0 || errno == EEXIST) {
        next.reset(::openat(out.folder.get(), part.c_str(), how));
      }
    }
    if (!next.valid()) {
      out.error = errno;
      out.failed = done;
      return out;
    }
    out.folder = std::move(next);
  }
  return out;
}

UniqueFd openBeneath(int root, const std::string& relative) {
  Reached reached = reachBeneath(root, relative);
  if (reached.failed.empty() && reached.error == 0) return std::move(reached.folder);
  errno = reached.error;
  return {};
}

std::optional<std::string> underAsideName(const std::string& name, const std::function<int(const std::string&)>& take) {
  std::string aside = name + ".set-aside";
  for (int n = 2; n < 1000; ++n) {
    const int error = take(aside);
    if (error == 0) return aside;
    if (error != EEXIST) {
      errno = error;
      return std::nullopt;
    }
    aside = name + ".set-aside-" + std::to_string(n);
  }
  errno = EEXIST;
  return std::nullopt;
}

void takeExecuteBits(int folder, const std::string& name) {
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat set {};
  if (file.valid() && ::fstat(file.get(), &set) == 0 && S_ISREG(set.st_mode)) ::fchmod(file.get(), set.st_mode & 07666);
}

std::optional<std::string> setAside(int folder, const std::string& name, const std::string& from) {
  const std::string& moved = from.empty() ? name : from;
  auto aside = underAsideName(name, [&](const std::string& aside) {
    if (::renameat2(folder, moved.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that knows no such flag: the name was free a moment ago.
    struct stat info {};
    if (::fstatat(folder, aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folder, moved.c_str(), folder, aside.c_str()) == 0 ? 0 : errno;
  });
  if (aside) takeExecuteBits(folder, *aside);
  return aside;
}

}  // namespace velta
