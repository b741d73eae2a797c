// AppEnvironment: the app's stores, made once per process in a fixed order (tasks, settings, the
// run hub, catalog, key vault, appearance, templates, personas, UI requests) over one
// persistence root, and handed to every view by reference. Building it reads files and writes
// none; only the root and its Workspaces and Tasks folders are made.
//
// `runs` is the one place the shell reaches running tasks through; it goes to the run hub.
//
// Thread rule: built and used on the main thread; lives until the app ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/persistence.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "state/agent_settings_store.h"
#include "state/app_ui_state.h"
#include "state/appearance_store.h"
#include "state/key_vault_store.h"
#include "state/observable_model_catalog.h"
#include "state/persona_store.h"
#include "state/run_hub.h"
#include "state/task_store.h"
#include "state/template_store.h"

namespace velta {

// What the shell asks of the runs of its tasks.
struct RunLink {
  // Cancels the task's run, when it has one, and forgets it; before a task is deleted.
  // `afterRun` runs once that run no longer writes into the task's workspace.
  std::function<void(const Uuid& taskID, std::function<void()> afterRun)> remove;
  // Cancels every run; when the app quits.
  std::function<void()> cancelAll;
  // Calls back once every run has ended and been stored (or a time limit passed).
  std::function<void(std::function<void()> ended)> whenEnded;
};

struct AppEnvironmentOptions {
  std::optional<std::filesystem::path> root;  // the persistence root; the shared one when absent
  TaskStoreOptions taskOptions;               // tests inject a clock and a time zone
};

class AppEnvironment {
 public:
  explicit AppEnvironment(AppEnvironmentOptions options = {});
  ~AppEnvironment();
  AppEnvironment(const AppEnvironment&) = delete;
  AppEnvironment& operator=(const AppEnvironment&) = delete;

  const PersistenceService& persistence() const { return persistence_; }
  const Clock& clock() const { return *clock_; }
  // The days the task list is grouped by.
  const LocalCalendar& calendar() const { return calendar_; }

  TaskStore& tasks() const { return *tasks_; }
  RunLink& runs() { return runs_; }
  RunHub& hub() const { return *hub_; }
  ObservableModelCatalog& catalog() const { return *catalog_; }
  KeyVaultStore& vault() const { return *vault_; }
  AppearanceStore& appearance() const { return *appearance_; }
  AgentSettingsStore& settings() const { return *settings_; }
  TemplateStore& templates() const { return *templates_; }
  PersonaStore& personas() const { return *personas_; }
  AppUIState& uiState() const { return *uiState_; }
  // Every store besides the tasks whose file can fall behind what it holds.
  std::vector<SavedStore*> savedStores() const {
    return {appearance_.get(), settings_.get(), templates_.get(), personas_.get(), vault_.get()};
  }

 private:
  PersistenceService persistence_;
  const Clock* clock_;
  LocalCalendar calendar_;
  std::unique_ptr<TaskStore> tasks_;
  RunLink runs_;
  std::unique_ptr<ObservableModelCatalog> catalog_;
  std::unique_ptr<KeyVaultStore> vault_;
  std::unique_ptr<AppearanceStore> appearance_;
  std::unique_ptr<AgentSettingsStore> settings_;
  // After the stores it reads, so it goes before them.
  std::unique_ptr<RunHub> hub_;
  std::unique_ptr<TemplateStore> templates_;
  std::unique_ptr<PersonaStore> personas_;
  std::unique_ptr<AppUIState> uiState_;
};

}  // namespace velta
