#include "model/api_key_lookup.h"

namespace velta {

std::optional<FoundKey> keyFromEnvironment(ProviderID provider, const EnvironmentLookup& environment) {
  for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
    auto value = environment(name);
    if (value && !value->empty()) return FoundKey{name, std::move(*value)};
  }
  return std::nullopt;
}

std::optional<std::string> lookUpAPIKey(ProviderID provider, const EnvironmentLookup& environment,
                                        const SecureKeyStore& vault) {
  if (auto found = keyFromEnvironment(provider, environment)) return std::move(found->value);
  try {
    return vault.key(provider);  // a missing vault file holds no key, without an error
  } catch (const std::exception& error) {
    std::string reason = error.what();
    if (!reason.ends_with('.')) reason += '.';
    throw KeyVaultUnopenable("The key vault exists but cannot be opened (" + vault.vaultURL().string() +
                             "): " + reason);
  }
}

std::optional<std::string> lookUpAPIKey(ProviderID provider) {
  return lookUpAPIKey(provider, processEnvironmentLookup(), SecureKeyStore());
}

std::optional<std::string> resolveAPIKey(ProviderID provider, const EnvironmentLookup& environment,
                                         const SecureKeyStore& vault) {
  try {
    return lookUpAPIKey(provider, environment, vault);
  } catch (const KeyVaultUnopenable&) {
    return std::nullopt;  // a vault that does not open holds no usable key
  }
}

std::optional<std::string> resolveAPIKey(ProviderID provider) {
  return resolveAPIKey(provider, processEnvironmentLookup(), SecureKeyStore());
}

}  // namespace velta
