#include "platform/environment.h"

#include <cstdlib>

#include "platform/taken_environment.h"

namespace velta {

EnvironmentLookup processEnvironmentLookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    if (auto taken = takenEnvironmentVariable(name)) return taken;
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

EnvironmentLookup fixedEnvironment(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace velta
