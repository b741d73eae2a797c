// FileTimes: a fixed set of relative paths with their modification times, as a workspace's
// baseline holds them. A large project's baseline has one entry per file (200,000 in a monorepo)
// and never changes after it is made, so it is kept sorted and front-coded: each path stores only
// what differs from the one before it, with a whole path every few entries to start a lookup from.
// About a sixth of a map's memory for typical paths, and shared between the managers of one folder
// instead of copied. Immutable; safe to read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace velta {

class FileTimes {
 public:
  FileTimes() = default;
  explicit FileTimes(const std::map<std::string, Date>& times);

  size_t size() const { return times_.size(); }
  bool empty() const { return times_.empty(); }
  std::optional<Date> find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path).has_value(); }

  // Every entry in the order of their paths' bytes.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    std::string path;
    size_t at = 0;
    for (size_t index = 0; index < times_.size(); ++index) {
      at = decode(at, path);
      visit(static_cast<const std::string&>(path), Date(Date::duration(times_[index])));
    }
  }
  std::map<std::string, Date> toMap() const;

 private:
  // Reads the entry at byte `at` onto `path` (the entry before it); returns the next entry's byte.
  size_t decode(size_t at, std::string& path) const;

  static constexpr size_t kBlock = 16;  // entries per whole path
  std::string bytes_;                    // per entry: shared length, suffix length (varints), suffix
  std::vector<uint32_t> blockStarts_;    // where every kBlock-th entry starts in bytes_
  std::vector<int64_t> times_;           // microseconds, by entry
};

}  // namespace velta
