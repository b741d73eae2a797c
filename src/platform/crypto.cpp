#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <string.h>

#include <climits>
#include <memory>

#include "platform/shared_library.h"

namespace velta::crypto {

namespace {

constexpr const char* kCryptoLibraryFile = "libcrypto.so.3";

// The OpenSSL functions used here. libcrypto is opened on first use, not linked: most runs
// never open the key vault.
struct OpenSSL {
  decltype(&::ERR_get_error) ERR_get_error;
  decltype(&::ERR_error_string_n) ERR_error_string_n;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::RAND_bytes) RAND_bytes;
  decltype(&::EVP_KDF_fetch) EVP_KDF_fetch;
  decltype(&::EVP_KDF_free) EVP_KDF_free;
  decltype(&::EVP_KDF_CTX_new) EVP_KDF_CTX_new;
  decltype(&::EVP_KDF_CTX_free) EVP_KDF_CTX_free;
  decltype(&::EVP_KDF_derive) EVP_KDF_derive;
  decltype(&::OSSL_PARAM_construct_utf8_string) OSSL_PARAM_construct_utf8_string;
  decltype(&::OSSL_PARAM_construct_octet_string) OSSL_PARAM_construct_octet_string;
  decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end;
  decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl;
  decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
  decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex;
  decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
  decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
};

// Opened on the first call; a failure throws CryptoError, and a later call tries again.
const OpenSSL& openssl() {
  static const OpenSSL table = [] {
    const char* file = kCryptoLibraryFile;
    try {
      void* library = openSharedLibrary(file);
      OpenSSL lib{};
      resolveFunction(library, file, "ERR_get_error", lib.ERR_get_error);
      resolveFunction(library, file, "ERR_error_string_n", lib.ERR_error_string_n);
      resolveFunction(library, file, "ERR_clear_error", lib.ERR_clear_error);
      resolveFunction(library, file, "RAND_bytes", lib.RAND_bytes);
      resolveFunction(library, file, "EVP_KDF_fetch", lib.EVP_KDF_fetch);
      resolveFunction(library, file, "EVP_KDF_free", lib.EVP_KDF_free);
      resolveFunction(library, file, "EVP_KDF_CTX_new", lib.EVP_KDF_CTX_new);
      resolveFunction(library, file, "EVP_KDF_CTX_free", lib.EVP_KDF_CTX_free);
      resolveFunction(library, file, "EVP_KDF_derive", lib.EVP_KDF_derive);
      resolveFunction(library, file, "OSSL_PARAM_construct_utf8_string", lib.OSSL_PARAM_construct_utf8_string);
      resolveFunction(library, file, "OSSL_PARAM_construct_octet_string", lib.OSSL_PARAM_construct_octet_string);
      resolveFunction(library, file, "OSSL_PARAM_construct_end", lib.OSSL_PARAM_construct_end);
      resolveFunction(library, file, "EVP_aes_256_gcm", lib.EVP_aes_256_gcm);
      resolveFunction(library, file, "EVP_CIPHER_CTX_new", lib.EVP_CIPHER_CTX_new);
      resolveFunction(library, file, "EVP_CIPHER_CTX_free", lib.EVP_CIPHER_CTX_free);
      resolveFunction(library, file, "EVP_CIPHER_CTX_ctrl", lib.EVP_CIPHER_CTX_ctrl);
      resolveFunction(library, file, "EVP_EncryptInit_ex", lib.EVP_EncryptInit_ex);
      resolveFunction(library, file, "EVP_EncryptUpdate", lib.EVP_EncryptUpdate);
      resolveFunction(library, file, "EVP_EncryptFinal_ex", lib.EVP_EncryptFinal_ex);
      resolveFunction(library, file, "EVP_DecryptInit_ex", lib.EVP_DecryptInit_ex);
      resolveFunction(library, file, "EVP_DecryptUpdate", lib.EVP_DecryptUpdate);
      resolveFunction(library, file, "EVP_DecryptFinal_ex", lib.EVP_DecryptFinal_ex);
      return lib;
    } catch (const LibraryLoadError& error) {
      throw CryptoError(error.what());
    }
  }();
  return table;
}

// The one place OpenSSL's error queue becomes an exception.
[[noreturn]] void throwCryptoError(const char* operation) {
  const OpenSSL& lib = openssl();
  unsigned long code = lib.ERR_get_error();
  std::string message = operation;
  if (code != 0) {
    char text[256];
    lib.ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  lib.ERR_clear_error();
  throw CryptoError(message);
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { openssl().EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

bool fitsInt(size_t n) { return n <= size_t(INT_MAX); }

}  // namespace

std::string secureRandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  const OpenSSL& lib = openssl();
  if (!fitsInt(count) || lib.RAND_bytes(bytes(out), int(count)) != 1) throwCryptoError("secure random source failed");
  return out;
}

std::string hkdfSHA256(std::string_view inputKeyMaterial, std::string_view salt,
                       std::string_view info, size_t length) {
  const OpenSSL& lib = openssl();
  EVP_KDF* kdf = lib.EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throwCryptoError("HKDF is unavailable");
  EVP_KDF_CTX* ctx = lib.EVP_KDF_CTX_new(kdf);
  lib.EVP_KDF_free(kdf);
  if (ctx == nullptr) throwCryptoError("HKDF context");
  std::unique_ptr<EVP_KDF_CTX, void (*)(EVP_KDF_CTX*)> guard(ctx, lib.EVP_KDF_CTX_free);

  char digest[] = "SHA256";
  // OSSL_PARAM wants non-const pointers; OpenSSL only reads these buffers.
  auto octets = [&lib](const char* key, std::string_view data) {
    return lib.OSSL_PARAM_construct_octet_string(key, const_cast<char*>(data.data()), data.size());
  };
  OSSL_PARAM params[] = {
      lib.OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      lib.OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  if (lib.EVP_KDF_derive(ctx, bytes(out), out.size(), params) != 1) {
    secureErase(out);
    throwCryptoError("HKDF derivation failed");
  }
  return out;
}

std::string aes256GCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  if (key.size() != kAES256KeySize) throw CryptoError("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kAESGCMNonceSize) throw CryptoError("AES-GCM needs a 12-byte nonce");
  if (!fitsInt(plaintext.size())) throw CryptoError("plaintext too large");
  const OpenSSL& lib = openssl();
  CipherContext ctx(lib.EVP_CIPHER_CTX_new());
  if (!ctx) throwCryptoError("cipher context");
  if (lib.EVP_EncryptInit_ex(ctx.get(), lib.EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1) {
    throwCryptoError("AES-GCM setup failed");
  }
  std::string out(nonce);
  out.resize(nonce.size() + plaintext.size() + kAESGCMTagSize);
  unsigned char* cipher = bytes(out) + nonce.size();
  int written = 0;
  if (!plaintext.empty() &&
      lib.EVP_EncryptUpdate(ctx.get(), cipher, &written, bytes(plaintext), int(plaintext.size())) != 1) {
    throwCryptoError("AES-GCM encryption failed");
  }
  int tail = 0;
  if (lib.EVP_EncryptFinal_ex(ctx.get(), cipher + written, &tail) != 1) throwCryptoError("AES-GCM encryption failed");
  if (size_t(written + tail) != plaintext.size()) throw CryptoError("AES-GCM produced an unexpected length");
  if (lib.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kAESGCMTagSize), cipher + plaintext.size()) !=
      1) {
    throwCryptoError("AES-GCM tag failed");
  }
  return out;
}

std::optional<std::string> aes256GCMOpen(std::string_view key, std::string_view combined) {
  if (key.size() != kAES256KeySize) return std::nullopt;
  if (combined.size() < kAESGCMNonceSize + kAESGCMTagSize) return std::nullopt;
  size_t cipherSize = combined.size() - kAESGCMNonceSize - kAESGCMTagSize;
  if (!fitsInt(cipherSize)) return std::nullopt;
  std::string_view nonce = combined.substr(0, kAESGCMNonceSize);
  std::string_view cipher = combined.substr(kAESGCMNonceSize, cipherSize);
  std::string tag(combined.substr(kAESGCMNonceSize + cipherSize));
  const OpenSSL& lib = openssl();

  CipherContext ctx(lib.EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(cipherSize, '\0');
  int written = 0;
  int tail = 0;
  bool opened =
      lib.EVP_DecryptInit_ex(ctx.get(), lib.EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
      (cipher.empty() ||
       lib.EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(cipher), int(cipher.size())) == 1) &&
      lib.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) == 1 &&
      lib.EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &tail) == 1;
  lib.ERR_clear_error();
  if (!opened) {
    secureErase(plain);
    return std::nullopt;
  }
  return plain;
}

void secureErase(std::string& secret) {
  // Not optimised away, unlike a plain store into memory about to be freed.
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace velta::crypto
