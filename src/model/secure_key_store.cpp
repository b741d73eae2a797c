#include "model/secure_key_store.h"

#include <cerrno>

#include "model/json_coding.h"
#include "model/persistence.h"
#include "model/platform_wording.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/machine_id.h"

namespace velta {

namespace {

constexpr size_t kSaltSize = 32;
// Far above any vault of real keys; a larger file is not read.
constexpr size_t kVaultCap = size_t(1) << 20;
// Salt, nonce and tag: a file this short cannot hold even one byte of plaintext.
constexpr size_t kMinimumVaultSize = kSaltSize + crypto::kAESGCMNonceSize + 1 + crypto::kAESGCMTagSize;

// Keeps a secret's bytes from outliving its use.
struct Erased {
  std::string bytes;
  ~Erased() { crypto::secureErase(bytes); }
};

// The file's bytes, or nullopt when there is no file. Any other read failure is thrown: a vault
// that exists must never pass for an empty one.
std::optional<std::string> readVault(const std::filesystem::path& path) {
  try {
    return readWholeFile(path, kVaultCap, FinalLink::refuse);
  } catch (const FileError& e) {
    if (e.errorNumber() == ENOENT || e.errorNumber() == ENOTDIR) return std::nullopt;
    throw;
  }
}

std::string randomBytes(size_t count) {
  try {
    return crypto::secureRandomBytes(count);
  } catch (const crypto::CryptoError&) {
    throw VaultError::corrupted();
  }
}

SecureKeyStore::KeyMap decodeKeyMap(const std::string& plaintext) {
  Json json = Json::parse(plaintext, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw VaultError::corrupted();
  SecureKeyStore::KeyMap keys;
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (!it->is_string()) throw VaultError::corrupted();
    keys.emplace(it.key(), it->get<std::string>());
  }
  return keys;
}

}  // namespace

VaultError VaultError::corrupted() {
  return VaultError(Kind::corrupted, "The key vault is damaged or belongs to another machine.");
}

VaultError VaultError::machineIdentityUnavailable() {
  return VaultError(Kind::machineIdentityUnavailable,
                    "Could not read this " + std::string(wording::computer) + "'s machine identity.");
}

MachineEntropy machineEntropyFromFiles(std::vector<std::filesystem::path> idFiles) {
  return [idFiles = std::move(idFiles)] {
    auto id = readMachineID(idFiles);
    if (!id) throw VaultError::machineIdentityUnavailable();
    // "/home/u/" names the same home as "/home/u", and must open the same vault.
    std::string home = homeDirectory().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return *id + home;
  };
}

SecureKeyStore::SecureKeyStore(std::optional<std::filesystem::path> vaultURL, MachineEntropy machineEntropy,
                               const VaultKeyMaterial& material)
    : vaultURL_(vaultURL ? std::move(*vaultURL) : PersistenceService::shared().rootDirectory() / "vault.vl"),
      machineEntropy_(machineEntropy ? std::move(machineEntropy) : machineEntropyFromFiles(defaultMachineIDFiles())),
      material_(material) {}

std::string SecureKeyStore::masterKey(const std::string& salt) const {
  Erased inputKeyMaterial{machineEntropy_()};
  Erased pepper{material_.pepper()};
  inputKeyMaterial.bytes += pepper.bytes;
  try {
    return crypto::hkdfSHA256(inputKeyMaterial.bytes, salt, material_.versionLabel, crypto::kAES256KeySize);
  } catch (const crypto::CryptoError&) {
    throw VaultError::corrupted();
  }
}

SecureKeyStore::KeyMap SecureKeyStore::loadKeys() const {
  auto file = readVault(vaultURL_);
  if (!file) return {};
  if (file->size() < kMinimumVaultSize) throw VaultError::corrupted();
  std::string salt = file->substr(0, kSaltSize);
  Erased key{masterKey(salt)};
  auto plaintext = crypto::aes256GCMOpen(key.bytes, std::string_view(*file).substr(kSaltSize));
  if (!plaintext) throw VaultError::corrupted();
  Erased plain{std::move(*plaintext)};
  return decodeKeyMap(plain.bytes);
}

void SecureKeyStore::saveKeys(const KeyMap& keys) const {
  std::string salt;
  try {
    auto file = readVault(vaultURL_);
    if (file && file->size() >= kSaltSize) salt = file->substr(0, kSaltSize);
  } catch (const FileError&) {
    // Unreadable: a whole-map save replaces it with a new salt.
  }
  if (salt.empty()) salt = randomBytes(kSaltSize);

  Erased key{masterKey(salt)};
  Json json = Json::object();
  for (const auto& [provider, apiKey] : keys) json[provider] = apiKey;
  Erased plain{encodeJSONCompact(json)};
  std::string box;
  try {
    box = crypto::aes256GCMSeal(key.bytes, randomBytes(crypto::kAESGCMNonceSize), plain.bytes);
  } catch (const crypto::CryptoError&) {
    throw VaultError::corrupted();
  }
  // A vault past what loadKeys reads would lose every key at the next start: the old one stays.
  if (salt.size() + box.size() > kVaultCap) {
    throw FileError(vaultURL_.string() + " would take " + std::to_string(salt.size() + box.size()) +
                        " bytes, more than the " + std::to_string(kVaultCap >> 20) + " MB a key vault is read with",
                    vaultURL_, EFBIG);
  }
  createDirectories(vaultURL_.parent_path(), 0700);
  writeFileAtomicallyWithMode(vaultURL_, salt + box, 0600);
}

std::optional<std::string> SecureKeyStore::key(ProviderID provider) const {
  auto keys = loadKeys();
  auto it = keys.find(std::string(providerRawValue(provider)));
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

std::filesystem::path SecureKeyStore::lockURL() const {
  std::filesystem::path lock = vaultURL_;
  lock += ".lock";
  return lock;
}

void SecureKeyStore::change(const std::function<void(KeyMap&)>& edit) const {
  // Held from the load to the save: two imports at once would otherwise each save the map they
  // loaded, and the later save would drop the other's key.
  createDirectories(vaultURL_.parent_path(), 0700);
  FileLock lock = FileLock::exclusive(lockURL());
  KeyMap keys = loadKeys();
  edit(keys);
  saveKeys(keys);
}

void SecureKeyStore::setKey(ProviderID provider, const std::string& apiKey) const {
  change([&](KeyMap& keys) { keys[std::string(providerRawValue(provider))] = apiKey; });
}

void SecureKeyStore::deleteKey(ProviderID provider) const {
  change([&](KeyMap& keys) { keys.erase(std::string(providerRawValue(provider))); });
}

}  // namespace velta
