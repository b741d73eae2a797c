#include "workspace/file_times.h"

#include <algorithm>
#include <stdexcept>

namespace velta {

namespace {

void putNumber(std::string& bytes, uint64_t value) {
  while (value >= 0x80) {
    bytes += char((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes += char(value);
}

uint64_t takeNumber(const std::string& bytes, size_t& at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= uint64_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

uint64_t zigzag(int64_t value) { return (uint64_t(value) << 1) ^ uint64_t(value >> 63); }
int64_t unzigzag(uint64_t value) { return int64_t(value >> 1) ^ -int64_t(value & 1); }

}  // namespace

FileTimes::FileTimes(const std::map<std::string, Date>& times) {
  blockStarts_.reserve(times.size() / kBlock + 1);
  const std::string* previous = nullptr;
  int64_t previousTime = 0;
  for (const auto& [path, date] : times) {
    size_t shared = 0;
    if (size_ % kBlock == 0) {
      previousTime = 0;
      // The offsets are 32-bit: a baseline of 4 GB of path bytes is not one a workspace holds.
      if (bytes_.size() > UINT32_MAX) throw std::length_error("FileTimes: too many path bytes");
      blockStarts_.push_back(uint32_t(bytes_.size()));
    } else {
      const auto differ = std::mismatch(previous->begin(), previous->end(), path.begin(), path.end());
      shared = size_t(differ.first - previous->begin());
    }
    const int64_t time = date.time_since_epoch().count();
    // Wraps like the decoder's sum: any two times, however far apart, come back as they were.
    const int64_t difference = int64_t(uint64_t(time) - uint64_t(previousTime));
    // A whole number of seconds (what a scan gives) is kept as seconds, so the files of one
    // second cost one byte; the lowest bit of the shared length says which.
    const bool seconds = difference % 1'000'000 == 0;
    putNumber(bytes_, (uint64_t(shared) << 1) | (seconds ? 0 : 1));
    putNumber(bytes_, path.size() - shared);
    bytes_.append(path, shared);
    putNumber(bytes_, zigzag(seconds ? difference / 1'000'000 : difference));
    previousTime = time;
    previous = &path;
    ++size_;
  }
  bytes_.shrink_to_fit();
}

size_t FileTimes::decode(size_t at, std::string& path, int64_t& time) const {
  const uint64_t tagged = takeNumber(bytes_, at);
  const size_t length = takeNumber(bytes_, at);
  path.resize(tagged >> 1);
  path.append(bytes_, at, length);
  at += length;
  int64_t difference = unzigzag(takeNumber(bytes_, at));
  if ((tagged & 1) == 0) difference *= 1'000'000;
  time = int64_t(uint64_t(time) + uint64_t(difference));
  return at;
}

std::optional<Date> FileTimes::find(std::string_view path) const {
  if (size_ == 0) return std::nullopt;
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
  int64_t time = 0;
  size_t at = blockStarts_[low];
  const size_t end = std::min(size_, (low + 1) * kBlock);
  for (size_t index = low * kBlock; index < end; ++index) {
    at = decode(at, entry, time);
    if (entry == path) return Date(Date::duration(time));
    if (std::string_view(entry) > path) break;
  }
  return std::nullopt;
}

std::map<std::string, Date> FileTimes::toMap() const {
  std::map<std::string, Date> out;
  std::string path;
  int64_t time = 0;
  size_t at = 0;
  for (size_t index = 0; index < size_; ++index) {
    if (index % kBlock == 0) time = 0;
    at = decode(at, path, time);
    out.emplace_hint(out.end(), path, Date(Date::duration(time)));
  }
  return out;
}

}  // namespace velta
