#include "state/run_hub.h"

#include <QTimer>

#include <algorithm>
#include <memory>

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

void RunHub::remove(const Uuid& taskID, std::function<void()> afterRun) {
  auto found = controllers_.find(taskID);
  if (found == controllers_.end()) {
    if (afterRun) afterRun();
    return;
  }
  RunController* controller = found->second;
  controllers_.erase(found);
  controller->cancel();
  if (controller->isSettled()) {
    controller->deleteLater();
    if (afterRun) afterRun();
    return;
  }
  // Destroyed now, the run would end unobserved, still writing into the workspace.
  connect(
      controller, &RunController::settled, this,
      [controller, afterRun = std::move(afterRun)] {
        controller->deleteLater();
        if (afterRun) afterRun();
      },
      Qt::SingleShotConnection);
}

void RunHub::cancelAll() {
  for (auto& [id, controller] : controllers_) controller->cancel();
}

void RunHub::whenSettled(std::function<void()> done, std::chrono::milliseconds limit) {
  auto unsettled = [this] {
    const auto controllers = findChildren<RunController*>(Qt::FindDirectChildrenOnly);
    return std::count_if(controllers.begin(), controllers.end(), [](RunController* c) { return !c->isSettled(); });
  };
  if (unsettled() == 0) {
    done();
    return;
  }
  auto once = std::make_shared<std::function<void()>>(std::move(done));
  auto finishOnce = [once] {
    if (!*once) return;
    auto call = std::move(*once);
    *once = nullptr;
    call();
  };
  for (RunController* controller : findChildren<RunController*>(Qt::FindDirectChildrenOnly)) {
    if (controller->isSettled()) continue;
    connect(controller, &RunController::settled, this, [unsettled, finishOnce] {
      if (unsettled() == 0) finishOnce();
    });
  }
  // A run that does not end in time must not hold the app open for ever.
  QTimer::singleShot(limit, this, finishOnce);
}

}  // namespace velta
