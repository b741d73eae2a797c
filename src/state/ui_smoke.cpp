// The UI smoke run: one task run end to end through a RunController with the scripted provider
// in guarded mode, watched every 20 ms the way the views watch it, then checked.
#include "state/ui_smoke.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "model/persistence.h"
#include "platform/folders.h"
#include "providers/mock_provider_client.h"
#include "state/background_work.h"
#include "state/run_controller.h"
#include "state/task_store.h"

namespace velta {

namespace {

namespace fs = std::filesystem;

constexpr auto kDeadline = std::chrono::seconds(15);
constexpr int kSampleMilliseconds = 20;

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string writtenOut(const AgentRunOutcome& outcome) {
  switch (outcome.kind) {
    case AgentRunOutcome::Kind::completed:
      return "completed(finalAnswer: \"" + outcome.text + "\")";
    case AgentRunOutcome::Kind::failed:
      return "failed(reason: \"" + outcome.text + "\")";
    case AgentRunOutcome::Kind::stoppedByUser:
      return "stoppedByUser(reason: \"" + outcome.text + "\")";
    case AgentRunOutcome::Kind::cancelled:
      break;
  }
  return "cancelled";
}

void removeQuietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

class SmokeRun {
 public:
  SmokeRun()
      : root_(temporaryDirectory() / ("VeltaAgent-uismoke-" + Uuid().toString().substr(0, 8))),
        persistence_(root_),
        store_(persistence_) {}

  // Setting up: the task, its controller and the run's start.
  void start() {
    printLine("Velta Agent — UI smoke (RunController + MockProviderClient)");
    AgentTask task;
    task.title = "New Task";
    task.status = AgentTaskStatus::idle;
    task.modelID = MockProviderClient::model().id;
    task.providerID = MockProviderClient::model().provider;
    task.safetyMode = SafetyMode::guarded;
    taskID_ = task.id;
    auto tasks = store_.tasks();
    tasks.insert(tasks.begin(), task);
    store_.setTasks(std::move(tasks));
    store_.save(task);
    store_.setSelectedID(task.id);

    controller_ = std::make_unique<RunController>(taskID_, &store_, persistence_, nullptr);
    controller_->start("Create a demo folder in the workspace with a shell command and verify it exists.",
                       MockProviderClient::model(), std::nullopt, std::make_shared<MockProviderClient>(), "mock");
    check(controller_->isRunning(), "run starts (isRunning)");
    deadline_ = std::chrono::steady_clock::now() + kDeadline;
  }

  // One sample of the published state; false once the run has ended or the time is up.
  bool sample() {
    if (controller_->outcome() || std::chrono::steady_clock::now() >= deadline_) return false;
    if (!controller_->entries().empty()) sawEntries_ = true;
    if (controller_->plan()) sawPlan_ = true;
    if (!sawActive_) {
      auto task = store_.task(taskID_);
      if (task && (task->status == AgentTaskStatus::planning || task->status == AgentTaskStatus::running ||
                   task->status == AgentTaskStatus::awaitingApproval ||
                   task->status == AgentTaskStatus::awaitingInput)) {
        sawActive_ = true;
      }
    }
    if (controller_->pendingApproval()) {
      controller_->resolveApproval(ApprovalResolution::approve());
      sawApproval_ = true;
    }
    return true;
  }

  int conclude() {
    check(sawEntries_, "live step entries were published during the run");
    check(sawPlan_, "plan was published (update_plan intercepted)");
    check(sawActive_, "task status went active while running");
    check(sawApproval_, "approval card surfaced and resolved (guarded mode)");
    if (!controller_->outcome()) {
      printLine("  ✘ run did not finish within 15s");
      store_.waitForWrites();  // the run's last task write may still be on its way
      removeQuietly(root_);
      return 1;
    }
    const AgentRunOutcome& outcome = *controller_->outcome();
    if (outcome.kind == AgentRunOutcome::Kind::completed) {
      check(!outcome.text.empty(), "run completed with a final answer");
    } else {
      check(false, "run completed (got " + writtenOut(outcome) + ")");
    }
    check(!controller_->isRunning(), "isRunning cleared after the run");
    check(controller_->entries().empty(), "live timeline folded into history after the run");
    check(controller_->tokensUsed() > 0, "token usage accumulated");
    check(!controller_->pendingApproval(), "no dangling approval");

    const auto task = store_.task(taskID_);
    check(task && task->status == AgentTaskStatus::done, "task status is Done");
    const size_t messages = task ? task->messages.size() : 0;
    check(messages == 2, "history has prompt + run (got " + std::to_string(messages) + ")");
    const TaskMessage* last = task && !task->messages.empty() ? &task->messages.back() : nullptr;
    check(last && last->kind == TaskMessage::Kind::agentRun, "last history entry is the agent run");
    const size_t steps = last && last->steps ? last->steps->size() : 0;
    check(steps > 2, "run message embeds the steps (got " + std::to_string(steps) + ")");
    check(last && last->plan && last->plan->doneCount() == 2, "run message carries the finished plan");
    check(task && task->workspacePath, "task bound to a workspace");
    check(!controller_->terminalLines().empty(), "terminal feed captured output");

    if (task && task->workspacePath) {
      RunController reopened(taskID_, &store_, persistence_, nullptr);
      const auto root = reopened.workspaceRoot();
      check(root && root->string() == *task->workspacePath, "reopened controller reattaches the workspace");
      check(reopened.plan().has_value(), "reopened controller restores the last plan");
      // The controllers' rescans would write the workspace's state into a folder being removed.
      BackgroundWork::instance().waitForAll();
      removeQuietly(*task->workspacePath);
    }

    int code = 0;
    if (failures_.empty()) {
      printLine("UI smoke: all checks passed.");
    } else {
      printLine("UI smoke: " + std::to_string(failures_.size()) + " check(s) FAILED.");
      code = 1;
    }
    store_.waitForWrites();  // the run's last task write may still be on its way
    removeQuietly(root_);
    return code;
  }

 private:
  void check(bool condition, const std::string& name) {
    if (condition) {
      printLine("  ✔ " + name);
    } else {
      failures_.push_back(name);
      printLine("  ✘ " + name);
    }
  }

  const fs::path root_;
  PersistenceService persistence_;
  TaskStore store_;
  Uuid taskID_;
  std::unique_ptr<RunController> controller_;
  std::chrono::steady_clock::time_point deadline_;
  bool sawEntries_ = false;
  bool sawPlan_ = false;
  bool sawActive_ = false;
  bool sawApproval_ = false;
  std::vector<std::string> failures_;
};

}  // namespace

int runUISmoke(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int code = 1;
  {
    SmokeRun smoke;
    smoke.start();
    QTimer timer;
    timer.setInterval(kSampleMilliseconds);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (smoke.sample()) return;
      timer.stop();
      code = smoke.conclude();
      QCoreApplication::quit();
    });
    // The first sample comes at once, as the loop's first pass does.
    if (smoke.sample()) {
      timer.start();
      QCoreApplication::exec();
    } else {
      code = smoke.conclude();
    }
  }
  return code;
}

}  // namespace velta
