#include "support/key_echo_vendor.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>

namespace velta::testing {
namespace {

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

std::string jsonEscaped(const std::string& key) { return replaced(key, "/", "\\/"); }

std::string percentEncodedLower(const std::string& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::string base64(const std::string& bytes, bool urlSafe) {
  const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? uint8_t(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string middle(const std::string& text, size_t length) { return text.substr((text.size() - length) / 2, length); }

// The key the request carried, as the vendor would read it from its headers.
std::string sentKey(const RecordedRequest& request) {
  if (auto key = request.header("x-api-key")) return *key;
  std::string bearer = request.header("Authorization").value_or("");
  return bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer;
}

}  // namespace

const std::vector<KeyEchoRow>& runKeyEchoRows() {
  static const std::vector<KeyEchoRow> rows = {
      {"400", 400, R"({"error":{"message":"Incorrect API key provided: Bearer {K}"}})"},
      {"404", 404, R"({"error":{"message":"No such model for key '{K}'"}})"},
      {"500", 500, "upstream failed for Authorization: Bearer {K}"},
      {"in the stream", 200, "data: {\"error\":{\"message\":\"Key {K} is over its quota\"}}\n\n"},
      {"400 percent-encoded", 400, R"({"error":{"message":"GET /v1/models?api_key={P} refused"}})"},
      {"422 escaped and cut short", 422, R"({"detail":"api_key=\"{J}\" invalid; seen as {C}... […{E}]"})"},
      {"503 base64", 503, "Basic {B} was refused; token {U} unknown"},
      {"in the stream, a part", 200, "data: {\"error\":{\"message\":\"key sk-\u2026{M}\u2026 has expired\"}}\n\n"},
  };
  return rows;
}

std::string withKeySpelt(std::string body, const std::string& key) {
  const std::pair<const char*, std::string> spellings[] = {
      {"{K}", key},
      {"{J}", jsonEscaped(key)},
      {"{P}", percentEncodedLower(key)},
      {"{B}", base64(":" + key, false)},
      {"{U}", base64(key, true)},
      {"{C}", key.substr(0, 20)},
      {"{M}", middle(key, 10)},
      {"{E}", key.substr(key.size() - 10)},
  };
  for (const auto& [mark, spelling] : spellings) body = replaced(std::move(body), mark, spelling);
  return body;
}

std::vector<std::string> keySpellings(const std::string& key) {
  return {key,
          jsonEscaped(key),
          percentEncodedLower(key),
          middle(key, 8),
          middle(base64(":" + key, false), 12),
          middle(base64(key, true), 12)};
}

KeyEchoingVendor::KeyEchoingVendor(KeyEchoRow row, std::vector<std::string> leadingTurns) {
  // The server answers one request at a time, but may call a copy of the gate: how many turns
  // went out is kept outside it.
  auto answered = std::make_shared<size_t>(0);
  server_.setGate([row = std::move(row), leadingTurns = std::move(leadingTurns),
                   answered](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
    if (*answered < leadingTurns.size()) return ScriptedResponse::eventStream(leadingTurns[(*answered)++], 64);
    const std::string key = sentKey(request);
    const std::string body = withKeySpelt(row.body, key);
    if (row.status == 200) return ScriptedResponse::eventStream(body, 32);
    return ScriptedResponse::whole(row.status, body);
  });
}

}  // namespace velta::testing
