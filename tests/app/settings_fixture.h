// The settings window's tests: every store over a fresh persistence root, a key-test client
// that answers on command, and a snapshot of the root's files to prove nothing was written.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "model/persistence.h"
#include "model/provider_error.h"
#include "platform/text.h"
#include "state/agent_settings_store.h"
#include "state/appearance_store.h"
#include "state/key_vault_store.h"
#include "state/observable_model_catalog.h"
#include "state/persona_store.h"
#include "support/test_support.h"
#include "views/settings/settings_view.h"

namespace velta::testing {

// Key checks wait while `held`; a key starting "bad" is refused with a message that echoes it.
struct HeldNetwork {
  std::mutex mutex;
  std::condition_variable_any released;
  bool held = false;
  std::vector<std::string> keysSeen;

  void check(const std::string& key, std::stop_token stop) {
    std::unique_lock lock(mutex);
    keysSeen.push_back(key);
    released.wait(lock, stop, [&] { return !held; });
    if (key.starts_with("bad")) throw std::runtime_error("The server refused key " + key + ".");
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    released.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return keysSeen;
  }
};

class HeldClient final : public ProviderClient {
 public:
  HeldClient(ProviderID provider, HeldNetwork& network) : provider_(provider), network_(network) {}
  ProviderID providerID() const override { return provider_; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    return ChatStream::start([](std::stop_token, Channel<ChatEvent>&) {});
  }
  Message complete(const ChatRequest&, const std::string& key, std::stop_token stop) const override {
    network_.check(key, stop);
    return Message(Message::Role::assistant, "OK");
  }
  std::vector<std::string> listModelIDs(const std::string& key, std::stop_token stop) const override {
    network_.check(key, stop);
    return {};
  }

 private:
  ProviderID provider_;
  HeldNetwork& network_;
};

using Files = std::map<std::string, std::string>;

inline Files filesUnder(const std::filesystem::path& root) {
  Files files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::end(it);
       it.increment(error)) {
    if (it->is_regular_file()) files[it->path().string()] = readFile(it->path());
  }
  return files;
}

class SettingsFixture : public ::testing::Test {
 protected:
  SettingsFixture()
      : root_(makeTempFolder("settings") / "VeltaAgent"),
        persistence_(root_),
        appearance_(persistence_),
        vault_(SecureKeyStore(root_ / "vault.vl", [] { return std::string("fixed machine for tests"); }),
               [this](ProviderID p) { return std::make_shared<HeldClient>(p, network_); }),
        settings_(persistence_),
        personas_(persistence_) {}

  SettingsStores stores(EnvironmentLookup environment = fixedEnvironment({})) {
    return SettingsStores{appearance_, vault_, catalog_, settings_, personas_, std::move(environment), listClient_};
  }

  // Every label, tooltip and placeholder under `widget`.
  static std::vector<QString> shownTexts(const QWidget& widget) {
    std::vector<QString> texts;
    for (const QWidget* child : widget.findChildren<QWidget*>()) {
      texts.push_back(child->toolTip());
      if (auto* label = qobject_cast<const QLabel*>(child)) texts.push_back(label->text());
      if (auto* field = qobject_cast<const QLineEdit*>(child)) texts.push_back(field->placeholderText());
    }
    return texts;
  }

  std::filesystem::path root_;
  PersistenceService persistence_;
  HeldNetwork network_;
  AppearanceStore appearance_;
  KeyVaultStore vault_;
  ObservableModelCatalog catalog_;
  AgentSettingsStore settings_;
  PersonaStore personas_;
  KeyTestClientFactory listClient_;
};

}  // namespace velta::testing
