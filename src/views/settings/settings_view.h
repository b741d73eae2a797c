// SettingsView: the settings window's content, seven tabs at a fixed 760 × 560, drawn with the
// token palette of the user's theme and the accent as highlight. A change of theme or accent
// re-applies the palette and recolours every tab in place: the chosen tab and any key typed
// but not saved stay. Built with the stores the tabs need.
//
// Thread rule: main thread.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "model/persistence.h"
#include "platform/environment.h"
#include "state/agent_settings_store.h"
#include "state/appearance_store.h"
#include "state/key_vault_store.h"
#include "state/observable_model_catalog.h"
#include "state/persona_store.h"
#include "state/task_store.h"
#include "ui/services/ui_services.h"

class QTabWidget;

namespace velta {

class AdvancedSettingsTab;
class MenuBarExtraSetting;
class AgentSettingsTab;
class AppearanceSettingsTab;
class SafetySettingsTab;
class ShortcutsSettingsTab;
class ModelsSettingsTab;
class ProvidersSettingsTab;

struct SettingsStores {
  AppearanceStore& appearance;
  KeyVaultStore& vault;
  ObservableModelCatalog& catalog;
  AgentSettingsStore& settings;
  PersonaStore& personas;
  // Where the providers tab looks for key variables.
  EnvironmentLookup environment = processEnvironmentLookup();
  // The client of a live model list; empty means the provider's own endpoint.
  KeyTestClientFactory makeListClient = {};
  // The Advanced tab's source of tasks; without it its file buttons are off.
  TaskStore* tasks = nullptr;
  // The tray switch the app shell follows; the view's own over the same key when null.
  MenuBarExtraSetting* menuBarExtra = nullptr;
  // Choosers and the file manager; the desktop's when null.
  UiServices* services = nullptr;
  // The root whose rules file and folders the tabs use; the shared root when absent.
  std::optional<PersistenceService> persistence = std::nullopt;
  // Whether the desktop has a tray; without one the tray switch says so and is off.
  bool trayAvailable = true;
  // Why Alt+Space could not be taken for the desktop; none when it was.
  std::optional<std::string> quickKeyRefusal = std::nullopt;
};

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(SettingsStores stores, QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }
  ProvidersSettingsTab* providersTab() const { return providers_; }
  ModelsSettingsTab* modelsTab() const { return models_; }
  AgentSettingsTab* agentTab() const { return agent_; }
  SafetySettingsTab* safetyTab() const { return safety_; }
  AppearanceSettingsTab* appearanceTab() const { return appearanceTab_; }
  ShortcutsSettingsTab* shortcutsTab() const { return shortcuts_; }
  AdvancedSettingsTab* advancedTab() const { return advanced_; }
  // Whether the view draws dark now.
  bool drawsDarkNow() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyAppearance();

  AppearanceStore& appearance_;
  QTabWidget* tabs_ = nullptr;
  ProvidersSettingsTab* providers_ = nullptr;
  ModelsSettingsTab* models_ = nullptr;
  AgentSettingsTab* agent_ = nullptr;
  SafetySettingsTab* safety_ = nullptr;
  AppearanceSettingsTab* appearanceTab_ = nullptr;
  ShortcutsSettingsTab* shortcuts_ = nullptr;
  AdvancedSettingsTab* advanced_ = nullptr;
  std::unique_ptr<UiServices> ownServices_;
};

}  // namespace velta
