// EnvironmentLookup: how the program reads environment variables, so tests can hand it a
// fixed set instead of the process's own.
//
// A lookup returns the variable's value when it is present (an empty value counts as present)
// and nullopt when it is absent. Both lookups below are safe from any thread as long as nothing
// changes the process environment meanwhile (the program does so only at start, before any
// other thread exists).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velta {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read afresh on every call, with the variables the program took out
// of it at start (the API keys, see Main::prepareProcess) as they were.
EnvironmentLookup processEnvironmentLookup();

// Exactly the given variables.
EnvironmentLookup fixedEnvironment(std::map<std::string, std::string, std::less<>> variables);

}  // namespace velta
