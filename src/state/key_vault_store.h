// KeyVaultStore: the app's view of the encrypted key vault (vault.vl). For each built-in provider
// it publishes the key status and, when a key is stored, its redacted form; it saves and deletes
// keys, and tests a stored key against the provider on a worker thread.
//
// The vault is read when the store is built and on every refresh; it is rewritten only when a
// key is set or deleted and only when it could be read, so a damaged or foreign vault is never
// overwritten. A setKey (deleteKey) that cannot load or save the vault ends `failed` with
// "Could not save key: " ("Could not delete key: ") and the vault's error; the change is kept and
// tried again with every later change and by saveAgain().
//
// Thread rule: a main-thread object. testKey() returns at once; the request runs on a worker
// with the client the factory gives, and its result is posted back to the main thread, where it
// is dropped when the store is gone or the provider's key was set or deleted meanwhile. When
// several tests of one provider overlap, the last to finish decides. Destroying the store
// cancels the running tests and waits for their threads.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "model/provider_client.h"
#include "model/secure_key_store.h"
#include "providers/model_catalog.h"
#include "state/key_vault_rules.h"
#include "state/store_file.h"

namespace velta {

// Makes the client a key test of the provider talks to; called on the main thread.
using KeyTestClientFactory = std::function<std::shared_ptr<const ProviderClient>(ProviderID)>;

class KeyVaultStore final : public QObject, public SavedStore {
  Q_OBJECT

 public:
  // An empty factory means makeProviderClient.
  explicit KeyVaultStore(SecureKeyStore store, KeyTestClientFactory makeClient = {}, QObject* parent = nullptr);
  ~KeyVaultStore() override;

  const KeyStatuses& statuses() const { return view_.statuses; }
  const RedactedKeys& redactedKeys() const { return view_.redactedKeys; }

  // Reloads the vault (an unreadable one reads as empty) and rebuilds both maps.
  void refresh();
  // Whether the last refresh found a non-empty key; reads no file.
  bool hasKey(ProviderID provider) const { return view_.redactedKeys.contains(provider); }
  // Whether a run of the provider would find a key: in one of its environment variables, or in
  // the vault as the last refresh found it. Reads no file, so views may ask it at every change.
  bool keyAvailable(ProviderID provider) const;
  // The provider's key from the vault. Throws ProviderError::missingAPIKey for no or an empty
  // key, and the vault's own error when it cannot be read.
  std::string apiKey(ProviderID provider) const;
  // Stores the key trimmed of white space and line breaks; a blank key changes nothing.
  void setKey(std::string_view key, ProviderID provider);
  void deleteKey(ProviderID provider);

  std::string savedWhat() const override;
  std::optional<std::string> saveProblem() const override { return problem_; }
  bool saveAgain() override;
  // Tests the stored key (never one from the environment): "No key saved" at once without one,
  // else testing, then verified with the seconds it took or failed with the error's text.
  void testKey(ProviderID provider, const ModelCatalog& catalog);

 signals:
  // A set or delete could not be written, or every one is written now (saveProblem()).
  void saveProblemChanged();
  void statusesChanged();
  void redactedKeysChanged();

 private:
  void setStatus(ProviderID provider, KeyStatus status);
  // Records the change (a key, or nullopt to delete) and writes every change not yet written.
  void change(ProviderID provider, std::optional<std::string> key);
  void saveUnsaved();
  void finishTest(uint64_t test, ProviderID provider, uint64_t generation, KeyStatus result);

  SecureKeyStore store_;
  KeyTestClientFactory makeClient_;
  KeyVaultView view_;
  // Bumped by every set or delete of a provider's key, so a test of the old key drops its result.
  std::map<ProviderID, uint64_t> keyGenerations_;
  uint64_t nextTest_ = 0;
  // Sets (a key) and deletes (nullopt) the vault could not take yet; tried again with every change.
  std::map<ProviderID, std::optional<std::string>> unsaved_;
  std::optional<std::string> problem_;
  std::map<uint64_t, std::jthread> tests_;
};

}  // namespace velta
