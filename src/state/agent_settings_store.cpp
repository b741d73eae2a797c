#include "state/agent_settings_store.h"

namespace velta {

AgentSettingsStore::AgentSettingsStore(const PersistenceService& persistence, QObject* parent, size_t recordCap)
    : QObject(parent),
      persistence_(persistence),
      file_(persistence.rootDirectory() / "AgentSettings.json", SystemClock::instance(), recordCap),
      settings_(file_.read(AgentSettings::fromJSON).value_or(AgentSettings())) {}

void AgentSettingsStore::setSettings(AgentSettings settings) {
  settings_ = std::move(settings);
  emit settingsChanged();
  write();
}

AgentConfiguration AgentSettingsStore::agentConfiguration(std::optional<std::string> personaAddendum) const {
  return velta::agentConfiguration(settings_, std::move(personaAddendum));
}

std::optional<AIModel> AgentSettingsStore::defaultAgentModel(const ModelCatalog& catalog) const {
  return velta::defaultAgentModel(settings_.defaultAgentModelKey, catalog);
}

void AgentSettingsStore::setDefaultAgentModel(const AIModel& model) {
  AgentSettings changed = settings_;
  changed.defaultAgentModelKey = agentModelKey(model);
  setSettings(std::move(changed));
}

void AgentSettingsStore::write(bool sayEachFailure) {
  if (file_.writeIsNews(persistence_.encode(settings_.toJSON()), sayEachFailure)) emit saveProblemChanged();
}

bool AgentSettingsStore::saveAgain() {
  if (file_.problem()) write(false);
  return !file_.problem();
}

}  // namespace velta
