/*
 * Checks key derivation and authenticated encryption against published vectors, and random bytes
 * and Base64 by their properties. A sealed box is one string of 12-byte nonce, ciphertext and
 * 16-byte tag, and opening takes it whole. Wrong sizes make sealing throw, whereas a box that
 * cannot be opened gives nullopt.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"

namespace velta {
namespace crypto_test {
namespace {

// Turns each pair of digits into one byte, so "0b0c" gives 11 and 12. An odd last digit is
// dropped, and writing the bound as i + 1 avoids an underflow on empty input.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string toHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would index outside the table. Byte 0xAF gives
  // digits[10] and digits[15], "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Crypto, HKDFMatchesTheReferenceVector) {
  // RFC 5869, test case 1.
  std::string okm = crypto::hkdfSHA256(fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                       fromHex("000102030405060708090a0b0c"),
                                       fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(toHex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, GCMSealMatchesReferenceVectorsAndLayout) {
  std::string key(32, '\0');
  std::string nonce(12, '\0');
  // The GCM reference cases for a zero 256-bit key: empty and one zero block.
  EXPECT_EQ(toHex(crypto::aes256GCMSeal(key, nonce, "")),
            "000000000000000000000000" "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(toHex(crypto::aes256GCMSeal(key, nonce, std::string(16, '\0'))),
            "000000000000000000000000" "cea7403d4d606b6e074ec5d3baf39d18" "d0d1c8a799996bf0265b98b5d48ab919");
  // 16 bytes would be a valid AES-128 key, but only 32 are accepted here.
  EXPECT_THROW(crypto::aes256GCMSeal(std::string(16, 'k'), nonce, "x"), crypto::CryptoError);
  EXPECT_THROW(crypto::aes256GCMSeal(key, std::string(8, 'n'), "x"), crypto::CryptoError);
}

TEST(Crypto, OpenRejectsTamperingWrongKeyAndShortBoxes) {
  std::string key = crypto::secureRandomBytes(32);
  std::string box = crypto::aes256GCMSeal(key, crypto::secureRandomBytes(12), "{\"openai\":\"sk\"}");
  EXPECT_EQ(crypto::aes256GCMOpen(key, box), "{\"openai\":\"sk\"}");
  for (size_t i = 0; i < box.size(); ++i) {
    std::string tampered = box;
    tampered[i] = char(tampered[i] ^ 0x01);
    EXPECT_EQ(crypto::aes256GCMOpen(key, tampered), std::nullopt) << "byte " << i;
  }
  std::string otherKey = key;
  otherKey[0] = char(otherKey[0] ^ 0x80);
  EXPECT_EQ(crypto::aes256GCMOpen(otherKey, box), std::nullopt);
  // One byte short of the smallest possible box, 12 + 16 = 28.
  EXPECT_EQ(crypto::aes256GCMOpen(key, box.substr(0, 27)), std::nullopt);
  EXPECT_EQ(crypto::aes256GCMOpen(key, ""), std::nullopt);
}

TEST(Crypto, RandomBytesAreFreshEachTime) {
  EXPECT_EQ(crypto::secureRandomBytes(32).size(), 32u);
  EXPECT_NE(crypto::secureRandomBytes(32), crypto::secureRandomBytes(32));
  EXPECT_EQ(crypto::secureRandomBytes(0), "");
}

TEST(Base64, EncodesAndDecodesStrictly) {
  // The explicit length 3 keeps the zero byte, which would otherwise end the string. Its encoding
  // uses both "/" and "+".
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\xFF\x00\xFE", 3), "/wD+"},
  };
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  // Refused are missing or misplaced padding, whitespace, and data after the padding.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "=Zg="}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace crypto_test
}  // namespace velta
