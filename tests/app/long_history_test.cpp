// A long task opened on its page: its conversation is drawn from the end, so the end shows first,
// and once every row is made it shows the same rows in the same order as the rules make them; a
// reader who scrolls up while the earlier rows come in keeps seeing the same rows; messages
// appended meanwhile come after the whole history. The template fill sheet keeps its buttons on
// the screen however many placeholders the template has, and its fields scroll.
#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "views/panels/template_fill_sheet.h"
#include "views/task/conversation_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_detail_view.h"
#include "views/task/task_rules.h"

namespace velta::testing {
namespace long_history_test {
namespace {

bool waitFor(const std::function<bool()>& predicate) { return QTest::qWaitFor(predicate, 60000); }

AgentStep toolStep(int64_t index) {
  AgentStep step;
  step.index = index;
  step.status = AgentStepStatus::completed;
  step.text = "Checking module " + std::to_string(index) + ".";
  AgentToolInvocation invocation;
  invocation.call = {"call-" + std::to_string(index), "bash", R"({"command":"make check"})", std::nullopt};
  invocation.result = ToolResult{invocation.call.id, "all " + std::to_string(index) + " checks pass\n", false};
  step.toolInvocations.push_back(invocation);
  return step;
}

// A prompt and a run of `steps` tool steps ending as `outcome` says; a completed run's last step
// is its answer, which the answer bubble shows instead of a card.
void addRun(AgentTask& task, int64_t& index, int steps, std::optional<AgentRunOutcome> outcome) {
  TaskMessage prompt;
  prompt.text = "Prompt before step " + std::to_string(index);
  task.messages.push_back(prompt);
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.steps.emplace();
  for (int i = 0; i < steps; ++i) run.steps->push_back(toolStep(index++));
  if (outcome && outcome->kind == AgentRunOutcome::Kind::completed) {
    run.text = std::string(static_cast<size_t>(index % 97) + 5, 'a');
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

// What each row shows, in a form that names its kind and its content.
std::string describe(QWidget* row) {
  if (auto* bubble = qobject_cast<UserBubbleView*>(row)) return "you: " + bubble->label()->text().toStdString();
  if (auto* card = qobject_cast<StepCardView*>(row)) return "step " + std::to_string(card->step().index);
  if (auto* notice = qobject_cast<RunNoticeView*>(row)) return "notice: " + notice->text().toStdString();
  if (auto* answer = qobject_cast<AgentAnswerBubbleView*>(row))
    return "answer of " + std::to_string(answer->answer()->totalBytes()) + " bytes";
  return "other";
}

// The rows the history must show, from the messages by the rules, independent of how they are made.
std::vector<std::string> expectedRows(const AgentTask& task) {
  std::vector<std::string> rows;
  for (const TaskMessage& message : task.messages) {
    if (message.kind == TaskMessage::Kind::user) {
      rows.push_back("you: " + message.text);
      continue;
    }
    for (const AgentStep& step : historySteps(message)) rows.push_back("step " + std::to_string(step.index));
    if (!message.outcome) continue;
    if (const auto notice = outcomeNotice(*message.outcome))
      rows.push_back("notice: " + notice->text);
    else
      rows.push_back("answer of " + std::to_string(message.text.size()) + " bytes");
  }
  return rows;
}

std::vector<std::string> shownRows(const ConversationView& view) {
  std::vector<std::string> rows;
  for (QWidget* row : view.rows()) rows.push_back(describe(row));
  return rows;
}

bool wholeIn(QWidget* widget, QWidget* viewport) {
  return widget && widget->isVisible() &&
         viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
}

class LongHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{makeTempFolder("long") / "VeltaAgent", {}});
  }
  void TearDown() override {
    page_.reset();
    environment_->hub().cancelAll();
    environment_.reset();
  }

  TaskDetailView& open(const AgentTask& task) {
    environment_->tasks().setTasks({task});
    page_ = std::make_unique<TaskDetailView>(*environment_, services_, [] {}, task.id);
    page_->resize(900, 700);
    page_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    return *page_;
  }

  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<TaskDetailView> page_;
};

TEST_F(LongHistory, EveryShapeShowsItsRowsInOrderWithTheEndInView) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::optional<AgentRunOutcome>>> runs;
  };
  const Case cases[] = {
      {"one short run", {{3, AgentRunOutcome::completed("")}}},
      {"every ending",
       {{40, AgentRunOutcome::completed("")},
        {30, AgentRunOutcome::failed("The model refused.")},
        {20, AgentRunOutcome::stoppedByUser("Step limit")},
        {10, AgentRunOutcome::cancelled()},
        {5, std::nullopt}}},
      {"long runs ending in a failure", {{150, AgentRunOutcome::completed("")}, {150, AgentRunOutcome::failed("No key.")}}},
      {"long runs ending in an answer", {{200, AgentRunOutcome::cancelled()}, {200, AgentRunOutcome::completed("")}}},
  };
  for (const Case& c : cases) {
    AgentTask task = makeTask(c.name, now());
    int64_t index = 1;
    for (const auto& [steps, outcome] : c.runs) addRun(task, index, steps, outcome);
    TaskDetailView& page = open(task);
    ConversationView* view = page.conversation();
    ASSERT_NE(view, nullptr) << c.name;
    QScrollArea* area = view->scrollArea();
    // The end is what shows first, and stays in view while the earlier rows come in.
    ASSERT_TRUE(waitFor([&] { return !view->rows().empty() && wholeIn(view->rows().back(), area->viewport()); }))
        << c.name;
    EXPECT_EQ(describe(view->rows().back()), expectedRows(task).back()) << c.name;
    ASSERT_TRUE(waitFor([&] { return view->historyPending() == 0; })) << c.name;
    EXPECT_EQ(shownRows(*view), expectedRows(task)) << c.name;
    ASSERT_TRUE(waitFor([&] { return wholeIn(view->bottomMarker(), area->viewport()); })) << c.name;
    EXPECT_TRUE(view->pinned()) << c.name;
    EXPECT_TRUE(wholeIn(view->rows().back(), area->viewport())) << c.name;
  }
}

TEST_F(LongHistory, AReaderWhoScrolledUpKeepsTheSameRowsWhileEarlierOnesComeIn) {
  AgentTask task = makeTask("Long", now());
  int64_t index = 1;
  for (int run = 0; run < 3; ++run) addRun(task, index, 200, AgentRunOutcome::completed(""));
  TaskDetailView& page = open(task);
  ConversationView* view = page.conversation();
  QScrollArea* area = view->scrollArea();
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 2 * area->viewport()->height(); }));
  // The reader goes a page up: the row at the top of the view is the one to keep in place.
  bar->setValue(bar->maximum() - 2 * area->viewport()->height());
  ASSERT_FALSE(view->pinned());
  QWidget* read = nullptr;
  for (QWidget* row : view->rows())
    if (row->isVisible() && row->mapTo(area->viewport(), QPoint(0, 0)).y() >= 0) {
      read = row;
      break;
    }
  ASSERT_NE(read, nullptr);
  const int readAt = read->mapTo(area->viewport(), QPoint(0, 0)).y();
  ASSERT_TRUE(waitFor([&] { return view->historyPending() == 0; }));
  QTest::qWait(50);
  // Rows coming into view are measured again as shown, which may move it by a few points; the
  // thousands of points the earlier rows add above it never reach it.
  EXPECT_NEAR(read->mapTo(area->viewport(), QPoint(0, 0)).y(), readAt, 20);
  EXPECT_FALSE(view->pinned());
  EXPECT_EQ(shownRows(*view), expectedRows(task));
}

// One slow wheel notch up while the earlier rows still come in leaves the reader within the
// pinned margin; the rows coming in above never take them back to the end.
TEST_F(LongHistory, ASingleWheelNotchWhileTheHistoryLoadsIsKept) {
  AgentTask task = makeTask("Long", now());
  int64_t index = 1;
  for (int run = 0; run < 3; ++run) addRun(task, index, 200, AgentRunOutcome::completed(""));
  TaskDetailView& page = open(task);
  ConversationView* view = page.conversation();
  QScrollArea* area = view->scrollArea();
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 2 * area->viewport()->height() && bar->value() == bar->maximum(); }));
  ASSERT_GT(view->historyPending(), 0u) << "the history loaded before the notch";
  const QPointF at(50, 50);
  QWheelEvent notch(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(area->viewport(), &notch);
  const int away = bar->maximum() - bar->value();
  ASSERT_GT(away, 0) << "the notch did not scroll";
  ASSERT_TRUE(waitFor([&] { return view->historyPending() == 0; }));
  QTest::qWait(50);
  // Rows coming into view are measured again as shown, which may move it by a few points; it is
  // never taken back to the end.
  EXPECT_GT(bar->maximum() - bar->value(), away / 2);
}

TEST_F(LongHistory, MessagesAddedWhileTheHistoryIsDrawnComeAfterIt) {
  AgentTask task = makeTask("Long", now());
  int64_t index = 1;
  for (int run = 0; run < 2; ++run) addRun(task, index, 300, AgentRunOutcome::completed(""));
  TaskDetailView& page = open(task);
  ConversationView* view = page.conversation();
  addRun(task, index, 4, AgentRunOutcome::failed("Out of budget."));
  environment_->tasks().update(task, true);
  ASSERT_TRUE(waitFor([&] { return view->historyPending() == 0; }));
  EXPECT_EQ(shownRows(*view), expectedRows(task));
  // Messages taken away: the history is drawn anew from what is left.
  task.messages.resize(2);
  environment_->tasks().update(task, true);
  view->finishHistory();
  EXPECT_EQ(shownRows(*view), expectedRows(task));
}

// ---- The fill sheet on a small screen and a large one.

TEST(FillSheetOnScreen, FitsTheScreenWithItsButtonsAndEveryFieldReachable) {
  struct Case {
    const char* screen;
    int names;
    bool scrolls;
  };
  const Case cases[] = {{"desktop", 2, false}, {"small", 2, false}, {"small", 60, true}, {"small", 10000, true},
                        {"desktop", 10000, true}};
  for (const Case& c : cases) {
    QScreen* screen = nullptr;
    for (QScreen* each : QGuiApplication::screens())
      if (each->name() == c.screen) screen = each;
    ASSERT_NE(screen, nullptr) << c.screen;
    QWidget owner;
    owner.setScreen(screen);
    owner.move(screen->geometry().topLeft());
    owner.resize(400, 300);
    owner.show();
    TaskTemplate item;
    item.title = "Many names";
    for (int i = 0; i < c.names; ++i) item.prompt += "{{name" + std::to_string(i) + "}} ";
    TemplateFillSheet sheet(item, {}, &owner);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const std::string name = std::string(c.screen) + " with " + std::to_string(c.names);
    EXPECT_LE(sheet.frameGeometry().height(), screen->availableGeometry().height()) << name;
    EXPECT_LE(sheet.height(), screen->availableGeometry().height()) << name;
    for (QPushButton* button : {sheet.useButton(), sheet.cancelButton()})
      EXPECT_TRUE(wholeIn(button, &sheet)) << name << ": " << button->text().toStdString();
    QScrollArea* fields = sheet.fieldsArea();
    EXPECT_EQ(fields->verticalScrollBar()->maximum() > 0, c.scrolls) << name;
    // The last field is reached by scrolling, and takes what is typed.
    QLineEdit* last = sheet.fields().back();
    last->setFocus();
    fields->ensureWidgetVisible(last);
    EXPECT_TRUE(wholeIn(last, fields->viewport())) << name;
    QTest::keyClicks(last, "v");
    EXPECT_TRUE(sheet.previewText().startsWith("{{name0}}")) << name;
    EXPECT_EQ(sheet.values().at("name" + std::to_string(c.names - 1)), "v") << name;
  }
}

// Fields and preview stand 12 points apart, however many fields, also when the window manager
// gives the sheet more height than it asked for.
TEST(FillSheetOnScreen, TheFieldsEndTwelvePointsAboveThePreview) {
  for (int names : {1, 2, 4, 6}) for (int more : {0, 60}) {
    SCOPED_TRACE(::testing::Message() << names << " fields, " << more << " points taller");
    TaskTemplate item;
    item.title = "Few names";
    for (int i = 0; i < names; ++i) item.prompt += "{{name" + std::to_string(i) + "}} ";
    TemplateFillSheet sheet(item, {});
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    if (more > 0) {
      sheet.resize(sheet.width(), sheet.height() + more);
      QApplication::processEvents();
    }
    QWidget* preview = sheet.findChild<QWidget*>("preview");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(sheet.fieldsArea()->verticalScrollBar()->maximum(), 0);
    int fieldsEnd = 0;
    for (QLineEdit* field : sheet.fields()) fieldsEnd = std::max(fieldsEnd, field->mapTo(&sheet, QPoint(0, field->height())).y());
    for (QLabel* label : sheet.findChildren<QLabel*>())
      if (label->parentWidget() == sheet.fieldsArea()->widget())
        fieldsEnd = std::max(fieldsEnd, label->mapTo(&sheet, QPoint(0, label->height())).y());
    EXPECT_EQ(preview->y() - fieldsEnd, 12);
  }
}

}  // namespace
}  // namespace long_history_test
}  // namespace velta::testing
