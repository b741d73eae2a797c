// A task whose runs' steps were moved out of its file (it grew past its size cap), opened on its
// page after a restart: each such run shows a line saying how many steps it had and which file
// holds them, with a way to open that file; "Show Steps" brings them back as step cards, a
// hundred at a time, so that once all are shown the page shows exactly the rows the task showed
// before its steps moved. A file that cannot be read is said with its reason, and nothing else
// of the page changes.
#include <gmock/gmock.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "state/state_fixtures.h"
#include "state/task_file_writer.h"
#include "state/task_store.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/moved_steps_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_detail_view.h"
#include "views/task/task_rules.h"

namespace velta::testing {
namespace moved_runs_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCap = 128 * 1024;


AgentStep toolStep(int64_t index) {
  AgentStep step;
  step.index = index;
  step.status = AgentStepStatus::completed;
  step.text = "Checking module " + std::to_string(index) + ".";
  AgentToolInvocation invocation;
  invocation.call = {"call-" + std::to_string(index), "bash", R"({"command":"make check"})", std::nullopt};
  invocation.result = ToolResult{invocation.call.id, "ok " + std::to_string(index), false};
  step.toolInvocations.push_back(invocation);
  return step;
}

void addRun(AgentTask& task, int64_t& index, int steps, AgentRunOutcome outcome) {
  TaskMessage prompt;
  prompt.text = "Prompt before step " + std::to_string(index);
  task.messages.push_back(prompt);
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.steps.emplace();
  for (int i = 0; i < steps; ++i) run.steps->push_back(toolStep(index++));
  if (outcome.kind == AgentRunOutcome::Kind::completed) {
    run.text = "Done after step " + std::to_string(index);
    AgentStep answer;
    answer.index = index++;
    answer.status = AgentStepStatus::completed;
    answer.text = run.text;
    run.steps->push_back(answer);
    outcome = AgentRunOutcome::completed(run.text);
  }
  run.outcome = outcome;
  task.messages.push_back(run);
}

// Each row by kind and content; a moved run's view as the cards it shows.
std::vector<std::string> shownRows(const ConversationView& view) {
  std::vector<std::string> rows;
  for (QWidget* row : view.rows()) {
    if (auto* bubble = qobject_cast<UserBubbleView*>(row)) {
      rows.push_back("you: " + bubble->label()->text().toStdString());
    } else if (auto* card = qobject_cast<StepCardView*>(row)) {
      rows.push_back("step " + std::to_string(card->step().index));
    } else if (auto* moved = qobject_cast<MovedStepsView*>(row)) {
      if (moved->cards().empty()) rows.push_back("moved: " + moved->text().toStdString());
      for (StepCardView* shown : moved->cards()) rows.push_back("step " + std::to_string(shown->step().index));
    } else if (auto* notice = qobject_cast<RunNoticeView*>(row)) {
      rows.push_back("notice: " + notice->text().toStdString());
    } else if (qobject_cast<AgentAnswerBubbleView*>(row)) {
      rows.push_back("answer");
    } else {
      rows.push_back("other");
    }
  }
  return rows;
}

// The rows of the task as it was before anything moved, by the rules.
std::vector<std::string> expectedRows(const AgentTask& task) {
  std::vector<std::string> rows;
  for (const TaskMessage& message : task.messages) {
    if (message.kind == TaskMessage::Kind::user) {
      rows.push_back("you: " + message.text);
      continue;
    }
    for (const AgentStep& step : historySteps(message)) rows.push_back("step " + std::to_string(step.index));
    if (const auto notice = outcomeNotice(*message.outcome))
      rows.push_back("notice: " + notice->text);
    else
      rows.push_back("answer");
  }
  return rows;
}

std::vector<MovedStepsView*> movedViews(const ConversationView& view) {
  std::vector<MovedStepsView*> views;
  for (QWidget* row : view.rows())
    if (auto* moved = qobject_cast<MovedStepsView*>(row)) views.push_back(moved);
  return views;
}

class MovedRuns : public ::testing::Test {
 protected:
  void SetUp() override { root_ = makeTempFolder("moved-runs") / "VeltaAgent"; }
  void TearDown() override {
    page_.reset();
    if (environment_) environment_->hub().cancelAll();
    environment_.reset();
  }

  // Saves the task as a task past its cap is saved, then opens it as the app does after a restart.
  ConversationView& saveAndOpen(const AgentTask& task) {
    {
      TaskStore store(PersistenceService(root_), {.recordCap = kCap});
      store.setTasks({task});
      store.update(task, false);
      store.waitForWrites();
      EXPECT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);
    }
    return open(task.id);
  }

  ConversationView& open(const Uuid& task) {
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root_, {}});
    page_ = std::make_unique<TaskDetailView>(*environment_, services_, [] {}, task);
    page_->resize(900, 700);
    page_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    ConversationView* view = page_->conversation();
    view->finishHistory();
    return *view;
  }

  fs::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<TaskDetailView> page_;
};

TEST_F(MovedRuns, EachMovedRunSaysWhereItsStepsAreAndShowsThemAllOnRequest) {
  AgentTask task = makeTask("Many steps", now());
  int64_t index = 1;
  addRun(task, index, 250, AgentRunOutcome::completed(""));
  addRun(task, index, 40, AgentRunOutcome::failed("The model refused."));
  addRun(task, index, 1, AgentRunOutcome::stoppedByUser("Step limit"));
  addRun(task, index, 200, AgentRunOutcome::cancelled());
  addRun(task, index, 3, AgentRunOutcome::completed(""));
  ConversationView& view = saveAndOpen(task);

  const AgentTask stored = *environment_->tasks().task(task.id);
  const std::vector<MovedStepsView*> moved = movedViews(view);
  size_t movedRuns = 0;
  for (const TaskMessage& message : stored.messages) movedRuns += movedStepsFile(message).has_value();
  ASSERT_GT(movedRuns, 1u) << "the fixture moves no steps";
  ASSERT_EQ(moved.size(), movedRuns);
  // Nothing looks like an answer that is not one: a moved run shows its line, then its ending.
  const std::vector<std::string> before = shownRows(view);
  EXPECT_EQ(std::count_if(before.begin(), before.end(), [](const std::string& row) { return row == "answer"; }), 2);

  size_t run = 0;
  for (size_t m = 0; m < stored.messages.size(); ++m) {
    const std::optional<fs::path> file = movedStepsFile(stored.messages[m]);
    if (!file) continue;
    MovedStepsView& line = *moved[run++];
    SCOPED_TRACE(line.text().toStdString());
    // The count is that of the step cards "Show Steps" brings, the answer being the bubble's.
    const size_t count = historySteps(task.messages[m]).size();
    EXPECT_EQ(line.text().toStdString(), "The " + std::to_string(count) +
                                             (count == 1 ? " step of this run was" : " steps of this run were") +
                                             " moved out of the task file to keep it small. "
                                             "They are kept in the app's data folder:");
    EXPECT_EQ(file->parent_path(), environment_->tasks().textsFolder() / task.id.toString());
    line.revealButton()->click();
    ASSERT_FALSE(services_.revealed.empty());
    EXPECT_EQ(services_.revealed.back(), *file);

    QSignalSpy ended(&line, &MovedStepsView::readingEnded);
    line.showButton()->click();
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_TRUE(line.problem().isEmpty()) << line.problem().toStdString();
    EXPECT_TRUE(line.showButton()->isHidden());
    // A hundred at a time, the rest on request.
    while (line.moreButton()->isVisibleTo(&line)) {
      EXPECT_EQ(line.cards().size() % 100, 0u);
      line.moreButton()->click();
    }
    EXPECT_EQ(line.cards().size(), count);
  }
  EXPECT_EQ(shownRows(view), expectedRows(task));
}

TEST_F(MovedRuns, StepsThatCannotBeReadAreSaidWithTheirFile) {
  AgentTask task = makeTask("Gone", now());
  int64_t index = 1;
  addRun(task, index, 300, AgentRunOutcome::completed(""));
  addRun(task, index, 3, AgentRunOutcome::completed(""));
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  } cases[] = {
      {"the file deleted", [](const fs::path& file) { fs::remove(file); }, "No such file or directory"},
      {"a link in its place",
       [](const fs::path& file) {
         const fs::path copy = makeTempFolder("moved-copy") / "steps.json";
         fs::copy_file(file, copy);
         fs::remove(file);
         fs::create_symlink(copy, file);
       },
       "is a symbolic link, not a file"},
      {"not steps", [](const fs::path& file) { writeFile(file, "{\"steps\": 1}"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    root_ = makeTempFolder("moved-gone") / "VeltaAgent";
    ConversationView& view = saveAndOpen(task);
    const std::vector<MovedStepsView*> moved = movedViews(view);
    ASSERT_FALSE(moved.empty());
    const AgentTask stored = *environment_->tasks().task(task.id);
    const fs::path file = *movedStepsFile(stored.messages[1]);
    c.spoil(file);
    const std::vector<std::string> before = shownRows(view);
    QSignalSpy ended(moved[0], &MovedStepsView::readingEnded);
    moved[0]->showButton()->click();
    ASSERT_TRUE(ended.wait(30000));
    const std::string problem = moved[0]->problem().toStdString();
    // The file named once, with the reason.
    EXPECT_TRUE(problem.starts_with("The steps could not be read: ")) << problem;
    const size_t named = problem.find(file.string());
    ASSERT_NE(named, std::string::npos) << problem;
    EXPECT_EQ(problem.find(file.string(), named + 1), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    EXPECT_TRUE(moved[0]->cards().empty());
    EXPECT_TRUE(moved[0]->showButton()->isEnabled());
    EXPECT_EQ(shownRows(view), before);
  }
}

// A task file written before moved steps went to the data folder names its workspace's
// .velta/outputs: the line says so, and the steps show from there; once the copy loading kept
// beside the task is all that is left, from that copy.
TEST_F(MovedRuns, AnOlderTaskFileShowsItsStepsFromItsWorkspace) {
  AgentTask task = makeTask("Older", now());
  const fs::path workspace = makeTempFolder("moved-older") / "ws";
  fs::create_directories(workspace / ".velta" / "outputs");
  task.workspacePath = workspace.string();
  int64_t index = 1;
  addRun(task, index, 5, AgentRunOutcome::failed("The model refused."));
  const AgentTask whole = task;
  TaskMessage& run = task.messages[1];
  Json steps = Json::array();
  for (const AgentStep& step : *run.steps) steps.push_back(step.toJSON());
  const std::string text = encodeJSONFile(steps);
  const fs::path file = workspace / ".velta" / "outputs" / ("task-run-" + run.id.toString() + "-steps-1.json");
  writeFile(file, text);
  AgentStep note;
  note.index = 1;
  note.status = AgentStepStatus::completed;
  note.text = "… [moved: 5 steps, " + std::to_string(text.size()) + " bytes — the steps are in " + file.string() + "]";
  run.steps = std::vector<AgentStep>{note};
  fs::create_directories(root_ / "Tasks");
  writeFile(root_ / "Tasks" / taskFileName(task.id), encodeJSONFile(task.toJSON()));

  ConversationView& view = open(task.id);
  const std::vector<MovedStepsView*> moved = movedViews(view);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0]->text().endsWith("They are kept in its workspace:")) << moved[0]->text().toStdString();
  // An older note counted every step; of a run that did not complete, all of them show.
  EXPECT_TRUE(moved[0]->text().startsWith("The 5 steps of this run were moved")) << moved[0]->text().toStdString();
  QSignalSpy ended(moved[0], &MovedStepsView::readingEnded);
  moved[0]->showButton()->click();
  ASSERT_TRUE(ended.wait(30000));
  EXPECT_TRUE(moved[0]->problem().isEmpty()) << moved[0]->problem().toStdString();
  EXPECT_EQ(shownRows(view), expectedRows(whole));

  // Loading kept a copy beside the task; the workspace's records are gone since.
  const fs::path copy = environment_->tasks().textsFolder() / task.id.toString() / file.filename();
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
  EXPECT_EQ(readFile(copy), text);
  fs::remove_all(workspace / ".velta");
  TearDown();
  ConversationView& again = open(task.id);
  const std::vector<MovedStepsView*> kept = movedViews(again);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0]->text().endsWith("They are kept in the app's data folder:")) << kept[0]->text().toStdString();
  kept[0]->revealButton()->click();
  EXPECT_EQ(services_.revealed.back(), copy);
  QSignalSpy keptEnded(kept[0], &MovedStepsView::readingEnded);
  kept[0]->showButton()->click();
  ASSERT_TRUE(keptEnded.wait(30000));
  EXPECT_TRUE(kept[0]->problem().isEmpty()) << kept[0]->problem().toStdString();
  EXPECT_EQ(shownRows(again), expectedRows(whole));
}

}  // namespace
}  // namespace moved_runs_test
}  // namespace velta::testing
