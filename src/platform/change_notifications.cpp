#include "platform/change_notifications.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

namespace velta {

bool notifiesEveryChange(int fd) {
  struct statfs about {};
  if (::fstatfs(fd, &about) != 0) return false;
  switch (static_cast<unsigned long>(about.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

namespace {

// The table writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Whether a mount at `point` bears on `folder`: it is the folder, below it or on its way.
bool bearsOn(const std::string& point, const std::string& folder) {
  auto within = [](const std::string& inner, const std::string& outer) {
    return outer == "/" || inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  return within(point, folder) || within(folder, point);
}

}  // namespace

std::optional<MountWatch> MountWatch::open(const std::filesystem::path& folder) {
  UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table.valid()) return std::nullopt;
  // A fresh descriptor polls as unchanged until the table next changes.
  MountWatch watch(folder.lexically_normal().native(), std::move(table));
  std::optional<std::set<std::string>> mounts = watch.read();
  if (!mounts) return std::nullopt;
  watch.mounts_ = std::move(*mounts);
  return watch;
}

std::optional<std::set<std::string>> MountWatch::read() const {
  if (::lseek(table_.get(), 0, SEEK_SET) != 0) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t size = ::read(table_.get(), buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) return std::nullopt;
    if (size == 0) break;
    text.append(buffer, static_cast<size_t>(size));
  }
  std::set<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": its id, then the mount point fifth.
    std::string_view fields[5];
    size_t from = 0;
    int count = 0;
    for (; count < 5 && from <= line.size(); ++count) {
      size_t space = line.find(' ', from);
      if (space == std::string_view::npos) space = line.size();
      fields[count] = line.substr(from, space - from);
      from = space + 1;
    }
    if (count < 5 || fields[4].empty()) continue;
    const std::string point = unescaped(fields[4]);
    if (bearsOn(point, folder_)) out.insert(std::string(fields[0]) + " " + point);
  }
  return out;
}

bool MountWatch::changed() {
  pollfd entry{table_.get(), POLLPRI, 0};
  // The poll itself takes the table's change as seen.
  if (::poll(&entry, 1, 0) == 0) return false;
  std::optional<std::set<std::string>> mounts = read();
  if (!mounts) return true;
  if (*mounts == mounts_) return false;
  mounts_ = std::move(*mounts);
  return true;
}

}  // namespace velta
