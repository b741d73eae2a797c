// SettingsView: the settings window's content, seven tabs at a fixed 760 × 560, drawn with the
// token palette of the user's theme and the accent as highlight. A change of theme or accent
// re-applies the palette and recolours every tab in place: the chosen tab and any key typed
// but not saved stay. Built with the stores the tabs need; the last four tabs are empty pages
// until they get their own views.
//
// Thread rule: main thread.
#pragma once

#include <QWidget>

#include "platform/environment.h"
#include "state/agent_settings_store.h"
#include "state/appearance_store.h"
#include "state/key_vault_store.h"
#include "state/observable_model_catalog.h"
#include "state/persona_store.h"

class QTabWidget;

namespace velta {

class AgentSettingsTab;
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
};

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(SettingsStores stores, QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }
  ProvidersSettingsTab* providersTab() const { return providers_; }
  ModelsSettingsTab* modelsTab() const { return models_; }
  AgentSettingsTab* agentTab() const { return agent_; }
  // Whether the view draws dark now.
  bool drawsDarkNow() const;

 private:
  void applyAppearance();

  AppearanceStore& appearance_;
  QTabWidget* tabs_ = nullptr;
  ProvidersSettingsTab* providers_ = nullptr;
  ModelsSettingsTab* models_ = nullptr;
  AgentSettingsTab* agent_ = nullptr;
};

}  // namespace velta
