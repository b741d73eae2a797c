// The plan panel, the terminal drawer and the file preview over a run controller fed with
// fixture values (or a real workspace where the controller reads and rescans): what they show,
// the clock, renames, the tab reloads and the audit request, the live feed at its cap, the
// preview's opening and closing and the reveal button.
#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include <fstream>

#include "platform/iso_date.h"
#include "providers/mock_provider_client.h"
#include "safety/policy/audit_log.h"
#include "state/background_work.h"
#include "state/run_controller.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "views/panels/file_preview_sheet.h"
#include "views/panels/panel_widgets.h"
#include "views/panels/plan_panel_view.h"
#include "views/panels/terminal_drawer_view.h"
#include "views/task/run_cards.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace panel_views_test {
namespace {

using namespace std::chrono_literals;

// Turns the event loop until the predicate holds or 15 seconds have passed, so results from
// workers can arrive meanwhile. Failure shows only in the return value, so callers wrap it in an
// assertion.
bool waitFor(const std::function<bool()>& predicate) { return QTest::qWaitFor(predicate, 15000); }

// A clock that stands still until a test ticks it, through the signal inherited from PlanClock, so
// panels see only the times a test chooses.
class ManualPlanClock final : public PlanClock {
 public:
  void tick(Date time) { emit ticked(time); }
};

// Three steps are done, the fourth is pending with an empty note, the fifth failed with a real one
// and the last two are plain pending ones. A failed step does not count as done, so the panel
// reads 3/7.
TaskPlan sevenItems() {
  TaskPlan plan;
  for (int i = 0; i < 7; ++i)
    plan.items.push_back(PlanItem{Uuid(), "Step " + std::to_string(i + 1),
                                  i < 3 ? PlanItemStatus::done : PlanItemStatus::pending,
                                  i == 3 ? std::optional<std::string>("") : std::nullopt});
  plan.items[4].status = PlanItemStatus::failed;
  plan.items[4].note = "exit 2";
  return plan;
}

// Holds one task with a real folder as its workspace and the controller the hub hands out for it.
// Tests either push values in with showFixture or let the controller read the folder. Views are
// made inside the tests, so they are gone before TearDown drops the environment.
class PanelViews : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeTempFolder("panels");
    workspace_ = root_ / "project";
    std::filesystem::create_directories(workspace_);
    // Written before the controller first scans the folder, so it belongs to the starting state;
    // the Files tab is expected to list only files added later.
    writeFile(workspace_ / "README.md", "# Project\n");
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root_ / "VeltaAgent", {}});
    AgentTask task = makeTask("Panels", now());
    task.workspacePath = workspace_.string();
    taskID_ = task.id;
    environment_->tasks().setTasks({task});
    environment_->tasks().save(task);
    controller_ = environment_->hub().controller(taskID_);
    // The controller adopts the workspace on a worker, then rescans it on another.
    for (int hop = 0; hop < 2; ++hop) {
      // Waiting finishes the worker's job, and processing events delivers its result on this
      // thread, which starts the second job. One round would leave the rescan running into the
      // test.
      BackgroundWork::instance().waitForAll();
      QCoreApplication::processEvents();
    }
  }

  void TearDown() override {
    // Workers may still have results meant for the controller, so they are finished and delivered
    // while the environment is alive.
    BackgroundWork::instance().waitForAll();
    QCoreApplication::processEvents();
    environment_.reset();
  }

  std::unique_ptr<TerminalDrawerView> drawer(RunController* controller) {
    auto view = std::make_unique<TerminalDrawerView>(controller, environment_->uiState(), services_,
                                                      environment_->clock());
    view->resize(900, 240);
    view->show();
    return view;
  }

  // The plan panel, shown, over the controller showing `fixture` with the seven-item plan.
  std::unique_ptr<PlanPanelView> sevenItemPanel(RunController::Fixture& fixture) {
    // Built before the plan arrives, so the rows come from an update and not from the constructor.
    // The caller keeps the fixture; showing it again after a change carries the same item ids,
    // which lets the panel keep its rows.
    auto panel = std::make_unique<PlanPanelView>(controller_, now(), planClock_);
    panel->show();
    fixture.plan = sevenItems();
    controller_->showFixture(fixture);
    return panel;
  }

  std::filesystem::path root_;
  std::filesystem::path workspace_;
  ManualPlanClock planClock_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  Uuid taskID_;
  // Borrowed from the environment's hub, so it is valid only until environment_ is reset.
  RunController* controller_ = nullptr;
};

TEST_F(PanelViews, PlanPanelShowsThePlanAndMovesItsClockOnlyWhileRunning) {
  const Date start = *parseISO8601("2026-12-13T10:00:00Z");
  ManualPlanClock clock;
  PlanPanelView panel(controller_, start, clock);
  panel.show();
  EXPECT_FALSE(panel.emptyPlan()->isHidden());
  EXPECT_TRUE(panel.countLabel()->isHidden());
  EXPECT_TRUE(panel.progress()->isHidden());
  // With no run yet, the meters show zero against the default budgets of 50 steps, 500,000 tokens
  // and 1800 seconds.
  EXPECT_EQ(panel.stepsMeter().text->text(), "0/50");
  EXPECT_EQ(panel.tokensMeter().text->text(), "0/500K");
  EXPECT_EQ(panel.timeMeter().text->text(), "0m/30m");
  EXPECT_EQ(panel.stepsMeter().bar->fraction(), 0);

  RunController::Fixture fixture;
  fixture.plan = sevenItems();
  // 43 of 50 steps is 86 percent, past the 85 percent line, so this meter takes the warning tint
  // while 999 of 500,000 tokens keeps the accent.
  fixture.stepsUsed = 43;
  fixture.tokensUsed = 999;
  fixture.runStartedAt = start;
  controller_->showFixture(fixture);
  EXPECT_TRUE(panel.emptyPlan()->isHidden());
  EXPECT_EQ(panel.countLabel()->text(), "3/7");
  EXPECT_DOUBLE_EQ(panel.progress()->fraction(), 3.0 / 7);
  ASSERT_EQ(panel.rows().size(), 7u);
  EXPECT_TRUE(panel.rows()[0]->titleLabel()->font().strikeOut());
  EXPECT_TRUE(panel.rows()[3]->noteLabel()->isHidden());  // an empty note shows no line
  EXPECT_EQ(panel.rows()[4]->noteLabel()->text(), "exit 2");
  EXPECT_EQ(panel.stepsMeter().bar->tint(), ColorToken::warning);
  EXPECT_EQ(panel.tokensMeter().text->text(), "999/500K");
  EXPECT_EQ(panel.tokensMeter().bar->tint(), ColorToken::accent);

  clock.tick(start + 150s);  // no run going: nothing moves
  EXPECT_EQ(panel.now(), start);
  EXPECT_EQ(panel.timeMeter().text->text(), "0m/30m");
  fixture.isRunning = true;
  controller_->showFixture(fixture);
  clock.tick(start + 150s);
  EXPECT_EQ(panel.now(), start + 150s);
  EXPECT_EQ(panel.timeMeter().text->text(), "2m/30m");
  clock.tick(start + 5h);
  EXPECT_EQ(panel.timeMeter().text->text(), "30m/30m");
  // With a budget that is no number the cap disappears, and the five hours of the last tick, held
  // at 30m until now, show in full as 300 minutes beside a dash.
  fixture.loopGuardConfiguration.wallClockBudget = std::numeric_limits<double>::quiet_NaN();
  controller_->showFixture(fixture);
  EXPECT_EQ(panel.timeMeter().text->text(), "300m/—");
  fixture.isRunning = false;
  controller_->showFixture(fixture);
}

// The time meter tells the run's own time: a finished run its duration, whenever the panel was
// made or last ticked, and a running one never less than nothing.
TEST_F(PanelViews, TimeMeterShowsAFinishedRunsDurationAndNeverReadsNegative) {
  const Date start = *parseISO8601("2026-12-13T10:00:00Z");
  // A finished run counts from its start to its end, whatever the panel's time: 310 seconds show
  // as 5m even an hour later. The running case uses the panel's time, which lies five minutes
  // before the start, so the difference of -300 seconds is held at 0. Two hours are capped at 30m.
  const struct {
    const char* name;
    Date panelTime;  // the page's time when the panel was made
    bool running;
    std::optional<Date> ended;
    const char* shown;
  } cases[] = {
      {"short run on a page opened earlier", start - 5min, false, start + 400ms, "0m/30m"},
      {"one-second run viewed later", start + 3min, false, start + 1s, "0m/30m"},
      {"five-minute run viewed later", start + 1h, false, start + 5min + 10s, "5m/30m"},
      {"running, no tick yet since an earlier page", start - 5min, true, std::nullopt, "0m/30m"},
      {"long run ended past the budget", start - 5min, false, start + 2h, "30m/30m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualPlanClock clock;
    PlanPanelView panel(controller_, c.panelTime, clock);
    RunController::Fixture fixture;
    fixture.isRunning = c.running;
    fixture.runStartedAt = start;
    fixture.runEndedAt = c.ended;
    controller_->showFixture(fixture);
    EXPECT_EQ(panel.timeMeter().text->text(), c.shown);
    EXPECT_GE(panel.timeMeter().bar->fraction(), 0);
  }

  // A panel on screen while its run ends stops at that run's end, not at its last tick.
  ManualPlanClock clock;
  PlanPanelView panel(controller_, start, clock);
  RunController::Fixture fixture;
  fixture.isRunning = true;
  fixture.runStartedAt = start;
  controller_->showFixture(fixture);
  clock.tick(start + 2min + 30s);
  EXPECT_EQ(panel.timeMeter().text->text(), "2m/30m");
  fixture.isRunning = false;
  // The end is at 239 seconds, 89 after the last tick, so 3m can only come from the run's own end;
  // the panel's time would still give 2m.
  fixture.runEndedAt = start + 3min + 59s;
  controller_->showFixture(fixture);
  EXPECT_EQ(panel.timeMeter().text->text(), "3m/30m");
}

// A status change runs the icon's appear motion (here straight to its end), a rename does not.
TEST_F(PanelViews, StatusChangeAnimatesTheRowsIcon) {
  RunController::Fixture fixture;
  std::unique_ptr<PlanPanelView> shown = sevenItemPanel(fixture);
  PlanPanelView& panel = *shown;
  // Kept across the updates: the row must stay the same object, for a rebuilt one would have a new
  // icon and no status change to animate.
  PlanItemRow* row = panel.rows()[5];
  ASSERT_EQ(row->statusIcon()->status(), PlanItemStatus::pending);
  int started = 0;
  // Counts only changes into Running. As animations jump to their end, the motion has stopped
  // again when showFixture returns, so its final state alone would not show that it ran.
  QObject::connect(&row->statusIcon()->motion(), &QAbstractAnimation::stateChanged, &panel,
                   [&](QAbstractAnimation::State state) { started += state == QAbstractAnimation::Running; });
  const PlanItemStatus steps[] = {PlanItemStatus::active, PlanItemStatus::done, PlanItemStatus::failed};
  for (PlanItemStatus status : steps) {
    fixture.plan->items[5].status = status;
    controller_->showFixture(fixture);
    ASSERT_EQ(panel.rows()[5], row);
    EXPECT_EQ(row->statusIcon()->status(), status);
    EXPECT_EQ(row->statusIcon()->motion().state(), QAbstractAnimation::Stopped);
  }
  EXPECT_EQ(started, 3);
  fixture.plan->items[5].title = "Renamed";
  controller_->showFixture(fixture);
  EXPECT_EQ(started, 3);
  row->statusIcon()->grab();  // draws
}

TEST_F(PanelViews, RenameHandsTheFieldOnUntrimmedAndLeavesThePlanToTheController) {
  PlanItem item{Uuid(), "Old", PlanItemStatus::active, std::nullopt};
  std::vector<QString> handed;
  // A row on its own, without panel or controller, shows how the work is split: it passes the text
  // on as typed, and the callback decides what to keep.
  PlanItemRow row(item, [&](const QString& text) { handed.push_back(text); });
  row.show();
  QTest::mouseDClick(row.titleLabel(), Qt::LeftButton);
  ASSERT_TRUE(row.editing());
  EXPECT_EQ(row.editor()->text(), "Old");
  row.editor()->setText("  New  ");
  QTest::keyClick(row.editor(), Qt::Key_Return);
  EXPECT_FALSE(row.editing());
  EXPECT_THAT(handed, ::testing::ElementsAre(QString("  New  ")));
  EXPECT_EQ(row.item().title, "Old");  // the row never edits the item itself

  RunController::Fixture fixture;
  std::unique_ptr<PlanPanelView> shown = sevenItemPanel(fixture);
  PlanPanelView& panel = *shown;
  // The cases follow one another on the same item, so the blank names meet the title stored by the
  // first case and "New" stays. The spaces are trimmed by the controller, since the lone row above
  // handed them on.
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{"  New  ", "New"}, {"   ", "New"}, {"\t\n", "New"}, {"<b>x</b>", "<b>x</b>"}};
  for (const auto& c : cases) {
    PlanItemRow* first = panel.rows()[0];
    QTest::mouseDClick(first->titleLabel(), Qt::LeftButton);
    first->editor()->setText(c.typed);
    QTest::keyClick(first->editor(), Qt::Key_Return);
    EXPECT_EQ(controller_->plan()->items[0].title, c.stored) << c.typed;
    EXPECT_EQ(panel.rows()[0], first);  // the row stays with its item
    EXPECT_FALSE(first->editing());
    EXPECT_EQ(first->titleLabel()->text(), c.stored);
    // Plain text format keeps tags in a title literal; a QLabel's default format would detect and
    // render them.
    EXPECT_EQ(first->titleLabel()->textFormat(), Qt::PlainText);
  }

  // An item that goes while its field is open: the row goes with it.
  QTest::mouseDClick(panel.rows()[1]->titleLabel(), Qt::LeftButton);
  fixture.plan->items.erase(fixture.plan->items.begin() + 1);
  controller_->showFixture(fixture);
  // Carries out deletions put off with deleteLater(), so a row removed in that way is really gone
  // while the panel lives on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(panel.rows().size(), 6u);
  fixture.plan = TaskPlan{};
  controller_->showFixture(fixture);
  EXPECT_FALSE(panel.emptyPlan()->isHidden());
  EXPECT_TRUE(panel.countLabel()->isHidden());
}

TEST_F(PanelViews, LiveFeedHoldsTheControllersLinesAndFollowsAtTheCap) {
  auto view = drawer(controller_);
  EXPECT_EQ(view->liveFeed()->placeholderText(), QString::fromUtf8(DrawerTexts::liveEmpty.data()));
  controller_->appendFixtureLine(TerminalLine::Kind::stderr_, "boom <b>x</b> \u202Eevil");
  controller_->appendFixtureLine(TerminalLine::Kind::stdout_, std::string(10'000, 'w'));
  QTextDocument* document = view->liveFeed()->document();
  ASSERT_EQ(document->blockCount(), 2);
  EXPECT_EQ(document->firstBlock().text(), "boom <b>x</b> \\u{202E}evil");
  EXPECT_EQ(document->firstBlock().begin().fragment().charFormat().foreground().color(), themeColor(ColorToken::danger));
  EXPECT_EQ(document->lastBlock().text().size(), 10'000);

  for (int i = 0; i < 4'100; ++i) controller_->appendFixtureLine(TerminalLine::Kind::meta, "line " + std::to_string(i));
  QCoreApplication::processEvents();
  EXPECT_EQ(document->blockCount(), 4'000);
  EXPECT_EQ(document->firstBlock().text().toStdString(), controller_->terminalLines().front().text);
  EXPECT_EQ(document->lastBlock().text(), "line 4099");
  QScrollBar* scroll = view->liveFeed()->verticalScrollBar();
  EXPECT_EQ(scroll->value(), scroll->maximum());
  // Scrolled to the top first, so reaching the bottom again has to come from the new line. One
  // line leaves as one arrives and the count stays at 4000, so following cannot depend on the
  // count growing.
  scroll->setValue(0);
  controller_->appendFixtureLine(TerminalLine::Kind::command, "$ make");  // at the cap: still follows
  EXPECT_EQ(document->blockCount(), 4'000);
  EXPECT_EQ(scroll->value(), scroll->maximum());
}

// The placeholder stands only while there are no lines; one line that happens to be empty is a
// line, and the feed shows it rather than the placeholder.
TEST_F(PanelViews, LivePlaceholderOnlyWithoutLines) {
  auto view = drawer(controller_);
  const QString placeholder = QString::fromUtf8(DrawerTexts::liveEmpty.data());
  EXPECT_EQ(view->liveFeed()->placeholderText(), placeholder);
  controller_->appendFixtureLine(TerminalLine::Kind::stdout_, "");
  // A QTextDocument has one block even when it holds nothing, so the count alone cannot tell an
  // empty feed from one empty line; the cleared placeholder can.
  EXPECT_EQ(view->liveFeed()->document()->blockCount(), 1);
  EXPECT_TRUE(view->liveFeed()->placeholderText().isEmpty());
  controller_->appendFixtureLine(TerminalLine::Kind::stdout_, "");
  EXPECT_EQ(view->liveFeed()->document()->blockCount(), 2);
  EXPECT_TRUE(view->liveFeed()->placeholderText().isEmpty());

  // A drawer made over a controller whose only line is empty.
  auto later = drawer(controller_);
  // Here the line exists before the view does, so the placeholder has to be cleared while the
  // drawer is built; no later append will do it.
  EXPECT_TRUE(later->liveFeed()->placeholderText().isEmpty());
}

// Selecting a tab moves the selection's fill with the picker motion (here at once: animations
// are off in tests); the fill ends on the new tab.
TEST_F(PanelViews, TabChangeMovesTheSelectionWithTheMotion) {
  auto view = drawer(controller_);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->tabBar()->fillRect(), QRectF(view->tabButton(DrawerTab::live)->geometry()));
  int started = 0;
  QObject::connect(&view->tabBar()->motion(), &QAbstractAnimation::stateChanged, view.get(),
                   [&](QAbstractAnimation::State state) { started += state == QAbstractAnimation::Running; });
  QTest::mouseClick(view->tabButton(DrawerTab::files), Qt::LeftButton);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(view->tabBar()->motion().state(), QAbstractAnimation::Stopped);  // jumped to its end
  EXPECT_EQ(view->tabBar()->fillRect(), QRectF(view->tabButton(DrawerTab::files)->geometry()));
  QTest::mouseClick(view->tabButton(DrawerTab::files), Qt::LeftButton);  // the selected tab: nothing moves
  EXPECT_EQ(started, 1);
  // The request is a counter, so raising it by one asks for the log; a flag already set could not
  // ask twice.
  environment_->uiState().setAuditLogRequest(environment_->uiState().auditLogRequest() + 1);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(view->tabBar()->fillRect(), QRectF(view->tabButton(DrawerTab::audit)->geometry()));
}

// A task without a workspace gets one when its first run starts; the drawer already on screen
// names it then, not only after a later reload.
TEST_F(PanelViews, FolderNameFollowsAWorkspaceARunCreates) {
  AgentTask fresh = makeTask("Fresh", now());
  // Replaces the fixture's task in the list with one that has no workspace path, so the drawer
  // begins without a folder to name.
  environment_->tasks().setTasks({fresh});
  environment_->tasks().save(fresh);
  RunController* controller = environment_->hub().controller(fresh.id);
  BackgroundWork::instance().waitForAll();
  QCoreApplication::processEvents();
  auto view = drawer(controller);
  EXPECT_TRUE(view->folderLabel()->isHidden());
  controller->start("List the folder", MockProviderClient::model(), std::nullopt,
                    std::make_shared<MockProviderClient>([](std::string_view) { return std::nullopt; }), "test");
  ASSERT_TRUE(waitFor([&] { return !controller->isStarting(); }));
  const auto root = controller->workspaceRoot();
  ASSERT_TRUE(root);
  EXPECT_FALSE(view->folderLabel()->isHidden());
  EXPECT_EQ(view->folderLabel()->text().toStdString(), root->filename().string());
  // Ends the run and waits for it, so none is still going when TearDown drops the environment.
  controller->cancel();
  ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
}

TEST_F(PanelViews, TabsReloadThroughTheControllerAndTheAuditRequestSelectsTheLog) {
  std::ofstream log(AuditLog::fileIn(workspace_));
  // The first entry has no exit code at all, which must stay distinct from the 0 of the second.
  // The rest cover a failing code and a negative one.
  const std::tuple<const char*, std::optional<int32_t>> rows[] = {
      {"<b>x</b>", std::nullopt}, {"echo \u202Egnp.exe", 0}, {"false", 1}, {"kill", -1}};
  for (const auto& [payload, code] : rows) {
    AuditEntry entry;
    entry.actionKind = "bash";
    entry.payload = payload;
    entry.exitCode = code;
    entry.ruling = PolicyDecisionRecord::Ruling::autoAllowed;
    log << entry.toJSON().dump() << "\n";
  }
  log.close();
  // Added after SetUp's scan, so it is the one file the Files tab should list.
  writeFile(workspace_ / "made.txt", "new\n");

  auto view = drawer(controller_);
  EXPECT_EQ(view->folderLabel()->text(), "project");
  EXPECT_FALSE(view->folderLabel()->isHidden());
  EXPECT_EQ(view->tab(), DrawerTab::live);
  EXPECT_TRUE(view->fileRows().empty());

  environment_->uiState().setAuditLogRequest(environment_->uiState().auditLogRequest() + 1);
  EXPECT_EQ(view->tab(), DrawerTab::audit);
  QAbstractItemModel* model = view->auditList()->model();
  ASSERT_TRUE(waitFor([&] { return model->rowCount() == 4; }));
  EXPECT_TRUE(view->auditList()->isVisible());
  // A missing exit code comes back as an invalid QVariant, which compares unequal to one holding
  // 0.
  const struct {
    int row;
    const char* shown;
    QVariant exit;
  } expected[] = {{0, "<b>x</b>", QVariant()}, {1, "echo \\u{202E}gnp.exe", 0}, {2, "false", 1}, {3, "kill", -1}};
  for (const auto& e : expected) {
    const QModelIndex index = model->index(e.row, 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), e.shown);
    EXPECT_EQ(index.data(AuditLogModel::exitCodeRole), e.exit) << e.row;
    EXPECT_EQ(index.data(AuditLogModel::rulingRole).toString(), "autoAllowed");
  }
  QTextDocument tip;  // as Qt shows a tooltip: markup is rendered, so the payload must come out literal
  // Loading the tooltip as HTML and reading it back as plain text undoes one level of escaping; an
  // unescaped payload would lose its tags and come back as x.
  tip.setHtml(model->index(0, 0).data(Qt::ToolTipRole).toString());
  EXPECT_EQ(tip.toPlainText(), "<b>x</b>");
  view->auditList()->viewport()->grab();  // the rows draw

  QTest::mouseClick(view->tabButton(DrawerTab::files), Qt::LeftButton);
  EXPECT_EQ(view->tab(), DrawerTab::files);
  ASSERT_TRUE(waitFor([&] { return view->fileRows().size() == 1; }));
  EXPECT_TRUE(view->filesEmpty()->isHidden());
  EXPECT_EQ(view->fileRows()[0]->entry().path, "made.txt");

  QTest::mouseClick(view->tabButton(DrawerTab::live), Qt::LeftButton);
  environment_->uiState().setAuditLogRequest(environment_->uiState().auditLogRequest() + 1);
  EXPECT_EQ(view->tab(), DrawerTab::audit);

  // Asked for again with the log on screen: the action logged meanwhile shows.
  ASSERT_TRUE(waitFor([&] { return model->rowCount() == 4; }));
  // The temporary stream closes at the end of the statement, so the line is written before the
  // request. The tab does not change this time, so the reload must come from the request itself.
  std::ofstream(AuditLog::fileIn(workspace_), std::ios::app) << AuditEntry{}.toJSON().dump() << "\n";
  environment_->uiState().setAuditLogRequest(environment_->uiState().auditLogRequest() + 1);
  EXPECT_TRUE(waitFor([&] { return model->rowCount() == 5; }));
}

TEST_F(PanelViews, WithoutAWorkspaceEveryTabShowsItsEmptyText) {
  // Two ways to have no workspace: no controller at all, and one for an id that no seeded task
  // carries. The cast gives both elements one type, without which the list's type could not be
  // deduced.
  for (RunController* controller : {static_cast<RunController*>(nullptr), environment_->hub().controller(Uuid())}) {
    auto view = drawer(controller);
    EXPECT_TRUE(view->folderLabel()->isHidden());
    view->selectTab(DrawerTab::audit);
    EXPECT_FALSE(view->auditEmpty()->isHidden());
    view->selectTab(DrawerTab::files);
    EXPECT_FALSE(view->filesEmpty()->isHidden());
    EXPECT_TRUE(view->fileRows().empty());
  }
}

TEST_F(PanelViews, FileRowsOpenThePreviewOrRevealTheFile) {
  writeFile(workspace_ / "notes.txt", "first\nsecond\n");
  auto view = drawer(controller_);
  view->selectTab(DrawerTab::files);
  ASSERT_TRUE(waitFor([&] { return view->fileRows().size() == 1; }));
  FileRowView* row = view->fileRows()[0];

  QTest::mouseClick(row->revealButton(), Qt::LeftButton);
  EXPECT_THAT(services_.revealed, ::testing::ElementsAre(workspace_ / "notes.txt"));
  EXPECT_EQ(view->preview(), nullptr);

  // A point near the left edge stays clear of the reveal button, so the click goes to the row.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
  // The sheet goes away after closing, and a QPointer turns null then, which is what the last wait
  // checks.
  QPointer<FilePreviewSheet> sheet = view->preview();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->size(), QSize(760, 560));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(waitFor([&] { return sheet && sheet->loaded(); }));
  EXPECT_EQ(sheet->textArea()->toPlainText(), "first\nsecond\n");
  QTest::mouseClick(sheet->revealButton(), Qt::LeftButton);
  EXPECT_EQ(services_.revealed.size(), 2u);
  EXPECT_TRUE(sheet->isVisible());  // revealing keeps the sheet open
  sheet->textArea()->setFocus();  // Return closes also from the read-only text
  QTest::keyClick(sheet->textArea(), Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return !sheet; }));
  EXPECT_EQ(view->tab(), DrawerTab::files);
}

TEST_F(PanelViews, APreviewClosedBeforeItsReadLandsStaysEmpty) {
  writeFile(workspace_ / "late.txt", "late");
  FilePreviewSheet sheet("late.txt", workspace_, services_);
  sheet.open();
  // Closed before the event loop runs, so the text cannot have been delivered yet. Once the worker
  // is done its result arrives below, and a sheet already closed must drop it.
  sheet.reject();
  BackgroundWork::instance().waitForAll();
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheet.loaded());
  EXPECT_TRUE(sheet.textArea()->toPlainText().isEmpty());

  // Without a workspace the sheet still counts as loaded, with a message for its text, and its
  // reveal button hands nothing over.
  FilePreviewSheet none("late.txt", std::nullopt, services_);
  none.open();
  ASSERT_TRUE(waitFor([&] { return none.loaded(); }));
  EXPECT_EQ(none.textArea()->toPlainText(), "(workspace unavailable)");
  QTest::mouseClick(none.revealButton(), Qt::LeftButton);
  EXPECT_TRUE(services_.revealed.empty());
}

// The preview names its file as the drawer's row does: a right-to-left override shows escaped in
// the header and the window title, so "report\u202Etxt.exe" cannot pass for a text file.
TEST_F(PanelViews, PreviewEscapesTheFileNameAsTheFileRowDoes) {
  const std::string disguised = "report\u202Etxt.exe";
  writeFile(workspace_ / disguised, "MZ");
  auto view = drawer(controller_);
  view->selectTab(DrawerTab::files);
  ASSERT_TRUE(waitFor([&] { return view->fileRows().size() == 1; }));
  FileRowView* row = view->fileRows()[0];
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
  QPointer<FilePreviewSheet> sheet = view->preview();
  ASSERT_TRUE(sheet);
  // The doubled backslash makes these the visible characters of an escape, not the override
  // itself.
  const QString shown = QString::fromUtf8("report\\u{202E}txt.exe");
  EXPECT_EQ(sheet->nameLabel()->text(), shown);
  EXPECT_EQ(sheet->windowTitle(), shown);
  EXPECT_EQ(sheet->nameLabel()->textFormat(), Qt::PlainText);
  bool rowShowsIt = false;
  for (QLabel* label : row->findChildren<QLabel*>()) rowShowsIt = rowShowsIt || label->text() == shown;
  EXPECT_TRUE(rowShowsIt);
  sheet->reject();
}

TEST_F(PanelViews, TheTaskPageBuildsThePanelAndTheDrawerEachTimeTheyShow) {
  TaskDetailView page(*environment_, services_, [] {}, taskID_);
  page.resize(1000, 700);
  page.show();
  ASSERT_TRUE(page.planPanel());
  // The place around the panel stays with the page and only changes width, 300 when shown and 0
  // when hidden, while the panel itself is made and destroyed.
  EXPECT_EQ(page.planPlace()->width(), 300);
  EXPECT_EQ(page.drawer(), nullptr);
  page.setDrawerVisible(true);
  // The QPointer shows the destruction: it must be null right after hiding, with no event loop
  // turned in between, so the drawer has to be deleted at once.
  QPointer<TerminalDrawerView> first = page.drawer();
  ASSERT_TRUE(first);
  first->selectTab(DrawerTab::files);
  page.setDrawerVisible(false);
  EXPECT_FALSE(first);
  page.setDrawerVisible(true);
  // The Files tab was chosen in the first drawer and that choice went with it; a new one starts on
  // the live feed.
  EXPECT_EQ(page.drawer()->tab(), DrawerTab::live);
  page.setPlanVisible(false);
  EXPECT_EQ(page.planPanel(), nullptr);
  EXPECT_EQ(page.planPlace()->width(), 0);
}

}  // namespace
}  // namespace panel_views_test
}  // namespace velta::testing
