// The import of keys into the vault (--load-vault), beside the shared API-key lookup it names
// for the command line's callers.
//
// Synchronous, keeps no state, callable from any thread. The key text itself is never printed.
#pragma once

#include <iosfwd>

#include "model/api_key_lookup.h"
#include "model/provider_id.h"
#include "model/secure_key_store.h"

namespace velta::AgentCLI {

using velta::KeyVaultUnopenable;
using velta::lookUpAPIKey;
using velta::resolveAPIKey;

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
