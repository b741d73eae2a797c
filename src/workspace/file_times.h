// FileTimes: a fixed set of relative paths with their modification times, as a workspace's
// baseline holds them. A large project's baseline has one entry per file (200,000 in a monorepo)
// and never changes after it is made, so it is kept sorted and front-coded: each path stores only
// what differs from the one before it, with a whole path every few entries to start a lookup from,
// and each time as its difference from the one before (files of one checkout share their times).
// A few bytes a file against a map's hundred, and shared between the managers of one folder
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

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::optional<Date> find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path).has_value(); }

  // Every entry, as the map it was made from.
  std::map<std::string, Date> toMap() const;

 private:
  // Reads the entry at byte `at` onto `path` and `time` (the entry before it's, or empty and 0
  // at a block's start); returns the next entry's byte.
  size_t decode(size_t at, std::string& path, int64_t& time) const;

  static constexpr size_t kBlock = 16;  // entries per whole path and whole time
  // Per entry, as varints: shared length, suffix length, the suffix, then the time's difference.
  std::string bytes_;
  std::vector<uint32_t> blockStarts_;  // where every kBlock-th entry starts in bytes_
  size_t size_ = 0;
};

}  // namespace velta
