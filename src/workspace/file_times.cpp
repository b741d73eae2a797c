#include "workspace/file_times.h"

#include <algorithm>
#include <stdexcept>

namespace velta {

namespace {

void putNumber(std::string& bytes, size_t value) {
  while (value >= 0x80) {
    bytes += char((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes += char(value);
}

size_t takeNumber(const std::string& bytes, size_t& at) {
  size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= size_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

}  // namespace

FileTimes::FileTimes(const std::map<std::string, Date>& times) {
  times_.reserve(times.size());
  blockStarts_.reserve(times.size() / kBlock + 1);
  const std::string* previous = nullptr;
  for (const auto& [path, date] : times) {
    size_t shared = 0;
    if (times_.size() % kBlock == 0) {
      // The offsets are 32-bit: a baseline of 4 GB of path bytes is not one a workspace holds.
      if (bytes_.size() > UINT32_MAX) throw std::length_error("FileTimes: too many path bytes");
      blockStarts_.push_back(uint32_t(bytes_.size()));
    } else {
      const auto differ = std::mismatch(previous->begin(), previous->end(), path.begin(), path.end());
      shared = size_t(differ.first - previous->begin());
    }
    putNumber(bytes_, shared);
    putNumber(bytes_, path.size() - shared);
    bytes_.append(path, shared);
    times_.push_back(date.time_since_epoch().count());
    previous = &path;
  }
  bytes_.shrink_to_fit();
}

size_t FileTimes::decode(size_t at, std::string& path) const {
  const size_t shared = takeNumber(bytes_, at);
  const size_t length = takeNumber(bytes_, at);
  path.resize(shared);
  path.append(bytes_, at, length);
  return at + length;
}

std::optional<Date> FileTimes::find(std::string_view path) const {
  if (times_.empty()) return std::nullopt;
  // The last block whose first path is not after `path`, by the whole paths that start blocks.
  auto firstPath = [&](size_t block) {
    size_t at = blockStarts_[block];
    takeNumber(bytes_, at);
    const size_t length = takeNumber(bytes_, at);
    return std::string_view(bytes_).substr(at, length);
  };
  size_t low = 0, high = blockStarts_.size();
  while (high - low > 1) {
    const size_t middle = (low + high) / 2;
    (firstPath(middle) <= path ? low : high) = middle;
  }
  std::string entry;
  size_t at = blockStarts_[low];
  const size_t end = std::min(times_.size(), (low + 1) * kBlock);
  for (size_t index = low * kBlock; index < end; ++index) {
    at = decode(at, entry);
    if (entry == path) return Date(Date::duration(times_[index]));
    if (std::string_view(entry) > path) break;
  }
  return std::nullopt;
}

std::map<std::string, Date> FileTimes::toMap() const {
  std::map<std::string, Date> out;
  forEach([&](const std::string& path, Date date) { out.emplace_hint(out.end(), path, date); });
  return out;
}

}  // namespace velta
