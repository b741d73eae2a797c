// The settings window's screens for the gallery: keys (verified, failed, an environment badge),
// models, agent and the persona editor, drawn over a throwaway persistence root with a fake
// key-test client, so nothing leaves the machine.
#include "gallery/screenshots_settings.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "app/shell/transfer_quit_dialog.h"
#include "model/provider_error.h"
#include "safety/policy/policy_rules_file.h"
#include "state/task_store.h"
#include "views/settings/advanced_settings_tab.h"
#include "views/settings/agent_settings_tab.h"
#include "views/settings/models_settings_tab.h"
#include "views/settings/persona_editor_sheet.h"
#include "views/settings/safety_settings_tab.h"
#include "views/settings/settings_view.h"

namespace velta {
namespace {

// Answers at once; while `refusing`, keys starting "bad" are refused.
class GalleryClient final : public ProviderClient {
 public:
  GalleryClient(ProviderID provider, bool refusing) : provider_(provider), refusing_(refusing) {}
  ProviderID providerID() const override { return provider_; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    return ChatStream::start([](std::stop_token, Channel<ChatEvent>&) {});
  }
  Message complete(const ChatRequest&, const std::string& key, std::stop_token) const override {
    check(key);
    return Message(Message::Role::assistant, "OK");
  }
  std::vector<std::string> listModelIDs(const std::string& key, std::stop_token) const override {
    check(key);
    return {"claude-preview-next", "claude-sonnet-5"};
  }

 private:
  void check(const std::string& key) const {
    if (refusing_ && key.starts_with("bad")) throw ProviderError::invalidAPIKey(provider_);
  }
  ProviderID provider_;
  bool refusing_;
};

bool grab(QWidget& widget, const std::filesystem::path& file) {
  QApplication::processEvents();
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

bool writeSettingsScreens(const std::filesystem::path& folder, bool dark, const std::function<void()>& toDark) {
  QTemporaryDir scratch;
  if (!scratch.isValid()) return false;
  const std::filesystem::path root = std::filesystem::path(scratch.path().toStdString()) / "VeltaAgent";
  PersistenceService persistence(root);
  AppearanceStore appearance(persistence);
  appearance.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
  auto makeClient = [](ProviderID provider) { return std::make_shared<GalleryClient>(provider, true); };
  KeyVaultStore vault(SecureKeyStore(root / "vault.vl", [] { return std::string("gallery machine"); }), makeClient);
  ObservableModelCatalog catalog;
  AgentSettingsStore settings(persistence);
  PersonaStore personas(persistence);

  vault.setKey("sk-gallery-openai-4f2a", ProviderID::openai);
  vault.setKey("bad-gallery-anthropic-91c3", ProviderID::anthropic);
  vault.setKey("gallery-mistral-77d0", ProviderID::mistral);
  vault.testKey(ProviderID::openai, catalog.catalog());
  vault.testKey(ProviderID::anthropic, catalog.catalog());
  QElapsedTimer waited;
  waited.start();
  auto settled = [&] {
    for (ProviderID provider : {ProviderID::openai, ProviderID::anthropic})
      if (vault.statuses().at(provider).kind == KeyStatus::Kind::testing) return false;
    return true;
  };
  while (!settled() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);

  Persona reviewer;
  reviewer.name = "Code reviewer";
  reviewer.symbolName = "person.crop.circle";
  reviewer.systemPrompt = "Review every change like a careful senior engineer; name risks before style.";
  reviewer.modelID = "Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo";
  reviewer.provider = ProviderID::together;
  reviewer.safetyMode = SafetyMode::guarded;
  personas.add(reviewer);
  Persona writer;
  writer.name = "Release notes";
  writer.symbolName = "doc.text";
  writer.systemPrompt = "Write short, plain release notes.";
  if (std::vector<AIModel> capable = catalog.catalog().agentCapableModels(); !capable.empty()) {
    writer.modelID = capable.front().id;
    writer.provider = capable.front().provider;
  }
  personas.add(writer);

  // The live list answers for the Anthropic key the key test refuses, so the models tab shows a count.
  auto listClient = [](ProviderID provider) { return std::make_shared<GalleryClient>(provider, false); };
  SettingsStores stores{appearance, vault, catalog, settings, personas,
                        fixedEnvironment({{"GEMINI_API_KEY", ""}, {"GOOGLE_API_KEY", "set"}, {"XAI_API_KEY", "set"}}),
                        listClient};
  addPolicyRule(persistence, PolicyRuleList::deny, {"bash", "git push --force"});
  addPolicyRule(persistence, PolicyRuleList::allow, {"bash", "brew list"});
  addPolicyRule(persistence, PolicyRuleList::allow, {"osascript", "tell application \"Notes\""});
  stores.persistence = persistence;
  TaskStore tasks(persistence);
  stores.tasks = &tasks;
  RecordingUiServices services;
  stores.services = &services;
  // As on a desktop whose window manager holds Alt+Space and that has no tray.
  stores.quickKeyRefusal = "another program already holds Alt+Space";
  stores.trayAvailable = false;
  SettingsView view(stores);
  view.show();
  const std::string suffix = dark ? "-dark.png" : "-light.png";
  bool ok = true;
  if (toDark) {
    view.tabs()->setCurrentIndex(4);
    QApplication::processEvents();
    appearance.setThemeMode(ThemeMode::dark);
    toDark();
    return grab(view, folder / "switched-settings-appearance-dark.png");
  }
  view.tabs()->setCurrentIndex(0);
  ok &= grab(view, folder / ("settings-providers" + suffix));

  view.modelsTab()->selectProvider(ProviderID::anthropic);
  for (const AIModel& model : catalog.catalog().models(ProviderID::anthropic)) {
    if (!model.agentCapable()) continue;
    settings.setDefaultAgentModel(model);
    break;
  }
  view.modelsTab()->refreshModels();
  waited.restart();
  while (view.modelsTab()->refreshing() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  view.tabs()->setCurrentIndex(1);
  ok &= grab(view, folder / ("settings-models" + suffix));

  view.tabs()->setCurrentIndex(3);
  ok &= grab(view, folder / ("settings-agent" + suffix));

  view.tabs()->setCurrentIndex(2);
  view.safetyTab()->setPatternListsOpen(true);
  QApplication::processEvents();
  if (auto* scroll = view.safetyTab()->findChild<QScrollArea*>()) {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() * 2 / 5);
  }
  ok &= grab(view, folder / ("settings-safety" + suffix));
  view.tabs()->setCurrentIndex(4);
  ok &= grab(view, folder / ("settings-appearance" + suffix));
  view.tabs()->setCurrentIndex(5);
  ok &= grab(view, folder / ("settings-shortcuts" + suffix));
  view.tabs()->setCurrentIndex(6);
  view.advancedTab()->showStatus("Exported 1200 audit entries from 3 tasks.", false);
  ok &= grab(view, folder / ("settings-advanced" + suffix));

  // An export held at its third task until cancelled: the tab's progress row and Quit's question.
  std::vector<AgentTask> twelve(12);
  for (size_t i = 0; i < twelve.size(); ++i) twelve[i].title = "Task " + std::to_string(i + 1);
  tasks.beginExport(twelve, [](const std::vector<AgentTask>& list, const TransferWatch& watch) {
    watch.tell(3, list.size());
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, watch.stop, [] { return false; });
    return ExportResult{"Export cancelled; no file was written.", false, true};
  });
  waited.restart();
  while ((!tasks.transfer() || tasks.transfer()->done != 3) && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ok &= tasks.transfer() && tasks.transfer()->done == 3;
  if (auto* scroll = view.advancedTab()->findChild<QScrollArea*>()) {
    QApplication::processEvents();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  }
  ok &= grab(view, folder / ("settings-advanced-exporting" + suffix));
  {
    TransferQuitDialog question(tasks);
    question.setAttribute(Qt::WA_DeleteOnClose, false);
    question.show();
    ok &= grab(question, folder / ("quit-exporting" + suffix));
  }
  tasks.cancelTransfer();
  waited.restart();
  while (tasks.exportRunning() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ok &= !tasks.exportRunning();

  PersonaEditorSheet* sheet = view.agentTab()->openPersona(personas.personas().back().id);
  if (sheet == nullptr) return false;
  sheet->adjustSize();
  ok &= grab(*sheet, folder / ("persona-editor" + suffix));
  sheet->reject();
  view.close();
  return ok;
}

}  // namespace velta
