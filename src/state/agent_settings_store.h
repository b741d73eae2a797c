// AgentSettingsStore: the app's agent settings, kept in AgentSettings.json in the persistence
// root. Built from the file (its defaults when the file is missing or does not decode; nothing
// is written then); every assignment, even of an equal value, emits settingsChanged() and then
// rewrites the whole file. A damaged file is set aside before that first write (StoreFile).
//
// Thread rule: a main-thread object. No operation reports an error: a failed write keeps the
// settings in memory for the rest of the run.
#pragma once

#include <QObject>

#include "model/persistence.h"
#include "state/agent_settings.h"
#include "state/store_file.h"

namespace velta {

class AgentSettingsStore final : public QObject {
  Q_OBJECT

 public:
  explicit AgentSettingsStore(const PersistenceService& persistence, QObject* parent = nullptr);

  const AgentSettings& settings() const { return settings_; }
  void setSettings(AgentSettings settings);

  // The configuration of one run started now (see agentConfiguration()).
  AgentConfiguration agentConfiguration(std::optional<std::string> personaAddendum) const;
  std::optional<AIModel> defaultAgentModel(const ModelCatalog& catalog) const;
  // Stores the model's key (no capability test) and writes the file.
  void setDefaultAgentModel(const AIModel& model);

 signals:
  void settingsChanged();

 private:
  PersistenceService persistence_;
  StoreFile file_;
  AgentSettings settings_;
};

}  // namespace velta
