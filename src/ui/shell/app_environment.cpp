#include "ui/shell/app_environment.h"

namespace velta {

namespace {

PersistenceService persistenceFor(const std::optional<std::filesystem::path>& root) {
  return root ? PersistenceService(*root) : PersistenceService::shared();
}

}  // namespace

AppEnvironment::AppEnvironment(AppEnvironmentOptions options)
    : persistence_(persistenceFor(options.root)),
      clock_(options.taskOptions.clock),
      calendar_(options.taskOptions.calendar ? *options.taskOptions.calendar : LocalCalendar::system()) {
  options.taskOptions.calendar = calendar_;
  tasks_ = std::make_unique<TaskStore>(persistence_, options.taskOptions);
  settings_ = std::make_unique<AgentSettingsStore>(persistence_);
  hub_ = std::make_unique<RunHub>(tasks_.get(), settings_.get(), persistence_);
  runs_.remove = [hub = hub_.get()](const Uuid& taskID, std::function<void()> afterRun) {
    hub->remove(taskID, std::move(afterRun));
  };
  runs_.cancelAll = [hub = hub_.get()] { hub->cancelAll(); };
  runs_.whenEnded = [hub = hub_.get()](std::function<void()> ended) { hub->whenSettled(std::move(ended)); };
  catalog_ = std::make_unique<ObservableModelCatalog>();
  vault_ = std::make_unique<KeyVaultStore>(SecureKeyStore(persistence_.rootDirectory() / "vault.vl"));
  appearance_ = std::make_unique<AppearanceStore>(persistence_);
  templates_ = std::make_unique<TemplateStore>(persistence_);
  personas_ = std::make_unique<PersonaStore>(persistence_);
  uiState_ = std::make_unique<AppUIState>();
}

AppEnvironment::~AppEnvironment() = default;

}  // namespace velta
