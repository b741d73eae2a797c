// The key vault store over a temporary vault: statuses and redaction, saving and deleting, a
// damaged vault that must stay as it is, and key tests through a fake client on a worker (and a
// real one against a loopback vendor that echoes the key).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "event_pump.h"
#include "model/provider_error.h"
#include "platform/file_lock.h"
#include "providers/openai/openai_compatible_client.h"
#include "providers/provider_fakes.h"
#include "state/key_vault_store.h"
#include "support/error_lines.h"
#include "support/key_echo_vendor.h"
#include "support/test_support.h"

namespace velta {

void PrintTo(const KeyStatus& status, std::ostream* out) {
  static const char* names[] = {"verified", "failed", "unset", "saved", "testing"};
  *out << names[int(status.kind)];
  if (status.kind == KeyStatus::Kind::verified) *out << " " << status.latency << " s";
  if (status.kind == KeyStatus::Kind::failed) *out << " \"" << status.message << "\"";
}

namespace key_vault_test {
namespace {

using testing::errorLinesOf;
using testing::makeTempFolder;
using testing::pumpUntil;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// Answers the key check with an error for keys starting "bad"; while `held`, waits for release.
struct FakeNetwork {
  std::mutex mutex;
  std::condition_variable_any released;
  bool held = false;
  bool returned = false;
  std::vector<std::string> keysSeen;

  void check(const std::string& key, ProviderID provider, std::stop_token stop) {
    std::unique_lock lock(mutex);
    keysSeen.push_back(key);
    released.wait(lock, stop, [&] { return !held; });
    returned = true;
    if (key.starts_with("bad")) throw ProviderError::invalidAPIKey(provider);
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    released.notify_all();
  }
};

class FakeClient final : public ProviderClient {
 public:
  FakeClient(ProviderID provider, FakeNetwork& network) : provider_(provider), network_(network) {}
  ProviderID providerID() const override { return provider_; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    return ChatStream::start([](std::stop_token, Channel<ChatEvent>&) {});
  }
  Message complete(const ChatRequest&, const std::string& key, std::stop_token stop) const override {
    network_.check(key, provider_, stop);
    return Message(Message::Role::assistant, "OK");
  }
  std::vector<std::string> listModelIDs(const std::string& key, std::stop_token stop) const override {
    network_.check(key, provider_, stop);
    return {};
  }

 private:
  ProviderID provider_;
  FakeNetwork& network_;
};

// Counts the calls posted to the application object, so a test can wait for a worker's post.
class PostCounter final : public QObject {
 public:
  PostCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~PostCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int posts = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) ++posts;
    return false;
  }
};

class KeyVault : public ::testing::Test {
 protected:
  void SetUp() override { vaultPath_ = makeTempFolder("key-vault") / "vault.vl"; }

  SecureKeyStore vault() const {
    return SecureKeyStore(vaultPath_, [] { return std::string("fixed machine for tests"); });
  }
  std::unique_ptr<KeyVaultStore> makeStore() {
    return std::make_unique<KeyVaultStore>(
        vault(), [this](ProviderID p) { return std::make_shared<FakeClient>(p, network_); });
  }
  KeyStatus status(const KeyVaultStore& store, ProviderID p) const { return store.statuses().at(p); }

  fs::path vaultPath_;
  FakeNetwork network_;
};

TEST(KeyVaultRules, Redaction) {
  const std::string bullets = "\u2022\u2022\u2022\u2022";
  const std::pair<std::string, std::string> rows[] = {
      {"sk-ant-0123456789abcd", bullets + "abcd"},
      {"123456789", bullets + "6789"},
      {"12345678", bullets},
      {"abc", bullets},
      {"", bullets},
      {"key-1234\u00e9\u00e9e\u0301\U0001F511", bullets + "\u00e9\u00e9e\u0301\U0001F511"},
  };
  for (const auto& [key, shown] : rows) EXPECT_EQ(redactedKey(key), shown) << key;
}

TEST(KeyVaultRules, RefreshedView) {
  KeyVaultView before;
  before.statuses = {{ProviderID::openai, KeyStatus::verified(0.2)},
                     {ProviderID::anthropic, KeyStatus::failed("nope")},
                     {ProviderID::xai, KeyStatus::testing()},
                     {ProviderID::mistral, KeyStatus::verified(0.1)},
                     {ProviderID::custom, KeyStatus::failed("No key saved")}};
  before.redactedKeys = {{ProviderID::mistral, "old"}};
  SecureKeyStore::KeyMap keys{{"openai", "sk-openai-123456"}, {"anthropic", "sk-ant-123456"},
                              {"xai", "xai-key-123456"},       {"gemini", ""},
                              {"custom", "custom-key-1234"},   {"unknown", "whatever-1234"}};
  KeyVaultView after = refreshedView(keys, before);
  const std::pair<ProviderID, KeyStatus> expected[] = {
      {ProviderID::openai, KeyStatus::verified(0.2)}, {ProviderID::anthropic, KeyStatus::saved()},
      {ProviderID::xai, KeyStatus::saved()},          {ProviderID::mistral, KeyStatus::unset()},
      {ProviderID::gemini, KeyStatus::unset()},       {ProviderID::custom, KeyStatus::failed("No key saved")},
  };
  for (const auto& [p, s] : expected) EXPECT_EQ(after.statuses.at(p), s) << providerRawValue(p);
  EXPECT_EQ(after.statuses.size(), 13u);
  std::vector<ProviderID> redacted;
  for (const auto& [p, text] : after.redactedKeys) redacted.push_back(p);
  EXPECT_EQ(redacted, (std::vector<ProviderID>{ProviderID::openai, ProviderID::anthropic, ProviderID::xai}));
}

TEST_F(KeyVault, NoVaultFile) {
  auto store = makeStore();
  EXPECT_EQ(store->statuses().size(), 12u);
  for (ProviderID p : builtInProviders()) {
    EXPECT_EQ(status(*store, p), KeyStatus::unset()) << providerRawValue(p);
    EXPECT_FALSE(store->hasKey(p));
  }
  EXPECT_TRUE(store->redactedKeys().empty());
  EXPECT_FALSE(store->hasKey(ProviderID::custom));
  EXPECT_FALSE(fs::exists(vaultPath_));
}

TEST_F(KeyVault, SaveAndDelete) {
  auto store = makeStore();
  store->setKey("   \n\t", ProviderID::openai);
  EXPECT_FALSE(fs::exists(vaultPath_)) << "a blank key changes nothing";

  store->setKey("  sk-openai-abcdefgh1234\n", ProviderID::openai);
  EXPECT_EQ(vault().key(ProviderID::openai), "sk-openai-abcdefgh1234");
  EXPECT_EQ(status(*store, ProviderID::openai), KeyStatus::saved());
  EXPECT_EQ(store->redactedKeys().at(ProviderID::openai), "\u2022\u2022\u2022\u20221234");
  EXPECT_TRUE(store->hasKey(ProviderID::openai));
  EXPECT_EQ(store->apiKey(ProviderID::openai), "sk-openai-abcdefgh1234");

  store->deleteKey(ProviderID::openai);
  EXPECT_EQ(status(*store, ProviderID::openai), KeyStatus::unset());
  EXPECT_FALSE(store->hasKey(ProviderID::openai));
  EXPECT_TRUE(vault().loadKeys().empty());
  EXPECT_THROW(store->apiKey(ProviderID::openai), ProviderError);

  vault().saveKeys({{"gemini", ""}});
  store->refresh();
  EXPECT_EQ(status(*store, ProviderID::gemini), KeyStatus::unset()) << "an empty key counts as none";
}

// The command line changes the vault under its lock; a key the app saves meanwhile waits for
// that change and keeps it, rather than writing over it with the map it read before.
TEST_F(KeyVault, SavesWaitForTheLockTheCommandLineHolds) {
  auto store = makeStore();
  fs::path lockPath = vaultPath_;
  lockPath += ".lock";
  std::future<void> saving;
  {
    FileLock held = FileLock::exclusive(lockPath);
    SecureKeyStore::KeyMap keys = vault().loadKeys();
    saving = std::async(std::launch::async, [&] { store->setKey("sk-app-key-0001", ProviderID::openai); });
    // Without the lock the app's save would be done by now and then be written over.
    saving.wait_for(std::chrono::seconds(1));
    keys["anthropic"] = "sk-cli-key-0002";
    vault().saveKeys(keys);
  }
  saving.get();
  EXPECT_EQ(vault().key(ProviderID::openai), "sk-app-key-0001");
  EXPECT_EQ(vault().key(ProviderID::anthropic), "sk-cli-key-0002");
}

TEST_F(KeyVault, DeleteWithoutAVaultMakesAnEmptyOne) {
  auto store = makeStore();
  store->deleteKey(ProviderID::xai);
  EXPECT_TRUE(fs::exists(vaultPath_));
  EXPECT_TRUE(vault().loadKeys().empty());
  EXPECT_EQ(status(*store, ProviderID::xai), KeyStatus::unset());
}

TEST_F(KeyVault, ADamagedVaultStaysAsItIs) {
  const std::string damaged(200, '\x5a');
  writeFile(vaultPath_, damaged);
  auto store = makeStore();
  for (ProviderID p : builtInProviders()) EXPECT_EQ(status(*store, p), KeyStatus::unset());

  store->setKey("sk-ant-0123456789", ProviderID::anthropic);
  EXPECT_EQ(status(*store, ProviderID::anthropic),
            KeyStatus::failed("Could not save key: The key vault is damaged or belongs to another machine."));
  store->deleteKey(ProviderID::anthropic);
  EXPECT_EQ(status(*store, ProviderID::anthropic),
            KeyStatus::failed("Could not delete key: The key vault is damaged or belongs to another machine."));
  EXPECT_EQ(readFile(vaultPath_), damaged);
}

TEST_F(KeyVault, AFailedSaveIsNeverShownAsSaved) {
  auto store = makeStore();
  store->setKey("sk-first-0123456789", ProviderID::deepseek);
  // A folder where the vault's temporary file would go: loading works, saving cannot.
  fs::path folder = vaultPath_.parent_path();
  fs::path moved = folder.string() + "-moved";
  fs::rename(folder, moved);
  writeFile(folder, "not a folder");
  store->setKey("sk-second-0123456789", ProviderID::deepseek);
  EXPECT_EQ(status(*store, ProviderID::deepseek).kind, KeyStatus::Kind::failed);
  EXPECT_TRUE(status(*store, ProviderID::deepseek).message.starts_with("Could not save key: "))
      << status(*store, ProviderID::deepseek).message;
  EXPECT_TRUE(store->saveProblem());
  const std::vector<std::string> lines =
      errorLinesOf([&] { EXPECT_EQ(exitStatusAfterSavingStores({store.get()}, 0), 1); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("deepseek"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("sk-second"), std::string::npos) << "never the key itself";

  // The next change writes the key that could not be saved too.
  fs::remove(folder);
  fs::rename(moved, folder);
  store->setKey("sk-third-0123456789", ProviderID::mistral);
  EXPECT_FALSE(store->saveProblem());
  EXPECT_EQ(vault().key(ProviderID::deepseek), "sk-second-0123456789");
  EXPECT_EQ(status(*store, ProviderID::deepseek), KeyStatus::saved());
  EXPECT_EQ(exitStatusAfterSavingStores({store.get()}, 0), 0);
}

// A vault past the size it is read back with would lose every key at the next start: such a save
// is refused and said, and the vault keeps the keys it had.
TEST_F(KeyVault, AVaultPastWhatIsReadBackIsNeverWritten) {
  auto store = makeStore();
  store->setKey("sk-first-0123456789", ProviderID::deepseek);
  const std::string before = readFile(vaultPath_);
  store->setKey(std::string(size_t(1) << 20, 'k'), ProviderID::mistral);
  EXPECT_EQ(status(*store, ProviderID::mistral).kind, KeyStatus::Kind::failed);
  EXPECT_NE(status(*store, ProviderID::mistral).message.find("a key vault is read with"), std::string::npos)
      << status(*store, ProviderID::mistral).message.substr(0, 300);
  EXPECT_EQ(readFile(vaultPath_), before);
  EXPECT_EQ(vault().key(ProviderID::deepseek), "sk-first-0123456789");
  EXPECT_FALSE(vault().key(ProviderID::mistral));
}

TEST_F(KeyVault, KeyTests) {
  auto store = makeStore();
  ModelCatalog catalog;
  store->setKey("sk-good-0123456789", ProviderID::openai);
  store->setKey("bad-key-0123456789", ProviderID::anthropic);

  store->testKey(ProviderID::openai, catalog);
  EXPECT_EQ(status(*store, ProviderID::openai), KeyStatus::testing());
  ASSERT_TRUE(pumpUntil([&] { return status(*store, ProviderID::openai).kind == KeyStatus::Kind::verified; }));
  EXPECT_GE(status(*store, ProviderID::openai).latency, 0);

  store->testKey(ProviderID::anthropic, catalog);
  ASSERT_TRUE(pumpUntil([&] { return status(*store, ProviderID::anthropic).kind == KeyStatus::Kind::failed; }));
  EXPECT_EQ(status(*store, ProviderID::anthropic).message, ProviderError::invalidAPIKey(ProviderID::anthropic).what());

  // Saving another provider's key keeps the verified one and turns the failed one back to saved.
  store->setKey("sk-xai-0123456789", ProviderID::xai);
  EXPECT_EQ(status(*store, ProviderID::openai).kind, KeyStatus::Kind::verified);
  EXPECT_EQ(status(*store, ProviderID::anthropic), KeyStatus::saved());
  // A new key for the verified provider is saved, not verified.
  store->setKey("sk-good-9876543210", ProviderID::openai);
  EXPECT_EQ(status(*store, ProviderID::openai), KeyStatus::saved());
  EXPECT_EQ(network_.keysSeen, (std::vector<std::string>{"sk-good-0123456789", "bad-key-0123456789"}));
}

// A vendor that quotes the key the test sent, in any spelling and any status: the failed
// status the settings show carries none of it.
TEST_F(KeyVault, AKeyTestShowsNoSpellingOfAKeyTheVendorEchoes) {
  const std::string key = "sk-proj-Kv3wE7rT1yU5iO9pA3sD7/fG1hJ5+kL9zX3cV7bN1mQ5=";
  testing::RecordingSleeper sleeper;  // a refused test's retries pass at once
  StreamingService service{sharedHttpTransport(), sleeper};
  for (const auto& row : testing::runKeyEchoRows()) {
    if (row.status == 200) continue;  // a key test streams nothing
    SCOPED_TRACE(row.name);
    testing::KeyEchoingVendor vendor(row);
    KeyVaultStore store(vault(), [&](ProviderID p) {
      return std::make_shared<OpenAICompatibleClient>(p, vendor.baseURL(), service);
    });
    store.setKey(key, ProviderID::openai);
    store.testKey(ProviderID::openai, ModelCatalog());
    ASSERT_TRUE(pumpUntil([&] { return status(store, ProviderID::openai).kind == KeyStatus::Kind::failed; }));
    const std::string shown = status(store, ProviderID::openai).message;
    EXPECT_NE(shown.find("[redacted]"), std::string::npos) << shown;
    for (const std::string& piece : testing::keySpellings(key)) EXPECT_EQ(shown.find(piece), std::string::npos) << piece;
  }
}

TEST_F(KeyVault, KeyTestWithoutAStoredKey) {
  setenv("MISTRAL_API_KEY", "sk-from-environment-123", 1);
  auto store = makeStore();
  store->testKey(ProviderID::mistral, ModelCatalog());
  unsetenv("MISTRAL_API_KEY");
  EXPECT_EQ(status(*store, ProviderID::mistral), KeyStatus::failed("No key saved"));
  EXPECT_TRUE(network_.keysSeen.empty());
}

TEST_F(KeyVault, PerplexityWithoutAFallbackModel) {
  auto store = makeStore();
  store->setKey("pplx-0123456789", ProviderID::perplexity);
  ModelCatalog catalog;
  std::vector<AIModel> withoutPerplexity;
  for (const auto& m : catalog.builtIn()) {
    if (m.provider != ProviderID::perplexity) withoutPerplexity.push_back(m);
  }
  catalog.setBuiltIn(withoutPerplexity);
  store->testKey(ProviderID::perplexity, catalog);
  ASSERT_TRUE(pumpUntil([&] { return status(*store, ProviderID::perplexity).kind == KeyStatus::Kind::failed; }));
  EXPECT_TRUE(status(*store, ProviderID::perplexity).message.starts_with("No model available for "));
}

TEST_F(KeyVault, AStaleTestDropsItsResult) {
  struct Case {
    const char* name;
    std::function<void(KeyVaultStore&)> meanwhile;
    KeyStatus after;
  };
  const Case cases[] = {
      {"key replaced", [](KeyVaultStore& s) { s.setKey("sk-new-0123456789", ProviderID::kimi); }, KeyStatus::saved()},
      {"key deleted", [](KeyVaultStore& s) { s.deleteKey(ProviderID::kimi); }, KeyStatus::unset()},
  };
  for (const auto& c : cases) {
    SetUp();
    auto store = makeStore();
    store->setKey("sk-old-0123456789", ProviderID::kimi);
    network_.held = true;
    PostCounter posts;
    store->testKey(ProviderID::kimi, ModelCatalog());
    c.meanwhile(*store);
    network_.release();
    ASSERT_TRUE(pumpUntil([&] { return posts.posts >= 1; })) << c.name;
    EXPECT_EQ(status(*store, ProviderID::kimi), c.after) << c.name;
  }
}

TEST_F(KeyVault, DestroyingTheStoreCancelsARunningTest) {
  auto store = makeStore();
  store->setKey("sk-slow-0123456789", ProviderID::cerebras);
  network_.held = true;
  store->testKey(ProviderID::cerebras, ModelCatalog());
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(network_.mutex);
    return !network_.keysSeen.empty();
  }));
  store.reset();  // stops the worker and waits for it; its late post finds no store
  PostCounter posts;
  ASSERT_TRUE(pumpUntil([&] { return posts.posts >= 1; }));
}

}  // namespace
}  // namespace key_vault_test
}  // namespace velta
