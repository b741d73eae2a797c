// The few cryptographic primitives the key vault needs, over OpenSSL: secure random bytes,
// HKDF-SHA256 and AES-256-GCM sealing in the combined form (nonce, ciphertext, tag).
//
// Byte strings travel as std::string. Every function is stateless and safe from any thread.
// libcrypto is opened by the first call that needs it, not linked. Failures of the library
// itself, or a library that cannot be opened, throw CryptoError; a box that does not open is no
// error but an empty result, so callers can tell "damaged or foreign" from "broken machine".
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velta::crypto {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kAESGCMNonceSize = 12;
inline constexpr size_t kAESGCMTagSize = 16;
inline constexpr size_t kAES256KeySize = 32;

// `count` bytes from the system's secure random source. Throws CryptoError when it fails.
std::string secureRandomBytes(size_t count);

// HKDF with SHA-256 (extract then expand) of `length` bytes. Throws CryptoError.
std::string hkdfSHA256(std::string_view inputKeyMaterial, std::string_view salt,
                       std::string_view info, size_t length);

// Seals `plaintext` under a 32-byte key and a 12-byte nonce without additional data; returns
// nonce + ciphertext + 16-byte tag. Throws CryptoError (also for a key or nonce of another size).
std::string aes256GCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext);

// Opens a combined box sealed as above. nullopt when it is too short, the key is wrong or any
// byte was changed.
std::optional<std::string> aes256GCMOpen(std::string_view key, std::string_view combined);

// Overwrites the bytes of a secret before its memory is released.
void secureErase(std::string& secret);

}  // namespace velta::crypto
