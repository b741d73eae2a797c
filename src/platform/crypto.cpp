#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace velta::crypto {

namespace {

// The one place OpenSSL's error queue becomes an exception.
[[noreturn]] void throwCryptoError(const char* operation) {
  unsigned long code = ERR_get_error();
  std::string message = operation;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw CryptoError(message);
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

bool fitsInt(size_t n) { return n <= size_t(INT_MAX); }

}  // namespace

std::string secureRandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  if (!fitsInt(count) || RAND_bytes(bytes(out), int(count)) != 1) throwCryptoError("secure random source failed");
  return out;
}

std::string hkdfSHA256(std::string_view inputKeyMaterial, std::string_view salt,
                       std::string_view info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throwCryptoError("HKDF is unavailable");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) throwCryptoError("HKDF context");
  std::unique_ptr<EVP_KDF_CTX, void (*)(EVP_KDF_CTX*)> guard(ctx, EVP_KDF_CTX_free);

  char digest[] = "SHA256";
  // OSSL_PARAM wants non-const pointers; OpenSSL only reads these buffers.
  auto octets = [](const char* key, std::string_view data) {
    return OSSL_PARAM_construct_octet_string(key, const_cast<char*>(data.data()), data.size());
  };
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx, bytes(out), out.size(), params) != 1) {
    secureErase(out);
    throwCryptoError("HKDF derivation failed");
  }
  return out;
}

std::string aes256GCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  if (key.size() != kAES256KeySize) throw CryptoError("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kAESGCMNonceSize) throw CryptoError("AES-GCM needs a 12-byte nonce");
  if (!fitsInt(plaintext.size())) throw CryptoError("plaintext too large");
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throwCryptoError("cipher context");
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1) {
    throwCryptoError("AES-GCM setup failed");
  }
  std::string out(nonce);
  out.resize(nonce.size() + plaintext.size() + kAESGCMTagSize);
  unsigned char* cipher = bytes(out) + nonce.size();
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), cipher, &written, bytes(plaintext), int(plaintext.size())) != 1) {
    throwCryptoError("AES-GCM encryption failed");
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &tail) != 1) throwCryptoError("AES-GCM encryption failed");
  if (size_t(written + tail) != plaintext.size()) throw CryptoError("AES-GCM produced an unexpected length");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kAESGCMTagSize),
                          cipher + plaintext.size()) != 1) {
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

  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(cipherSize, '\0');
  int written = 0;
  int tail = 0;
  bool opened =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
      (cipher.empty() ||
       EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(cipher), int(cipher.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &tail) == 1;
  ERR_clear_error();
  if (!opened) {
    secureErase(plain);
    return std::nullopt;
  }
  return plain;
}

void secureErase(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace velta::crypto
