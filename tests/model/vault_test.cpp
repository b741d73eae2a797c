// The machine-bound key vault: file layout, binding, damage and the cases that must never
// overwrite a vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "model/persistence.h"
#include "model/secure_key_store.h"
#include "platform/crypto.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace velta {
namespace vault_test {
namespace {

using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

// Gives each test its own folder with two machine identities and a vault path. The "root" folder
// is not made here, so the first save has to create it.
class Vault : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTempFolder("vault");
    // The line break at the end is not part of the identity: the layout test below derives the
    // same key from the 32 characters alone.
    writeFile(folder_ / "machine-id", "0123456789abcdef0123456789abcdef\n");
    writeFile(folder_ / "other-machine-id", "fedcba9876543210fedcba9876543210\n");
    path_ = folder_ / "root" / "vault.vl";
  }

  // Builds a new store on each call, so what a test reads back has come from the file and not from
  // an earlier object's memory.
  SecureKeyStore store(const std::string& idFile = "machine-id") const {
    return SecureKeyStore(path_, machineEntropyFromFiles({folder_ / idFile}));
  }

  // Returns the kind of VaultError that loading raises. Another exception type passes through and
  // fails the test; if nothing is thrown, ADD_FAILURE marks the test failed and the last return
  // only supplies a value.
  VaultError::Kind loadFailure(const SecureKeyStore& s) const {
    try {
      s.loadKeys();
    } catch (const VaultError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "the vault opened";
    return VaultError::Kind::machineIdentityUnavailable;
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

TEST_F(Vault, MissingFileIsEmptyWithoutReadingTheMachineIdentity) {
  int entropyCalls = 0;
  // The identity is passed as a callable, which lets the test count how often it is asked for.
  SecureKeyStore s(path_, [&] {
    ++entropyCalls;
    return std::string("x");
  });
  EXPECT_TRUE(s.loadKeys().empty());
  EXPECT_EQ(s.key(ProviderID::openai), std::nullopt);
  EXPECT_EQ(entropyCalls, 0);
}

TEST_F(Vault, FileLayoutAndKeyDerivation) {
  store().saveKeys({{"openai", "sk-1"}});
  std::string file = readFile(path_);
  // Salt 32, nonce 12, the JSON text and a 16-byte tag. The text here has 17 characters, so the
  // file has 77 bytes.
  ASSERT_EQ(file.size(), 32u + 12u + std::string(R"({"openai":"sk-1"})").size() + 16u);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission and special bits, so only owner read and
  // write may be set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The box opens with the key derived exactly as documented: HKDF-SHA256 over machine id, home
  // path and the program's value, the file's salt, the version label as info.
  const auto& material = VaultKeyMaterial::standard();
  // Both values feed the key derivation, so changing either makes existing vaults unreadable.
  EXPECT_EQ(material.pepper().size(), 30u);
  EXPECT_EQ(material.versionLabel.size(), 19u);
  // The three parts are joined in this order with no separator; another order would give another
  // key.
  std::string ikm = "0123456789abcdef0123456789abcdef" + homeDirectory().string() + material.pepper();
  std::string key = crypto::hkdfSHA256(ikm, file.substr(0, 32), material.versionLabel, 32);
  EXPECT_EQ(crypto::aes256GCMOpen(key, file.substr(32)), R"({"openai":"sk-1"})");

  store().saveKeys({});
  // An empty map is still sealed, as "{}": 32 + 12 + 2 + 16 = 62 bytes.
  EXPECT_EQ(readFile(path_).size(), 62u);
}

TEST_F(Vault, RewriteKeepsTheSaltAndChangesTheNonce) {
  store().saveKeys({{"openai", "a"}});
  std::string first = readFile(path_);
  store().setKey(ProviderID::anthropic, "b");
  std::string second = readFile(path_);
  // The same salt means the same derived key, and GCM loses its protection when a nonce repeats
  // under one key. That is why the 12 bytes after the salt must change on each write.
  EXPECT_EQ(first.substr(0, 32), second.substr(0, 32));
  EXPECT_NE(first.substr(32, 12), second.substr(32, 12));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(store().loadKeys(), (SecureKeyStore::KeyMap{{"openai", "a"}, {"anthropic", "b"}}));
  EXPECT_EQ(store().key(ProviderID::anthropic), "b");
  EXPECT_EQ(store().key(ProviderID::gemini), std::nullopt);

  store().deleteKey(ProviderID::openai);
  EXPECT_EQ(store().loadKeys(), (SecureKeyStore::KeyMap{{"anthropic", "b"}}));
  EXPECT_EQ(readFile(path_).substr(0, 32), first.substr(0, 32));
}

TEST_F(Vault, DoesNotOpenUnderAnotherMachineHomeOrKeyMaterial) {
  store().saveKeys({{"openai", "sk"}});
  EXPECT_EQ(loadFailure(store("other-machine-id")), VaultError::Kind::corrupted);

  const std::string home = homeDirectory().string();
  // The home path is part of the key, so a different HOME must fail. The variable belongs to the
  // whole process and has to be put back before the following checks and tests.
  setenv("HOME", (folder_ / "other-home").c_str(), 1);
  EXPECT_EQ(loadFailure(store()), VaultError::Kind::corrupted);
  setenv("HOME", home.c_str(), 1);

  // Works on a copy, so standard() stays as it is; one flipped bit is enough to yield a different
  // key.
  VaultKeyMaterial other = VaultKeyMaterial::standard();
  other.pepperMask ^= 0x01;
  EXPECT_EQ(loadFailure(SecureKeyStore(path_, machineEntropyFromFiles({folder_ / "machine-id"}), other)),
            VaultError::Kind::corrupted);
  // With everything back in place the vault opens, which shows that the failed attempts left it
  // intact.
  EXPECT_EQ(store().key(ProviderID::openai), "sk");
}

TEST_F(Vault, OpensUnderTheSameHomeWrittenWithTrailingSlashes) {
  store().saveKeys({{"openai", "sk"}});
  const std::string home = homeDirectory().string();
  // The path must be normalized before it enters the key. Both directions are checked: a vault
  // written under the plain path opens here, and one rewritten under the slashes opens after HOME
  // is restored.
  setenv("HOME", (home + "//").c_str(), 1);
  EXPECT_EQ(store().key(ProviderID::openai), "sk");
  store().setKey(ProviderID::anthropic, "sk-a");
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(store().key(ProviderID::anthropic), "sk-a");
}

TEST_F(Vault, DamagedFilesReadAsDamaged) {
  store().saveKeys({{"openai", "sk"}});
  const std::string good = readFile(path_);
  try {
    // The intact file has 32 + 12 + 15 + 16 = 75 bytes, so this cut falls inside the box.
    writeFile(path_, good.substr(0, 60));
    store().loadKeys();
    FAIL();
  } catch (const VaultError& e) {
    EXPECT_STREQ(e.what(), "The key vault is damaged or belongs to another machine.");
  }
  // Covers every byte of the file. A change in the salt yields a different key; one in the nonce,
  // ciphertext or tag fails the authentication.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string tampered = good;
    tampered[i] = char(tampered[i] ^ 0x20);
    writeFile(path_, tampered);
    EXPECT_EQ(loadFailure(store()), VaultError::Kind::corrupted) << "byte " << i;
  }
  writeFile(path_, good.substr(0, 61));  // long enough, but holds no whole box
  EXPECT_EQ(loadFailure(store()), VaultError::Kind::corrupted);

  // A box that opens but holds no map of strings.
  std::string salt = good.substr(0, 32);
  std::string ikm = "0123456789abcdef0123456789abcdef" + homeDirectory().string() +
                    VaultKeyMaterial::standard().pepper();
  std::string key = crypto::hkdfSHA256(ikm, salt, VaultKeyMaterial::standard().versionLabel, 32);
  // These boxes are sealed with the right key, so decryption succeeds and only the check of the
  // contents can refuse them: a number as value, an array, and text that is no JSON.
  for (const char* plaintext : {R"({"openai":1})", R"(["sk"])", "not json"}) {
    writeFile(path_, salt + crypto::aes256GCMSeal(key, std::string(12, 'n'), plaintext));
    EXPECT_EQ(loadFailure(store()), VaultError::Kind::corrupted) << plaintext;
  }
}

TEST_F(Vault, DamagedForeignOrUnreadableVaultIsNeverOverwrittenByAChange) {
  store("other-machine-id").saveKeys({{"openai", "foreign"}});
  const std::string foreign = readFile(path_);
  struct Case {
    const char* name;
    std::string contents;
  };
  // Byte 50 lies in the ciphertext, which starts at 32 + 12 = 44, so the third case keeps its
  // length and salt and fails only on authentication.
  const Case cases[] = {
      {"foreign", foreign},
      {"truncated", foreign.substr(0, 40)},
      {"tampered", foreign.substr(0, 50) + char(foreign[50] ^ 1) + foreign.substr(51)},
  };
  for (const auto& c : cases) {
    writeFile(path_, c.contents);
    // Changing one key needs the old map first. If that cannot be read, writing would wipe out the
    // other keys, so both calls must throw and leave every byte in place.
    EXPECT_THROW(store().setKey(ProviderID::openai, "mine"), VaultError) << c.name;
    EXPECT_THROW(store().deleteKey(ProviderID::openai), VaultError) << c.name;
    EXPECT_EQ(readFile(path_), c.contents) << c.name;
  }

  // A vault that exists but cannot be read is no empty vault either.
  std::filesystem::remove(path_);
  // A folder at the vault's path exists but cannot be read as a file, which must surface as
  // FileError and not pass for a missing vault.
  std::filesystem::create_directories(path_ / "inside");
  EXPECT_THROW(store().loadKeys(), FileError);
  EXPECT_THROW(store().setKey(ProviderID::openai, "mine"), FileError);
  EXPECT_THROW(store().deleteKey(ProviderID::openai), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(path_ / "inside"));
}

TEST_F(Vault, WholeMapSaveReplacesDamagedFilesKeepingUsableSalt) {
  store("other-machine-id").saveKeys({{"openai", "foreign"}});
  std::string foreignSalt = readFile(path_).substr(0, 32);
  // Saving a whole map needs nothing from the old contents but the salt, so it works over a vault
  // this machine cannot open.
  store().saveKeys({{"openai", "mine"}});
  EXPECT_EQ(readFile(path_).substr(0, 32), foreignSalt);
  EXPECT_EQ(store().key(ProviderID::openai), "mine");

  writeFile(path_, std::string(40, 's'));  // 32 to 60 bytes: its salt is kept
  store().saveKeys({});
  EXPECT_EQ(readFile(path_).substr(0, 32), std::string(32, 's'));

  writeFile(path_, std::string(20, 's'));  // shorter: a fresh salt
  store().saveKeys({});
  EXPECT_NE(readFile(path_).substr(0, 32), std::string(32, 's').substr(0, 32));
  EXPECT_TRUE(store().loadKeys().empty());
}

TEST_F(Vault, DeletingFromAMissingVaultCreatesAnEmptyOne) {
  // There is nothing to delete, yet the empty map is still written out, giving the 62 bytes of a
  // sealed "{}".
  store().deleteKey(ProviderID::openai);
  EXPECT_EQ(readFile(path_).size(), 62u);
  EXPECT_TRUE(store().loadKeys().empty());
}

TEST_F(Vault, UnreadableMachineIdentity) {
  // Building the store with missing identity files raises nothing; the failure appears only once a
  // key is needed.
  SecureKeyStore noIdentity(path_, machineEntropyFromFiles({folder_ / "missing", folder_ / "also-missing"}));
  EXPECT_TRUE(noIdentity.loadKeys().empty());  // no file: answered before the identity is read
  try {
    noIdentity.saveKeys({{"openai", "sk"}});
    FAIL();
  } catch (const VaultError& e) {
    EXPECT_EQ(e.kind(), VaultError::Kind::machineIdentityUnavailable);
    EXPECT_STREQ(e.what(), "Could not read this computer's machine identity.");
  }
  // The identity is needed before anything is written, so a failed save leaves no partial vault
  // behind.
  EXPECT_FALSE(std::filesystem::exists(path_));

  store().saveKeys({{"openai", "sk"}});
  EXPECT_EQ(loadFailure(noIdentity), VaultError::Kind::machineIdentityUnavailable);
  writeFile(path_, "short");
  EXPECT_EQ(loadFailure(noIdentity), VaultError::Kind::corrupted);  // length is checked first
}

TEST_F(Vault, DefaultsToTheSharedPersistenceRoot) {
  // Compares paths only; the test neither loads nor saves through this store.
  EXPECT_EQ(SecureKeyStore().vaultURL(), PersistenceService::shared().rootDirectory() / "vault.vl");
}

}  // namespace
}  // namespace vault_test
}  // namespace velta
