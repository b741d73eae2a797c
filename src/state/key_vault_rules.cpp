#include "state/key_vault_rules.h"

#include "platform/text.h"
#include "platform/text_parts.h"

namespace velta {

std::string redactedKey(std::string_view key) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  if (graphemeCount(key) <= 8) return std::string(kBullets);
  return std::string(kBullets) + graphemeSuffix(key, 4);
}

KeyVaultView refreshedView(const SecureKeyStore::KeyMap& keys, KeyVaultView current) {
  for (ProviderID provider : builtInProviders()) {
    auto it = keys.find(std::string(providerRawValue(provider)));
    if (it != keys.end() && !it->second.empty()) {
      current.redactedKeys[provider] = redactedKey(it->second);
      auto status = current.statuses.find(provider);
      if (status == current.statuses.end() || status->second.kind != KeyStatus::Kind::verified) {
        current.statuses[provider] = KeyStatus::saved();
      }
    } else {
      current.redactedKeys.erase(provider);
      current.statuses[provider] = KeyStatus::unset();
    }
  }
  return current;
}

}  // namespace velta
