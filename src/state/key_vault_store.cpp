#include "state/key_vault_store.h"

#include <QCoreApplication>
#include <QPointer>

#include "model/api_key_lookup.h"
#include "model/provider_error.h"
#include "platform/text.h"
#include "providers/provider_clients.h"

namespace velta {

KeyVaultStore::KeyVaultStore(SecureKeyStore store, KeyTestClientFactory makeClient, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      makeClient_(makeClient ? std::move(makeClient) : KeyTestClientFactory([](ProviderID provider) { return std::shared_ptr<const ProviderClient>(makeProviderClient(provider)); })) {
  refresh();
}

KeyVaultStore::~KeyVaultStore() {
  for (auto& [id, thread] : tests_) thread.request_stop();
  tests_.clear();  // joins
}

void KeyVaultStore::refresh() {
  SecureKeyStore::KeyMap keys;
  try {
    keys = store_.loadKeys();
  } catch (const std::exception&) {
    // Damaged, foreign or unreadable: shown as holding no keys.
  }
  view_ = refreshedView(keys, std::move(view_));
  emit redactedKeysChanged();
  emit statusesChanged();
}

std::string KeyVaultStore::apiKey(ProviderID provider) const {
  auto key = store_.key(provider);
  if (!key || key->empty()) throw ProviderError::missingAPIKey(provider);
  return *key;
}

void KeyVaultStore::setKey(std::string_view key, ProviderID provider) {
  std::string trimmed = trimWhitespaceAndNewlines(key);
  if (trimmed.empty()) return;
  change(provider, std::move(trimmed));
}

void KeyVaultStore::deleteKey(ProviderID provider) { change(provider, std::nullopt); }

void KeyVaultStore::change(ProviderID provider, std::optional<std::string> key) {
  const bool deleting = !key;
  unsaved_[provider] = std::move(key);
  ++keyGenerations_[provider];
  saveUnsaved();
  refresh();
  if (!unsaved_.contains(provider)) {
    setStatus(provider, deleting ? KeyStatus::unset() : KeyStatus::saved());
  } else {
    setStatus(provider, KeyStatus::failed((deleting ? "Could not delete key: " : "Could not save key: ") +
                                          problem_.value_or("")));
  }
}

void KeyVaultStore::saveUnsaved() {
  const bool failedBefore = problem_.has_value();
  problem_.reset();
  for (auto it = unsaved_.begin(); it != unsaved_.end();) {
    try {
      // Under the vault's lock, as the command line saves: a key it adds meanwhile is kept. A
      // vault that cannot be read is never replaced by one holding this key alone.
      if (it->second) {
        store_.setKey(it->first, *it->second);
      } else {
        store_.deleteKey(it->first);
      }
      it = unsaved_.erase(it);
    } catch (const std::exception& e) {
      problem_ = e.what();
      ++it;
    }
  }
  if (problem_.has_value() != failedBefore) emit saveProblemChanged();
}

std::string KeyVaultStore::savedWhat() const {
  std::string names;
  for (const auto& [provider, key] : unsaved_) {
    names += (names.empty() ? "" : ", ") + std::string(providerRawValue(provider));
  }
  return "API keys of " + names + " (" + store_.vaultURL().string() + ")";
}

bool KeyVaultStore::saveAgain() {
  if (!unsaved_.empty()) saveUnsaved();
  return unsaved_.empty();
}

void KeyVaultStore::testKey(ProviderID provider, const ModelCatalog& catalog) {
  std::string key;
  try {
    key = apiKey(provider);
  } catch (const std::exception&) {
    setStatus(provider, KeyStatus::failed("No key saved"));
    return;
  }
  setStatus(provider, KeyStatus::testing());
  std::shared_ptr<const ProviderClient> client = makeClient_(provider);
  std::optional<AIModel> fallback = catalog.cheapestModel(provider);
  const uint64_t test = nextTest_++;
  const uint64_t generation = keyGenerations_[provider];
  QPointer<KeyVaultStore> self(this);
  tests_.emplace(test, std::jthread([=, key = std::move(key), self = std::move(self)](std::stop_token stop) mutable {
    KeyStatus result;
    try {
      result = KeyStatus::verified(client->testKey(key, fallback, stop));
    } catch (const std::exception& e) {
      // A vendor may echo the key it refused; the row must never show it.
      result = KeyStatus::failed(sanitized(e.what(), key));
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // The store is only looked at on the main thread, through the guard.
    QMetaObject::invokeMethod(
        app,
        [self = std::move(self), test, provider, generation, result = std::move(result)]() mutable {
          if (self) self->finishTest(test, provider, generation, std::move(result));
        },
        Qt::QueuedConnection);
  }));
}

void KeyVaultStore::finishTest(uint64_t test, ProviderID provider, uint64_t generation, KeyStatus result) {
  tests_.erase(test);  // the thread has posted its last act; joining waits only for its return
  if (keyGenerations_[provider] != generation) return;
  setStatus(provider, std::move(result));
}

void KeyVaultStore::setStatus(ProviderID provider, KeyStatus status) {
  view_.statuses[provider] = std::move(status);
  emit statusesChanged();
}

bool KeyVaultStore::keyAvailable(ProviderID provider) const {
  return hasKey(provider) || keyFromEnvironment(provider, processEnvironmentLookup()).has_value();
}

}  // namespace velta
