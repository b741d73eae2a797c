#include "cli/api_keys.h"

#include <iostream>

namespace velta::AgentCLI {

namespace {

struct FoundKey {
  std::string_view variable;
  std::string value;
};

std::optional<FoundKey> keyFromEnvironment(ProviderID provider, const EnvironmentLookup& environment) {
  for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
    auto value = environment(name);
    if (value && !value->empty()) return FoundKey{name, std::move(*value)};
  }
  return std::nullopt;
}

std::string joinedNames(ProviderID provider, std::string_view separator) {
  std::string joined;
  for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

}  // namespace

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

bool loadVault(std::ostream& out, std::ostream& err, const EnvironmentLookup& environment,
               const SecureKeyStore& vault) {
  bool allStored = true;
  out << "Velta Agent — importing API keys from the environment into the vault\n";
  // The status words are padded so that every provider name starts in the twelfth column.
  for (ProviderID provider : builtInProviders()) {
    std::string_view name = providerRawValue(provider);
    auto found = keyFromEnvironment(provider, environment);
    if (!found) {
      out << "  skipped  " << name << " — no " << joinedNames(provider, "/") << " set\n";
      continue;
    }
    try {
      vault.setKey(provider, found->value);
      out << "  stored   " << name << " (from " << found->variable << ")\n";
    } catch (const std::exception& error) {
      allStored = false;
      out << std::flush;  // keeps the lines in order where both streams reach one terminal
      err << "  FAILED   " << name << " — " << error.what() << '\n' << std::flush;
    }
  }
  out << "Vault: " << vault.vaultURL().string() << '\n' << std::flush;
  return allStored;
}

bool loadVault() { return loadVault(std::cout, std::cerr, processEnvironmentLookup(), SecureKeyStore()); }

}  // namespace velta::AgentCLI
