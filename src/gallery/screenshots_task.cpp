#include "gallery/screenshots_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "gallery/story_client.h"
#include "gallery/task_scene.h"
#include "providers/mock_provider_client.h"
#include "state/run_event_reducer.h"
#include "state/task_store.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/input_bar_view.h"
#include "views/task/moved_steps_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_detail_view.h"
#include "views/task/task_rules.h"

namespace velta {
namespace {

bool save(QWidget& widget, const std::filesystem::path& file) {
  QCoreApplication::processEvents();  // the last layout pass settles the scroll bars
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

// A page of conversation rows in one padded column.
QVBoxLayout* conversationColumn(QWidget& page, int height, int bottomMargin) {
  page.setAutoFillBackground(true);
  page.resize(760, height);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(24, 20, 24, bottomMargin);
  column->setSpacing(16);
  return column;
}

bool runningScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 1000, 0);
  column->addWidget(new UserBubbleView("Build the project and run its tests.", 13, &page));
  CompactionRecord record;
  record.summarizedSteps = 3;
  record.beforeTokens = 9000;
  record.afterTokens = 1500;
  column->addWidget(new CompactionNoticeView(record, &page));
  column->addWidget(new StepCardView(services, liveBuildStep(), 13, true, &page));
  PendingApproval approval;
  approval.id = "a1";
  approval.action.kind = ActionRequest::Kind::shellCommand;
  approval.action.payload = "rm -rf build && make";
  approval.action.cwd = "/home/user/Velta/Workspaces/demo";
  approval.action.explanation = "Start from a clean build.";
  approval.risk.level = RiskAssessment::Level::destructive;
  approval.risk.reason = "Deletes files recursively";
  column->addWidget(new ApprovalCardView(approval, [](const ApprovalResolution&) {}, &page));
  column->addWidget(new GuardTripCardView(
      LoopGuardTrip{LoopGuardTripReason::maxSteps, "The run reached its limit of 50 steps.", 51}, [] {}, [] {}, &page));
  column->addStretch(1);
  auto* bar = new InputBarView(services, 13, [] {}, [] {}, &page);
  bar->setRunning(true);
  column->addWidget(bar);
  return save(page, file);
}

// An approval that offers remembering, with the rule it would store, under a step whose short
// command needs no scroll bar.
bool approvalScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 560, 20);
  LiveStep step;
  step.index = 2;
  step.status = AgentStepStatus::awaitingApproval;
  step.text = "I'll create the folder for the report.";
  LiveInvocation mkdir;
  mkdir.id = "call-1";
  mkdir.name = "bash";
  mkdir.argumentsJSON = R"({"command":"mkdir report"})";
  mkdir.phase = LiveInvocation::Phase::executing;
  step.invocations = {mkdir};
  column->addWidget(new StepCardView(services, step, 13, false, &page));
  PendingApproval approval;
  approval.id = "a2";
  approval.action.kind = ActionRequest::Kind::shellCommand;
  approval.action.payload = "mkdir report";
  approval.action.cwd = "/home/user/Velta/Workspaces/report";
  approval.action.rememberPatterns = {"mkdir report"};
  approval.risk.level = RiskAssessment::Level::mutating;
  approval.risk.reason = "Creates a folder";
  column->addWidget(new ApprovalCardView(approval, [](const ApprovalResolution&) {}, &page));
  column->addStretch(1);
  return save(page, file);
}

// An approval whose command names no rule to remember, too long for one line of the card: the
// remembering button shown but not to be pressed, and the payload's sideways bar.
bool approvalOnceScreen(const std::filesystem::path& file) {
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 560, 20);
  PendingApproval approval;
  approval.id = "a3";
  approval.action.kind = ActionRequest::Kind::shellCommand;
  approval.action.payload = "tar czf report.tgz report && python3 -c 'import shutil; shutil.copy(\"report.tgz\", "
                            "\"/home/user/Backups/report.tgz\")'";
  approval.action.cwd = "/home/user/Velta/Workspaces/report";
  approval.risk.level = RiskAssessment::Level::mutating;
  approval.risk.reason = "Runs a script";
  column->addWidget(new ApprovalCardView(approval, [](const ApprovalResolution&) {}, &page));
  column->addStretch(1);
  return save(page, file);
}

// The finished sales task's page in a data folder of its own, the mock model's key set while it
// is drawn: `shape` may change the task first, `beforeGrab` acts on the shown page.
bool salesTaskScreen(const std::filesystem::path& file, QSize size,
                     const std::function<void(AgentTask&, const std::filesystem::path& data)>& shape,
                     const std::function<void(TaskDetailView&)>& beforeGrab) {
  QTemporaryDir root;
  const MockModelKey key;
  const std::filesystem::path data = std::filesystem::path(root.path().toStdString()) / "VeltaAgent";
  AppEnvironment environment(AppEnvironmentOptions{data, {}});
  environment.catalog().setCustomModels({MockProviderClient::model()});
  AgentTask task = finishedSalesTask();
  if (shape) shape(task, data);
  environment.tasks().setTasks({task});
  RecordingUiServices services;
  TaskDetailView page(environment, services, [] {}, task.id);
  page.resize(size);
  page.show();
  if (beforeGrab) {
    QCoreApplication::processEvents();
    beforeGrab(page);
  }
  return save(page, file);
}

bool finishedScreen(const std::filesystem::path& file, const std::function<void()>& beforeGrab = {}) {
  std::function<void(TaskDetailView&)> act;
  if (beforeGrab) act = [&](TaskDetailView&) { beforeGrab(); };
  return salesTaskScreen(file, QSize(900, 900), {}, act);
}

// A real run through the page over the scripted model: three shell steps, then a long Markdown
// answer with a table and code blocks. Drawn when the run has been stored, as a user who never
// scrolled finds it: at the end of the answer.
bool answerScreen(const std::filesystem::path& file) {
  QTemporaryDir root;
  const MockModelKey key;
  const std::filesystem::path data = std::filesystem::path(root.path().toStdString()) / "VeltaAgent";
  AppEnvironment environment(AppEnvironmentOptions{data, {}});
  environment.catalog().setCustomModels({MockProviderClient::model()});
  AgentTask task;
  task.title = "Report on the sources";
  task.modelID = MockProviderClient::model().id;
  task.providerID = ProviderID::custom;
  task.safetyMode = SafetyMode::guarded;
  environment.tasks().setTasks({task});
  RunController* controller = environment.hub().controller(task.id);
  const Story story{{"ls -la", "echo reading the sources", "printf 'src\\ntests\\ntools\\n'"}, longReportAnswer(), 48,
                    std::chrono::milliseconds(0), std::nullopt, {}};
  controller->setClientFactory(
      [story](const AIModel&) -> std::shared_ptr<const ProviderClient> { return std::make_shared<StoryClient>(story); });
  RecordingUiServices services;
  TaskDetailView page(environment, services, [] {}, task.id);
  page.resize(900, 760);
  page.show();
  page.inputBar()->setText("Look through the sources and write me a report.");
  page.run();
  auto stored = [&] {
    const auto now = environment.tasks().task(task.id);
    return !controller->isRunning() && now && now->messages.size() == 2 && controller->entries().empty();
  };
  QElapsedTimer clock;
  clock.start();
  while (!stored() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Late layouts of the answer's text settle over a few turns.
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return stored() && save(page, file);
}

// A run that did its work but could not keep its account of it.
bool unwrittenScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 300, 20);
  column->addWidget(new UserBubbleView("Create a demo folder.", 13, &page));
  column->addWidget(
      new AgentAnswerBubbleView(services, "Created `demo/` in the workspace.", ProviderID::anthropic, 13, &page));
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.outcome = AgentRunOutcome::completed("Created `demo/` in the workspace.");
  run.notKept = unwrittenRecordLines({.transcript = true, .auditLog = true}, "/home/user/Velta/Workspaces/demo");
  for (const NoticeLook& notice : notKeptNotices(run)) column->addWidget(new RunNoticeView(notice, &page));
  column->addStretch(1);
  return save(page, file);
}

// The task page with its info popover open over a long workspace folder.
bool infoScreen(const std::filesystem::path& file) {
  return salesTaskScreen(
      file, QSize(900, 640),
      [](AgentTask& task, const std::filesystem::path& data) {
        const auto workspace = data / "Workspaces" / "quarterly-sales-figures-by-region-and-product-line-2026";
        std::filesystem::create_directories(workspace);
        task.workspacePath = workspace.string();
      },
      [](TaskDetailView& page) { page.setShowingInfo(true); });
}

// Two steps with reasoning: the first with its section open, the second closed.
bool thinkingScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 520, 20);
  LiveStep open;
  open.index = 1;
  open.status = AgentStepStatus::completed;
  open.thinking =
      "The user wants the largest files. `du` over the home folder is slow on big trees; `find -size` with a "
      "sort is enough, and it stays inside the workspace rules.";
  open.text = "I'll list the twenty biggest files under your home folder.";
  LiveInvocation find;
  find.id = "call-1";
  find.name = "bash";
  find.argumentsJSON = R"({"command":"find ~ -type f -size +100M -printf '%s %p\\n' | sort -rn | head -20"})";
  find.phase = LiveInvocation::Phase::finished;
  find.result = ToolResult{"call-1", "", false};
  find.exitCode = 0;
  open.invocations.push_back(find);
  open.inputTokens = 2210;
  open.outputTokens = 148;
  auto* first = new StepCardView(services, open, 13, false, &page);
  first->setShowThinking(true);
  column->addWidget(first);
  LiveStep closed;
  closed.index = 2;
  closed.status = AgentStepStatus::streaming;
  closed.thinking = "Sorting is done; now the summary.";
  column->addWidget(new StepCardView(services, closed, 13, true, &page));
  column->addStretch(1);
  return save(page, file);
}

// A 300-character token in a bubble, a step's text and a tool result: each wraps inside it.
bool longWordScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 760, 20);
  std::string token;
  while (token.size() < 300) token += "a1b2c3d4e5f6";
  token.resize(300);
  column->addWidget(new UserBubbleView("Check this hash: " + token, 13, &page));
  LiveStep step;
  step.index = 1;
  step.status = AgentStepStatus::completed;
  step.text = "Reading the file named " + token + ".";
  LiveInvocation read;
  read.id = "call-1";
  read.name = "read_file";
  read.argumentsJSON = R"({"path":"notes.txt"})";
  read.phase = LiveInvocation::Phase::finished;
  read.result = ToolResult{"call-1", "token=" + token, false};
  step.invocations.push_back(read);
  column->addWidget(new StepCardView(services, step, 13, false, &page));
  const NoticeLook missing{"xmark.circle.fill", "No such file: " + token, ColorToken::danger};
  column->addWidget(new RunNoticeView(missing, &page));
  column->addWidget(
      new AgentAnswerBubbleView(services, "The token is `" + token + "`.", ProviderID::anthropic, 13, &page));
  column->addStretch(1);
  return save(page, file);
}

// A call that writes a 4 MB here-document: the card shows its first lines and how long it was.
bool longCommandScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 760, 20);
  std::string lines;
  for (int i = 0; lines.size() < 4'000'000; ++i) lines += "row " + std::to_string(i) + ",north,1200,ok\n";
  LiveStep step;
  step.index = 3;
  step.status = AgentStepStatus::completed;
  step.text = "Writing the figures to a file.";
  LiveInvocation write;
  write.id = "call-1";
  write.name = "bash";
  write.argumentsJSON = Json{{"command", "cat > figures.csv <<'EOF'\n" + lines + "EOF"}}.dump();
  write.phase = LiveInvocation::Phase::finished;
  write.result = ToolResult{"call-1", "", false};
  write.exitCode = 0;
  step.invocations.push_back(write);
  column->addWidget(new StepCardView(services, step, 13, false, &page));
  column->addStretch(1);
  return save(page, file);
}

// A command its limit refused, run once more after a person's yes: live, the refusal and the
// second run among the output; stored, the refusal and the limit it ran under.
bool ranAgainScreen(const std::filesystem::path& file) {
  RecordingUiServices services;
  QWidget page;
  QVBoxLayout* column = conversationColumn(page, 640, 20);
  const std::string refusal =
      "Run inside the workspace (nothing written outside it and the caches, no socket of the user's services, secrets "
      "closed); the command reported "
      "a refusal: “cp: cannot create regular file '/home/user/Backups/report.tgz': Read-only file system”";
  const std::string again = "Run once more with no limit, as a person approved; what follows is that run's output.";
  LiveStep live;
  live.index = 4;
  live.status = AgentStepStatus::executing;
  live.text = "Copying the archive to your backups.";
  LiveInvocation copy;
  copy.id = "call-1";
  copy.name = "bash";
  copy.argumentsJSON = R"({"command":"cp report.tgz ~/Backups/ && ls -l ~/Backups"})";
  copy.phase = LiveInvocation::Phase::executing;
  copy.output.append(ToolOutputChunk::ofStderr(
      "cp: cannot create regular file '/home/user/Backups/report.tgz': Read-only file system\n"));
  copy.output.append(ToolOutputChunk::ofNote(refusal));
  copy.output.append(ToolOutputChunk::ofNote(again));
  copy.output.append(ToolOutputChunk::ofStdout("-rw-r--r-- 1 user user 48213 Dec 13 15:02 report.tgz\n"));
  live.invocations = {copy};
  column->addWidget(new StepCardView(services, live, 13, true, &page));
  LiveStep stored = live;
  stored.status = AgentStepStatus::completed;
  LiveInvocation kept = copy;
  kept.output = {};
  kept.phase = LiveInvocation::Phase::finished;
  kept.result = ToolResult{"call-1", "", false};
  kept.exitCode = 0;
  kept.policyDecision = PolicyDecisionRecord{PolicyDecisionRecord::Ruling::approvedByUser, "mutating", "Copies files"};
  kept.limitNotes = {refusal, "Run once more with no limit, as a person approved."};
  kept.ranAgainUnder = ExecutionLimit::none;
  LiveInvocation denied = kept;
  denied.id = "call-2";
  denied.result = ToolResult{"call-2", "", true};
  denied.exitCode = 1;
  denied.ranAgainUnder.reset();
  denied.limitNotes = {refusal, "Not run again with no limit: User denied the action."};
  stored.invocations = {kept, denied};
  column->addWidget(new StepCardView(services, stored, 13, false, &page));
  column->addStretch(1);
  // Laid out at its width first: the live output's wrapped lines take their height from it.
  page.show();
  return save(page, file);
}

// A task that grew past its size cap, opened after a restart: its two oldest runs' steps were
// moved out of the task file; the first says where they are, the second shows them again.
bool movedRunsScreen(const std::filesystem::path& file) {
  QTemporaryDir root;
  const MockModelKey key;
  const std::filesystem::path data = std::filesystem::path(root.path().toStdString()) / "VeltaAgent";
  AgentTask task;
  task.title = "Tidy the build scripts";
  task.modelID = MockProviderClient::model().id;
  task.providerID = ProviderID::custom;
  int64_t index = 1;
  auto addRun = [&](const std::string& prompt, int steps, const std::string& answer) {
    TaskMessage asked;
    asked.text = prompt;
    task.messages.push_back(asked);
    TaskMessage run;
    run.kind = TaskMessage::Kind::agentRun;
    run.steps.emplace();
    for (int i = 0; i < steps; ++i, ++index) {
      AgentStep step;
      step.index = index;
      step.status = AgentStepStatus::completed;
      step.text = "Checking script " + std::to_string(index) + ".";
      AgentToolInvocation call;
      call.call = {"call-" + std::to_string(index), "bash", R"({"command":"make check"})", std::nullopt};
      call.result = ToolResult{call.call.id, "ok", false};
      call.exitCode = 0;
      step.toolInvocations.push_back(call);
      run.steps->push_back(step);
    }
    AgentStep done;
    done.index = index++;
    done.status = AgentStepStatus::completed;
    done.text = answer;
    run.steps->push_back(done);
    run.text = answer;
    run.outcome = AgentRunOutcome::completed(answer);
    task.messages.push_back(run);
  };
  addRun("Check every build script.", 60, "All 60 scripts pass.");
  addRun("Check the release scripts again.", 3, "The release scripts pass.");
  addRun("Summarise.", 0, "Every script passes.");
  {
    // Saved under a cap small enough that the oldest runs' steps move, as a large task's do.
    TaskStore store(PersistenceService(data), {.recordCap = 24 * 1024});
    store.setTasks({task});
    store.update(task, false);
    store.waitForWrites();
  }
  AppEnvironment environment(AppEnvironmentOptions{data, {}});
  environment.catalog().setCustomModels({MockProviderClient::model()});
  RecordingUiServices services;
  TaskDetailView page(environment, services, [] {}, task.id);
  page.resize(900, 820);
  page.show();
  page.conversation()->finishHistory();
  std::vector<MovedStepsView*> moved;
  for (QWidget* row : page.conversation()->rows())
    if (auto* view = qobject_cast<MovedStepsView*>(row)) moved.push_back(view);
  if (moved.size() < 2) return false;
  moved[1]->showSteps();
  QElapsedTimer clock;
  clock.start();
  while (moved[1]->cards().empty() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return !moved[1]->cards().empty() && save(page, file);
}

}  // namespace

bool writeTaskScreens(const std::filesystem::path& folder, bool dark) {
  const std::string suffix = dark ? "-dark.png" : "-light.png";
  bool ok = runningScreen(folder / ("task-running" + suffix));
  ok &= finishedScreen(folder / ("task-finished" + suffix));
  ok &= unwrittenScreen(folder / ("task-unwritten" + suffix));
  ok &= infoScreen(folder / ("task-info" + suffix));
  ok &= thinkingScreen(folder / ("step-thinking" + suffix));
  ok &= approvalScreen(folder / ("task-approval" + suffix));
  ok &= approvalOnceScreen(folder / ("task-approval-once" + suffix));
  ok &= longWordScreen(folder / ("task-long-word" + suffix));
  ok &= longCommandScreen(folder / ("step-long-command" + suffix));
  ok &= answerScreen(folder / ("task-answer" + suffix));
  ok &= ranAgainScreen(folder / ("step-ran-again" + suffix));
  ok &= movedRunsScreen(folder / ("task-moved-runs" + suffix));
  return ok;
}

bool writeSwitchedTaskScreen(const std::filesystem::path& folder, const std::function<void()>& toDark) {
  return finishedScreen(folder / "switched-task-dark.png", toDark);
}

}  // namespace velta
