#include "exec/child_environment.h"

#include <algorithm>
#include <string_view>

#include "model/provider_id.h"

extern char** environ;

namespace velta {

std::vector<std::string> processEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& parent,
                                          const std::filesystem::path& cwd) {
  const auto& keyVariables = allAPIKeyEnvironmentVariables();
  auto dropped = [&](std::string_view name) {
    if (name == "PWD" || name == "VELTA_AGENT") return true;  // replaced below
    // No API keys: one `env` would put them into the model's context, transcript and audit log.
    return std::find(keyVariables.begin(), keyVariables.end(), name) != keyVariables.end();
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
