#include "exec/child_environment.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "model/provider_id.h"

extern char** environ;

namespace velta {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool endsWithStem(std::string_view word) {
  constexpr std::array<std::string_view, 10> stems{"TOKEN",      "SECRET", "PASSWORD",  "PASSWD",    "PASSPHRASE",
                                                   "CREDENTIAL", "APIKEY", "ACCESSKEY", "SECRETKEY", "PRIVATEKEY"};
  if (word.ends_with('S')) word.remove_suffix(1);
  return std::any_of(stems.begin(), stems.end(), [&](std::string_view stem) { return word.ends_with(stem); });
}

}  // namespace

bool isSecretShapedVariable(std::string_view name) {
  const std::string text = upper(name);
  if (text == "SSHPASS" || text == "BW_SESSION" || text.starts_with("OP_SESSION_")) return true;
  std::vector<std::string_view> words;
  std::string_view rest(text);
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('_', at);
    if (end == std::string_view::npos) end = rest.size();
    if (end > at) words.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (endsWithStem(word) || word == "KEY" || word == "KEYS" || word == "PASS" || word == "COOKIE") return true;
    if (word == "PWD" && i > 0) return true;
  }
  return !words.empty() && words.back() == "AUTH";
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& parent,
                                          const std::filesystem::path& cwd, bool approvedByPerson) {
  const auto& keyVariables = allAPIKeyEnvironmentVariables();
  auto dropped = [&](std::string_view name) {
    if (name == "PWD" || name == "VELTA_AGENT") return true;  // replaced below
    // No API keys: one `env` would put them into the model's context, transcript and audit log.
    if (std::find(keyVariables.begin(), keyVariables.end(), name) != keyVariables.end()) return true;
    // Nor any other service's, unless a person let this very command have them.
    return !approvedByPerson && isSecretShapedVariable(name);
  };
  std::vector<std::string> out;
  out.reserve(parent.size() + 2);
  for (const auto& entry : parent) {
    std::string_view name(entry);
    name = name.substr(0, name.find('='));
    if (!dropped(name)) out.push_back(entry);
  }
  out.push_back("PWD=" + cwd.string());
  out.push_back("VELTA_AGENT=1");
  return out;
}

}  // namespace velta
