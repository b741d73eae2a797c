// The "Agent" tab: run budgets, the per-command timeout, parallel tool calls, the compaction
// threshold, and the personas with their editor sheet. Every control writes its one field
// through the store at once; showing values writes nothing, a stored value off a control's range
// included.
//
// Thread rule: main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "state/agent_settings_store.h"
#include "state/observable_model_catalog.h"
#include "state/persona_store.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace velta {

class PersonaEditorSheet;
class StepperRow;

class AgentSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  AgentSettingsTab(AgentSettingsStore& settings, PersonaStore& personas, ObservableModelCatalog& catalog,
                   QWidget* parent = nullptr);

  // Opens the editor sheet for a new persona, or for the stored persona with `id`.
  PersonaEditorSheet* openNewPersona();
  PersonaEditorSheet* openPersona(const Uuid& id);
  // Re-reads the stores and recolours in place.
  void refresh();

  // For tests and the gallery.
  StepperRow* maxStepsRow() const { return maxSteps_; }
  StepperRow* tokenBudgetRow() const { return tokenBudget_; }
  StepperRow* timeBudgetRow() const { return timeBudget_; }
  StepperRow* commandTimeoutRow() const { return commandTimeout_; }
  QCheckBox* parallelToggle() const { return parallel_; }
  QSlider* thresholdSlider() const { return threshold_; }
  QLabel* thresholdLabel() const { return thresholdText_; }
  QLabel* emptyPersonasLabel() const { return emptyPersonas_; }
  QWidget* personaRows() const { return personaRows_; }
  QPushButton* newPersonaButton() const { return newPersona_; }

 private:
  void updateValues();
  void rebuildPersonas();
  void write(const std::function<void(AgentSettings&)>& change);

  AgentSettingsStore& settings_;
  PersonaStore& personas_;
  ObservableModelCatalog& catalog_;
  StepperRow* maxSteps_ = nullptr;
  StepperRow* tokenBudget_ = nullptr;
  StepperRow* timeBudget_ = nullptr;
  StepperRow* commandTimeout_ = nullptr;
  QCheckBox* parallel_ = nullptr;
  QSlider* threshold_ = nullptr;
  QLabel* thresholdText_ = nullptr;
  QLabel* emptyPersonas_ = nullptr;
  QWidget* personaRows_ = nullptr;
  QVBoxLayout* personaLayout_ = nullptr;
  QPushButton* newPersona_ = nullptr;
  std::vector<QLabel*> captions_;
  QPointer<PersonaEditorSheet> sheet_;
};

}  // namespace velta
