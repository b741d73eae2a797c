// AgentSettingsStore: the app's agent settings, kept in AgentSettings.json in the persistence
// root. Built from the file (its defaults when the file is missing or does not decode; nothing
// is written then); every assignment, even of an equal value, emits settingsChanged() and then
// rewrites the whole file. A damaged file is set aside before that first write (StoreFile).
//
// Thread rule: a main-thread object. A failed write keeps the change in memory and is said:
// saveProblem() gives the reason and saveProblemChanged() fires, until the next change (or
// saveAgain()) writes the whole file again.
#pragma once

#include <QObject>

#include "model/persistence.h"
#include "state/agent_settings.h"
#include "state/store_file.h"

namespace velta {

class AgentSettingsStore final : public QObject, public SavedStore {
  Q_OBJECT

 public:
  // `recordCap`: the most its file may take (StoreFile); tests ask for less.
  explicit AgentSettingsStore(const PersistenceService& persistence, QObject* parent = nullptr,
                              size_t recordCap = kRecordFileCap);

  std::string savedWhat() const override { return "agent settings (" + file_.path().string() + ")"; }
  std::optional<std::string> saveProblem() const override { return file_.problem(); }
  bool saveAgain() override;

  const AgentSettings& settings() const { return settings_; }
  void setSettings(AgentSettings settings);

  // The configuration of one run started now (see agentConfiguration()).
  AgentConfiguration agentConfiguration(std::optional<std::string> personaAddendum) const;
  std::optional<AIModel> defaultAgentModel(const ModelCatalog& catalog) const;
  // Stores the model's key (no capability test) and writes the file.
  void setDefaultAgentModel(const AIModel& model);

 signals:
  // A write failed (saveProblem() says why), also again while the file stays behind, so each
  // failure can be said; or the file caught up again.
  void saveProblemChanged();
  void settingsChanged();

 private:
  // Writes the whole file; a failure is kept in file_ and said by saveProblemChanged().
  // A failure of a change is said each time; one of saveAgain() only when it is news.
  void write(bool sayEachFailure = true);
  PersistenceService persistence_;
  StoreFile file_;
  AgentSettings settings_;
};

}  // namespace velta
