#include "model/vault_key_material.h"

namespace velta {

std::string VaultKeyMaterial::pepper() const {
  std::string plain(maskedPepper.size(), '\0');
  for (size_t i = 0; i < maskedPepper.size(); ++i) plain[i] = char(maskedPepper[i] ^ pepperMask);
  return plain;
}

const VaultKeyMaterial& VaultKeyMaterial::standard() {
  // Changing any of these makes every existing vault unreadable.
  static const VaultKeyMaterial material{
      {0x38, 0x86, 0x46, 0x43, 0x3E, 0x40, 0x38, 0x07, 0xA3, 0x38, 0x8F, 0x24, 0x75, 0x12, 0x84,
       0xD9, 0x0C, 0x0C, 0x96, 0x98, 0xF7, 0x06, 0xF5, 0x3D, 0xFC, 0x7E, 0x59, 0xBB, 0x45, 0x1E},
      0xA5,
      "VeltaAgent-vault-v1",
  };
  return material;
}

}  // namespace velta
