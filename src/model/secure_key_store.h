// SecureKeyStore: the provider API keys in one encrypted file, vault.vl, bound to this machine
// and user. The file is a 32-byte salt followed by one AES-256-GCM box (12-byte nonce,
// ciphertext, 16-byte tag) of the compact JSON map from provider raw value to key. The box key
// is HKDF-SHA256 over the machine entropy (machine id + home folder path) and the program's
// key material, with the file's salt; so a copied vault does not open elsewhere.
//
// A stateless value: every call reads or rewrites the whole file; safe from any thread.
// setKey() and deleteKey() hold an exclusive lock on "vault.vl.lock" beside the vault from their
// load to their save, so changes made at once by several threads or processes all land; a bare
// saveKeys() takes no lock and replaces whatever is there. Outcomes:
// - no vault file: loads as the empty map; the first save creates it (folder 0700, file 0600);
// - a file that exists but cannot be read: the read's FileError, never an empty map, so no
//   change is ever saved over it;
// - a file under 61 bytes, or one that does not open or decode: VaultError::corrupted;
// - no machine identity: VaultError::machineIdentityUnavailable (only once a file must open).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/provider_id.h"
#include "model/vault_key_material.h"
#include "platform/file_error.h"

namespace velta {

class VaultError : public std::runtime_error {
 public:
  enum class Kind { corrupted, machineIdentityUnavailable };

  static VaultError corrupted();
  static VaultError machineIdentityUnavailable();
  Kind kind() const { return kind_; }

 private:
  VaultError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// The machine-bound key material; throws when it cannot be had.
using MachineEntropy = std::function<std::string()>;

// The machine id read from `idFiles` followed by the home folder path without trailing slashes; throws
// VaultError::machineIdentityUnavailable when no id can be read.
MachineEntropy machineEntropyFromFiles(std::vector<std::filesystem::path> idFiles);

class SecureKeyStore {
 public:
  using KeyMap = std::map<std::string, std::string>;  // provider raw value -> API key

  // Defaults: vault.vl in the shared persistence root, this machine's identity, the standard
  // key material. Reads and writes nothing.
  explicit SecureKeyStore(std::optional<std::filesystem::path> vaultURL = std::nullopt,
                          MachineEntropy machineEntropy = nullptr,
                          const VaultKeyMaterial& material = VaultKeyMaterial::standard());

  const std::filesystem::path& vaultURL() const { return vaultURL_; }

  KeyMap loadKeys() const;

  // Replaces the whole vault with `keys`, keeping the file's salt when it has one. Throws
  // VaultError or FileError; a failed write leaves the old file in place.
  void saveKeys(const KeyMap& keys) const;

  // The stored key of `provider`, or nullopt. Throws what loadKeys() throws.
  std::optional<std::string> key(ProviderID provider) const;

  // Load, change one entry, save, under the vault's lock (waiting for another holder). A vault
  // that cannot be loaded is left untouched and its error thrown. Deleting from a missing vault
  // creates one holding the empty map.
  void setKey(ProviderID provider, const std::string& key) const;
  void deleteKey(ProviderID provider) const;

 private:
  std::string masterKey(const std::string& salt) const;
  std::filesystem::path lockURL() const;
  // Load, `edit`, save, holding the lock throughout.
  void change(const std::function<void(KeyMap&)>& edit) const;

  std::filesystem::path vaultURL_;
  MachineEntropy machineEntropy_;
  VaultKeyMaterial material_;
};

}  // namespace velta
