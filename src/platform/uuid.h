// A 128-bit identifier. Written as 36-character hyphenated text with upper-case hexadecimal
// digits; read in either case. A plain value, safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velta {

class Uuid {
 public:
  // A fresh random (version 4) identifier.
  Uuid();
  static Uuid random() { return Uuid(); }

  // Reads "8-4-4-4-12" hexadecimal text in either case; anything else is nullopt.
  static std::optional<Uuid> parse(std::string_view text);

  std::string toString() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  struct NoInit {};
  explicit Uuid(NoInit) : bytes_{} {}
  std::array<uint8_t, 16> bytes_;
};

}  // namespace velta

template <>
struct std::hash<velta::Uuid> {
  size_t operator()(const velta::Uuid& id) const noexcept;
};
