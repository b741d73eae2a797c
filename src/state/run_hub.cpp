#include "state/run_hub.h"

namespace velta {

RunHub::RunHub(TaskStore* store, AgentSettingsStore* settings, PersistenceService policyPersistence, QObject* parent)
    : QObject(parent), store_(store), settings_(settings), policyPersistence_(std::move(policyPersistence)) {}

RunController* RunHub::controller(const Uuid& taskID) {
  auto found = controllers_.find(taskID);
  if (found != controllers_.end()) return found->second;
  auto* made = new RunController(taskID, store_.data(), policyPersistence_, settings_.data(), this);
  controllers_.emplace(taskID, made);
  return made;
}

void RunHub::remove(const Uuid& taskID) {
  auto found = controllers_.find(taskID);
  if (found == controllers_.end()) return;
  RunController* controller = found->second;
  controllers_.erase(found);
  controller->cancel();
  controller->deleteLater();
}

void RunHub::cancelAll() {
  for (auto& [id, controller] : controllers_) controller->cancel();
}

}  // namespace velta
