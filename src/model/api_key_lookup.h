// The API-key lookup every caller shares: for a provider, the first variable of its row of
// apiKeyEnvironmentVariables() that is present with a non-empty value (returned unchanged,
// blanks and all), else the key stored in the vault. The vault is read afresh on every call.
//
// Synchronous, keeps no state, callable from any thread. The key text itself is never printed.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "model/provider_id.h"
#include "model/secure_key_store.h"
#include "platform/environment.h"

namespace velta {

// Never fails: a damaged, foreign or unreadable vault means "no key", and the caller reports the
// missing key in its own words.
std::optional<std::string> resolveAPIKey(ProviderID provider, const EnvironmentLookup& environment,
                                         const SecureKeyStore& vault);
// The process environment and the vault in the shared persistence root.
std::optional<std::string> resolveAPIKey(ProviderID provider);

// A vault file that exists but cannot be opened; what() is "The key vault exists but cannot be
// opened (<path>): <reason>" (ending with a full stop).
class KeyVaultUnopenable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The same lookup for a caller that tells the user why there is no key: a vault that exists but
// cannot be opened throws KeyVaultUnopenable instead of meaning "no key".
std::optional<std::string> lookUpAPIKey(ProviderID provider, const EnvironmentLookup& environment,
                                        const SecureKeyStore& vault);
std::optional<std::string> lookUpAPIKey(ProviderID provider);

// The first of the provider's key variables present with a non-empty value, and that value.
struct FoundKey {
  std::string_view variable;
  std::string value;
};
std::optional<FoundKey> keyFromEnvironment(ProviderID provider, const EnvironmentLookup& environment);

}  // namespace velta
