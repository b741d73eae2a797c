// The API-key lookup every caller shares, and the import of keys into the vault (--load-vault).
//
// The lookup takes, for a provider, the first variable of its row of apiKeyEnvironmentVariables()
// that is present with a non-empty value (returned unchanged, blanks and all), else the key
// stored in the vault; it never fails: a damaged, foreign or unreadable vault means "no key", and
// the caller reports the missing key in its own words. The vault is read afresh on every call.
//
// Both are synchronous, keep no state, and may be called from any thread. The key text itself
// is never printed.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/environment.h"
#include "model/provider_id.h"
#include "model/secure_key_store.h"

namespace velta::AgentCLI {

std::optional<std::string> resolveAPIKey(ProviderID provider, const EnvironmentLookup& environment,
                                         const SecureKeyStore& vault);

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
// The process environment and the vault in the shared persistence root.
std::optional<std::string> resolveAPIKey(ProviderID provider);

// For each built-in provider (custom is never imported) with a key variable set, stores that
// key in the vault, one load-and-save per provider, so a failure keeps the keys stored before
// it. Prints a title, one line per provider (stored or skipped) and the vault's path on `out`;
// a provider whose key could not be stored gets its FAILED line, with the vault's message, on
// `err`. True when every key found was stored (also when none was found).
bool loadVault(std::ostream& out, std::ostream& err, const EnvironmentLookup& environment,
               const SecureKeyStore& vault);
// The process environment and the shared vault, on standard output and error.
bool loadVault();

}  // namespace velta::AgentCLI
