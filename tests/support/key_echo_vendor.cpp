#include "support/key_echo_vendor.h"

#include <memory>

namespace velta::testing {
namespace {

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

std::string jsonEscaped(const std::string& key) { return replaced(key, "/", "\\/"); }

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
  };
  return rows;
}

std::vector<std::string> keySpellings(const std::string& key) { return {key, key.substr(0, 12), jsonEscaped(key)}; }

KeyEchoingVendor::KeyEchoingVendor(KeyEchoRow row, std::vector<std::string> leadingTurns) {
  // The server answers one request at a time, but may call a copy of the gate: how many turns
  // went out is kept outside it.
  auto answered = std::make_shared<size_t>(0);
  server_.setGate([row = std::move(row), leadingTurns = std::move(leadingTurns),
                   answered](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
    if (*answered < leadingTurns.size()) return ScriptedResponse::eventStream(leadingTurns[(*answered)++], 64);
    const std::string key = sentKey(request);
    const std::string body = replaced(replaced(row.body, "{K}", key), "{J}", jsonEscaped(key));
    if (row.status == 200) return ScriptedResponse::eventStream(body, 32);
    return ScriptedResponse::whole(row.status, body);
  });
}

}  // namespace velta::testing
