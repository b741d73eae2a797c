// The program's own key material for the key vault, in one configuration place: a fixed 30-byte
// value mixed into every vault key and the 19-byte version label used as the derivation's info.
// A vault opens only under the material it was written with, so every build that must open
// another build's vaults keeps the standard values; tests and special builds may pass others.
// An immutable value; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velta {

struct VaultKeyMaterial {
  // The value is kept masked, never in plain form in the program's data; pepper() unmasks it.
  std::array<uint8_t, 30> maskedPepper{};
  uint8_t pepperMask = 0;
  std::string versionLabel;

  // The plain 30 bytes in a fresh buffer, which the caller erases after use.
  std::string pepper() const;

  static const VaultKeyMaterial& standard();
};

}  // namespace velta
