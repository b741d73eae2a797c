// The key vault as the app shows it: each provider's key status, the redacted form of a stored
// key, and the rebuild of both from the vault's contents. Plain values and pure functions; safe
// from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model/provider_id.h"
#include "model/secure_key_store.h"

namespace velta {

struct KeyStatus {
  enum class Kind { verified, failed, unset, saved, testing };

  Kind kind = Kind::unset;
  double latency = 0;   // seconds; verified only
  std::string message;  // failed only

  static KeyStatus verified(double seconds) { return {Kind::verified, seconds, {}}; }
  static KeyStatus failed(std::string text) { return {Kind::failed, 0, std::move(text)}; }
  static KeyStatus unset() { return {Kind::unset, 0, {}}; }
  static KeyStatus saved() { return {Kind::saved, 0, {}}; }
  static KeyStatus testing() { return {Kind::testing, 0, {}}; }
  friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};

using KeyStatuses = std::map<ProviderID, KeyStatus>;
using RedactedKeys = std::map<ProviderID, std::string>;

// Four bullets (U+2022) and the key's last four characters; a key of eight characters or fewer
// shows the bullets alone, so no short key is ever half shown.
std::string redactedKey(std::string_view key);

struct KeyVaultView {
  KeyStatuses statuses;
  RedactedKeys redactedKeys;
};

// `current` brought in line with the vault's `keys` for every built-in provider: a non-empty key
// is redacted and its status becomes saved unless it is verified; no key (or an empty one) is
// unset and not redacted. Entries of other providers stay as they are.
KeyVaultView refreshedView(const SecureKeyStore::KeyMap& keys, KeyVaultView current);

}  // namespace velta
