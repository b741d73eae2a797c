#include "platform/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"

namespace velta {

namespace {

void fillRandom(uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = getrandom(out + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    done += size_t(n);
  }
}

// Identifiers are made per line of live output, so the kernel's bytes are drawn a page at a
// time per thread rather than one call per identifier.
void takeRandom(uint8_t* out, size_t count) {
  thread_local std::array<uint8_t, 4096> pool;
  thread_local size_t used = pool.size();
  if (pool.size() - used < count) {
    fillRandom(pool.data(), pool.size());
    used = 0;
  }
  std::memcpy(out, pool.data() + used, count);
  std::memset(pool.data() + used, 0, count);  // handed-out bytes are not kept
  used += count;
}

}  // namespace

Uuid::Uuid() {
  takeRandom(bytes_.data(), bytes_.size());
  bytes_[6] = uint8_t((bytes_[6] & 0x0F) | 0x40);  // version 4
  bytes_[8] = uint8_t((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id{NoInit{}};
  size_t byte = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes_[byte++] = uint8_t(hi * 16 + lo);
    i += 2;
  }
  return id;
}

std::string Uuid::toString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace velta

size_t std::hash<velta::Uuid>::operator()(const velta::Uuid& id) const noexcept {
  size_t h = 1469598103934665603ULL;
  for (uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ULL;
  return h;
}
