#include "cli/api_keys.h"

#include <iostream>

namespace velta::AgentCLI {

namespace {

std::string joinedNames(ProviderID provider, std::string_view separator) {
  std::string joined;
  for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

}  // namespace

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
