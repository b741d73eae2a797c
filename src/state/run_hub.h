// RunHub: one RunController per task id, made on first use and kept until the task is removed,
// so every view of a task (the task page, the quick-task panel) sees the same live run and a run
// goes on while the user looks elsewhere.
//
// Thread rule: a main-thread object. controller() never fails; an id no task has still gets a
// controller, which then holds nothing. remove() cancels the controller (denying its approvals)
// and deletes it later; views hold QPointers and read a null one as no controller.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>

#include "model/persistence.h"
#include "platform/uuid.h"
#include "state/run_controller.h"

namespace velta {

class AgentSettingsStore;
class TaskStore;

class RunHub final : public QObject {
  Q_OBJECT

 public:
  // `policyPersistence`: the root whose stored policy rules every run reads.
  RunHub(TaskStore* store, AgentSettingsStore* settings,
         PersistenceService policyPersistence = PersistenceService::shared(), QObject* parent = nullptr);

  RunController* controller(const Uuid& taskID);
  // Cancels and forgets the task's controller. `afterRun` runs once nothing of it writes into
  // the task's workspace any more: at once when no run is going, else when the cancelled run has
  // ended (the controller lives until then).
  void remove(const Uuid& taskID, std::function<void()> afterRun = {});
  // When the app quits: every run is cancelled and its approvals denied; the application
  // object's end joins what is still winding down.
  void cancelAll();
  // Calls `done` once no controller of the hub (removed ones still winding down included) has a
  // run going or a rescan under way, or after `limit` at the latest; at once when none has.
  void whenSettled(std::function<void()> done, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  QPointer<TaskStore> store_;
  QPointer<AgentSettingsStore> settings_;
  const PersistenceService policyPersistence_;
  std::map<Uuid, RunController*> controllers_;  // children of the hub
};

}  // namespace velta
