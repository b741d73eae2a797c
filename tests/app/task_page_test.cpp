// The task page over a real run controller and the scripted provider: a prompt typed and run
// with Ctrl+Return, the approval card and its key scope, the guard-trip card, the kept draft,
// the cards' rows surviving updates, pinning, and attachments.
#include <gmock/gmock.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <sys/stat.h>

#include <cstdlib>

#include "providers/mock_provider_client.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "views/empty_state/agent_empty_state_view.h"
#include "views/empty_state/safety_mode_picker.h"
#include "ui/shell/app_environment.h"
#include "richtext/views/markdown_block_views.h"
#include "richtext/views/text_block_view.h"
#include "runtime/agent_event.h"
#include "state/run_event_reducer.h"
#include "state/task_rules.h"
#include "runtime/transcript.h"
#include "state/state_fixtures.h"
#include "support/animations_on.h"
#include "support/test_support.h"
#include "views/panels/model_chip_view.h"
#include "views/task/conversation_view.h"
#include "views/task/input_bar_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_detail_view.h"
#include "views/task/task_info_popover.h"
#include "views/task/task_rules.h"

namespace velta::testing {
namespace task_page_test {
namespace {

bool waitFor(const std::function<bool()>& predicate) { return QTest::qWaitFor(predicate, 15000); }

template <typename View>
std::vector<View*> rowsOf(ConversationView& conversation) {
  std::vector<View*> found;
  for (QWidget* row : conversation.rows())
    if (auto* view = qobject_cast<View*>(row)) found.push_back(view);
  return found;
}

class TaskPage : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELTA_CUSTOM_API_KEY", "test-key", 1);
    root_ = makeTempFolder("page") / "VeltaAgent";
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root_, {}});
    environment_->catalog().setCustomModels({MockProviderClient::model()});
    AgentTask task = makeTask("New Task", now());
    task.modelID = MockProviderClient::model().id;
    task.providerID = ProviderID::custom;
    task.safetyMode = SafetyMode::guarded;
    taskID_ = task.id;
    environment_->tasks().setTasks({task});
    environment_->tasks().save(task);
  }

  void TearDown() override {
    page_.reset();
    environment_->hub().cancelAll();
    environment_.reset();
    unsetenv("VELTA_CUSTOM_API_KEY");
  }

  // The page with a scripted client whose command guarded mode asks about (or not).
  TaskDetailView& open(const char* command = nullptr) {
    RunController* controller = environment_->hub().controller(taskID_);
    std::string bash = command ? command : "";
    controller->setClientFactory([bash](const AIModel&) -> std::shared_ptr<const ProviderClient> {
      return std::make_shared<MockProviderClient>([bash](std::string_view name) -> std::optional<std::string> {
        if (name == "VELTA_MOCK_BASH" && !bash.empty()) return bash;
        return std::nullopt;
      });
    });
    page_ = std::make_unique<TaskDetailView>(*environment_, services_, [this] { ++settingsOpened_; }, taskID_);
    page_->resize(900, 700);
    page_->show();
    QApplication::setActiveWindow(page_.get());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    return *page_;
  }

  void typeAndRun(const QString& prompt) {
    QPlainTextEdit* editor = page_->inputBar()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, prompt);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
  }

  AgentTask task() const { return *environment_->tasks().task(taskID_); }

  // A new task of the scripted model whose history ends with a long answer.
  void useTaskWithALongAnswer() {
    if (page_) environment_->hub().cancelAll();
    page_.reset();
    AgentTask t = makeTask("Long answer", now());
    t.modelID = MockProviderClient::model().id;
    t.providerID = ProviderID::custom;
    TaskMessage prompt;
    prompt.text = "Explain the module";
    TaskMessage answer;
    answer.kind = TaskMessage::Kind::agentRun;
    for (int i = 0; i < 30; ++i)
      answer.text += "A paragraph of the answer that explains one more part of the module in a few lines.\n\n";
    answer.outcome = AgentRunOutcome::completed(answer.text);
    t.messages = {prompt, answer};
    taskID_ = t.id;
    environment_->tasks().setTasks({t});
    environment_->tasks().save(t);
  }

  // The ruling the audit log recorded last for the page's task.
  std::optional<PolicyDecisionRecord::Ruling> lastRuling() const {
    const auto& entries = page_->controller()->auditEntries();
    if (entries.empty()) return std::nullopt;
    return entries.back().ruling;
  }

  // The task's conversation alone, 600 × 320 and shown, over its controller showing a run under way.
  std::unique_ptr<ConversationView> runningConversation() {
    RunController* controller = environment_->hub().controller(taskID_);
    RunController::Fixture running;
    running.isRunning = true;
    controller->showFixture(running);
    auto view = std::make_unique<ConversationView>(services_, environment_->tasks(), *controller, 13);
    view->resize(600, 320);
    view->show();
    return view;
  }

  // `count` completed steps in the running conversation, laid out; they are copies of the step
  // returned, id and all.
  static LiveStep showCompletedSteps(RunController& controller, ConversationView& view, size_t count) {
    LiveStep step;
    step.status = AgentStepStatus::completed;
    step.text = "Reading the next file of the module.";
    for (size_t i = 0; i < count; ++i) {
      step.index = static_cast<int64_t>(i) + 1;
      controller.setFixtureEntry(i, {step});
    }
    view.flush();
    return step;
  }

  std::filesystem::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<TaskDetailView> page_;
  Uuid taskID_;
  int settingsOpened_ = 0;
};

TEST_F(TaskPage, PromptApprovedRunEndsWithAMarkdownAnswer) {
  TaskDetailView& page = open();
  typeAndRun("Create a demo folder");
  ASSERT_TRUE(waitFor([&] { return page.conversation() && page.conversation()->approvalCard(); }));
  EXPECT_TRUE(page.inputBar()->text().isEmpty());
  EXPECT_TRUE(page.drawerVisible());  // a starting run opens the drawer's place
  ApprovalCardView* card = page.conversation()->approvalCard();
  EXPECT_EQ(card->payloadView()->toPlainText().toStdString(), std::string(MockProviderClient::kDefaultBashCommand));
  EXPECT_FALSE(card->isAncestorOf(QApplication::focusWidget()));  // never takes focus by itself
  // The rule "Approve & Remember" would store is listed before any click.
  ASSERT_NE(card->remembersLabel(), nullptr);
  EXPECT_EQ(card->remembersLabel()->text().toStdString(), "“mkdir demo”");

  // Return in the input bar and in the title field approves nothing.
  QTest::keyClick(page.inputBar()->editor(), Qt::Key_Return);
  page.titleEditor()->show();
  QTest::keyClick(page.titleEditor(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(page.controller()->pendingApproval().has_value());
  EXPECT_EQ(page.conversation()->approvalCard(), card);

  // Scrolled away during the run: no longer pinned, and the pill brings the bottom back.
  page.resize(600, 320);
  QScrollBar* bar = page.conversation()->scrollArea()->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 200; }));
  bar->setValue(0);
  EXPECT_FALSE(page.conversation()->pinned());
  EXPECT_TRUE(page.conversation()->jumpPill()->isVisible());
  QTest::mouseClick(page.conversation()->jumpPill(), Qt::LeftButton);
  EXPECT_TRUE(page.conversation()->pinned());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(page.conversation()->jumpPill()->isVisible());

  QTest::mouseClick(card->approveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return page.controller()->outcome().has_value(); }));
  EXPECT_EQ(page.controller()->outcome()->kind, AgentRunOutcome::Kind::completed);
  ASSERT_TRUE(waitFor([&] { return !rowsOf<AgentAnswerBubbleView>(*page.conversation()).empty(); }));
  const AgentTask saved = task();
  ASSERT_EQ(saved.messages.size(), 2u);
  EXPECT_EQ(saved.messages[0].text, "Create a demo folder");
  EXPECT_EQ(rowsOf<UserBubbleView>(*page.conversation()).size(), 1u);

  // The run's folder shows in the header and the chip reveals it.
  ASSERT_TRUE(page.controller()->workspaceRoot().has_value());
  ASSERT_TRUE(page.workspaceChip()->isVisible());
  QTest::mouseClick(page.workspaceChip(), Qt::LeftButton);
  ASSERT_EQ(services_.revealed.size(), 1u);
  EXPECT_EQ(services_.revealed[0], *page.controller()->workspaceRoot());
}

// Pinned, the conversation follows new and growing cards; scrolled up, it stays where it is.
TEST_F(TaskPage, ConversationFollowsTheBottomOnlyWhilePinned) {
  RunController* controller = environment_->hub().controller(taskID_);
  std::unique_ptr<ConversationView> shown = runningConversation();
  ConversationView& view = *shown;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  std::vector<LiveStep> steps;
  auto append = [&] {
    LiveStep step;
    step.index = static_cast<int64_t>(steps.size()) + 1;
    step.status = AgentStepStatus::completed;
    step.text = "Reading the next file of the module.";
    steps.push_back(step);
    controller->setFixtureEntry(steps.size() - 1, {step});
    view.flush();
  };
  QScrollBar* bar = view.scrollArea()->verticalScrollBar();
  for (int i = 0; i < 12; ++i) append();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  EXPECT_TRUE(view.pinned());

  bar->setValue(0);
  EXPECT_FALSE(view.pinned());
  EXPECT_TRUE(view.jumpPill()->isVisible());
  const int range = bar->maximum();
  append();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > range; }));
  QTest::qWait(20);
  EXPECT_EQ(bar->value(), 0);

  QTest::mouseClick(view.jumpPill(), Qt::LeftButton);
  EXPECT_TRUE(view.pinned());
  const int bottom = bar->maximum();
  steps.back().text = QString("A long streamed paragraph that wraps. ").repeated(40).toStdString();
  controller->setFixtureEntry(steps.size() - 1, {steps.back()});
  view.flush();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > bottom + 100 && bar->value() == bar->maximum(); }));
  EXPECT_TRUE(view.pinned());
}

// A prompt sent from the bottom of a long answer, or from far above it, brings the view to its
// end, and the approval card that answers it shows whole, buttons included, while the drawer
// opens below: at the smallest window and at the page's width beside the sidebar.
TEST_F(TaskPage, ASentPromptShowsItsApprovalCardWhole) {
  struct Case {
    const char* name;
    QSize size;
    bool scrolledToTop;
  };
  const Case cases[] = {
      {"at the bottom, smallest window", {1040, 680}, false},
      {"at the bottom, beside the sidebar", {780, 680}, false},
      {"scrolled to the top", {780, 680}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useTaskWithALongAnswer();
    TaskDetailView& page = open();
    page.resize(c.size);
    ConversationView* view = page.conversation();
    ASSERT_NE(view, nullptr);
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    if (c.scrolledToTop) bar->setValue(0);
    typeAndRun("Create a demo folder");
    ASSERT_TRUE(waitFor([&] { return view->approvalCard() && page.drawerVisible(); }));
    ApprovalCardView* card = view->approvalCard();
    QWidget* viewport = view->scrollArea()->viewport();
    auto shown = [&](QWidget* widget) {
      return widget->isVisible() &&
             viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
    };
    EXPECT_TRUE(waitFor([&] { return shown(card->approveButton()) && shown(card->denyButton()); }));
    EXPECT_TRUE(view->pinned());
    EXPECT_FALSE(view->jumpPill()->isVisible());
  }
}

// While a card waits, Escape denies from anywhere on the page and Return approves wherever the
// focused widget does not act on Return itself; real key events, sent where the focus is.
TEST_F(TaskPage, ApprovalKeysAnswerFromAnywhereOnThePage) {
  using Ruling = PolicyDecisionRecord::Ruling;
  struct Case {
    const char* name;
    std::function<QWidget*(TaskDetailView&)> focus;
    Qt::Key key;
    std::optional<Ruling> ruling;  // none: the card still waits
  };
  auto editor = [](TaskDetailView& page) -> QWidget* { return page.inputBar()->editor(); };
  auto title = [](TaskDetailView& page) -> QWidget* {
    page.titleEditor()->show();
    return page.titleEditor();
  };
  auto info = [](TaskDetailView& page) -> QWidget* { return page.infoButton(); };
  auto conversation = [](TaskDetailView& page) -> QWidget* { return page.conversation()->scrollArea(); };
  const Case cases[] = {
      {"Escape in the input bar", editor, Qt::Key_Escape, Ruling::denied},
      {"Return in the input bar is its line break", editor, Qt::Key_Return, std::nullopt},
      {"Return in the title field renames", title, Qt::Key_Return, std::nullopt},
      {"Escape in the title field", title, Qt::Key_Escape, Ruling::denied},
      {"Return on a header button", info, Qt::Key_Return, Ruling::approvedByUser},
      {"Enter in the conversation", conversation, Qt::Key_Enter, Ruling::approvedByUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useTaskWithALongAnswer();
    TaskDetailView& page = open();
    typeAndRun("Create a demo folder");
    ASSERT_TRUE(waitFor([&] { return page.conversation() && page.conversation()->approvalCard(); }));
    ApprovalCardView* card = page.conversation()->approvalCard();
    // A card answers nothing before it is on screen.
    ASSERT_TRUE(waitFor([&] { return card->isVisible(); }));
    QWidget* target = c.focus(page);
    target->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), target);
    QTest::keyClick(QApplication::focusWidget(), c.key);
    if (!c.ruling) {
      QCoreApplication::processEvents();
      EXPECT_TRUE(page.controller()->pendingApproval().has_value());
      EXPECT_EQ(page.conversation()->approvalCard(), card);
      if (target == page.inputBar()->editor()) {
        EXPECT_EQ(page.inputBar()->text(), "\n");
      }
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return lastRuling().has_value(); }));
    EXPECT_EQ(lastRuling(), c.ruling);
    EXPECT_EQ(page.conversation()->approvalCard(), nullptr);
  }
}

// Coming back to a task whose card already waits: the page made then answers Escape too.
TEST_F(TaskPage, EscapeDeniesOnAPageMadeWhileTheCardWaits) {
  useTaskWithALongAnswer();
  open();
  typeAndRun("Create a demo folder");
  ASSERT_TRUE(waitFor([&] { return page_->conversation() && page_->conversation()->approvalCard(); }));
  TaskDetailView& page = open();
  ASSERT_TRUE(waitFor([&] { return page.conversation() && page.conversation()->approvalCard(); }));
  page.inputBar()->editor()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return lastRuling().has_value(); }));
  EXPECT_EQ(lastRuling(), PolicyDecisionRecord::Ruling::denied);
}

// The plan panel and the drawer slide in from their edges and out to them, fading with the appear
// motion; at its end each sits whole in its place, or is gone.
TEST_F(TaskPage, PanelsSlideAndFadeInAndOut) {
  TaskDetailView& page = open();
  struct Panel {
    const char* name;
    std::function<void(bool)> set;
    std::function<QWidget*()> shown;
    const PanelSlide& slide;
    std::function<int()> extent;
  };
  const Panel panels[] = {
      {"plan", [&](bool v) { page.setPlanVisible(v); }, [&]() -> QWidget* { return page.planPanel(); },
       page.planSlide(), [&] { return page.planPlace()->width(); }},
      {"drawer", [&](bool v) { page.setDrawerVisible(v); }, [&]() -> QWidget* { return page.drawer(); },
       page.drawerSlide(), [&] { return page.drawerPlace()->height(); }},
  };
  AnimationsOn on;
  for (const Panel& panel : panels) {
    SCOPED_TRACE(panel.name);
    if (panel.shown()) {
      panel.set(false);
      ASSERT_TRUE(finishes(&panel.slide.motion()));
    }
    panel.set(true);
    QWidget* shown = panel.shown();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect()));
    EXPECT_EQ(panel.slide.motion().duration(), 150);
    EXPECT_LT(panel.extent(), shown->minimumSize().width() + shown->minimumSize().height());
    ASSERT_TRUE(finishes(&panel.slide.motion()));
    const QRect whole(QPoint(0, 0), shown->parentWidget()->size());
    EXPECT_EQ(shown->geometry(), whole);
    EXPECT_GT(panel.extent(), 0);
    EXPECT_EQ(shown->graphicsEffect(), nullptr);

    const int full = panel.extent();
    panel.set(false);
    EXPECT_EQ(panel.shown(), nullptr);
    QPointer<QWidget> leaving = panel.slide.leaving();
    ASSERT_EQ(leaving, shown);
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(leaving->graphicsEffect()));
    EXPECT_EQ(panel.extent(), full);
    ASSERT_TRUE(finishes(&panel.slide.motion()));
    EXPECT_EQ(panel.extent(), 0);
    EXPECT_TRUE(leaving.isNull());
  }
}

// "Jump to latest" pins at once and scrolls to the end with the appear motion.
TEST_F(TaskPage, JumpToLatestScrollsWithItsMotion) {
  RunController* controller = environment_->hub().controller(taskID_);
  std::unique_ptr<ConversationView> shown = runningConversation();
  ConversationView& view = *shown;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  showCompletedSteps(*controller, view, 12);
  QScrollBar* bar = view.scrollArea()->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 200 && bar->value() == bar->maximum(); }));
  bar->setValue(0);
  ASSERT_TRUE(view.jumpPill()->isVisible());
  AnimationsOn on;
  QTest::mouseClick(view.jumpPill(), Qt::LeftButton);
  EXPECT_TRUE(view.pinned());
  EXPECT_FALSE(view.jumpPill()->isVisible());
  EXPECT_EQ(view.jumpMotion()->duration(), 150);
  EXPECT_LT(bar->value(), bar->maximum());
  ASSERT_TRUE(finishes(view.jumpMotion()));
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(view.pinned());
}

// Step and approval cards come in fading and moving up 8 points; an answered card leaves as a
// picture of itself that fades and moves down, its place free at once.
TEST_F(TaskPage, CardsComeAndGoWithTheirTransition) {
  AnimationsOn on;
  useTaskWithALongAnswer();
  TaskDetailView& page = open();
  ConversationView* view = page.conversation();
  ASSERT_NE(view, nullptr);
  RunController* controller = page.controller();
  std::vector<QPointer<QVariantAnimation>> arrivals;
  auto arriving = [&](QWidget* card) {
    if (!card) return;
    auto* motion = card->findChild<QVariantAnimation*>("cardTransition");
    EXPECT_NE(card->graphicsEffect(), nullptr);
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->state(), QAbstractAnimation::Running);
    arrivals.emplace_back(motion);
  };
  // Connected after the conversation's own handlers, so the cards are there.
  QObject::connect(controller, &RunController::entriesAppended, view, [&](int first, int) {
    const auto& entries = controller->entries();
    if (first < static_cast<int>(entries.size()) && entries[static_cast<size_t>(first)].step())
      arriving(view->liveCard(entries[static_cast<size_t>(first)].id()));
  });
  QObject::connect(controller, &RunController::pendingApprovalChanged, view, [&] { arriving(view->approvalCard()); });
  typeAndRun("Create a demo folder");
  ASSERT_TRUE(waitFor([&] { return view->approvalCard() != nullptr; }));
  ApprovalCardView* card = view->approvalCard();
  ASSERT_GE(arrivals.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return card->graphicsEffect() == nullptr; }));

  QWidget* column = card->parentWidget();
  QTest::mouseClick(card->approveButton(), Qt::LeftButton);
  EXPECT_EQ(view->approvalCard(), nullptr);
  QPointer<QWidget> picture = column->findChild<QWidget*>("leavingPicture");
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture->isVisible());
  EXPECT_TRUE(picture->testAttribute(Qt::WA_TransparentForMouseEvents));
  ASSERT_TRUE(finishes(picture->findChild<QVariantAnimation*>("cardTransition")));
  EXPECT_TRUE(waitFor([&] { return picture.isNull(); }));

  // The guard-trip card comes in the same way; Continue takes it away at once.
  AgentSettings values = environment_->settings().settings();
  values.maxSteps = 1;
  environment_->settings().setSettings(values);
  useTaskWithALongAnswer();
  TaskDetailView& held = open("echo hi");
  ConversationView* heldView = held.conversation();
  ASSERT_NE(heldView, nullptr);
  arrivals.clear();
  QObject::connect(held.controller(), &RunController::guardTripChanged, heldView,
                   [&] { arriving(heldView->guardTripCard()); });
  typeAndRun("Say hi");
  ASSERT_TRUE(waitFor([&] { return heldView->guardTripCard() != nullptr; }));
  ASSERT_EQ(arrivals.size(), 1u);
  GuardTripCardView* trip = heldView->guardTripCard();
  ASSERT_TRUE(waitFor([&] { return trip->graphicsEffect() == nullptr; }));
  QWidget* tripColumn = trip->parentWidget();
  QTest::mouseClick(trip->continueButton(), Qt::LeftButton);
  EXPECT_EQ(heldView->guardTripCard(), nullptr);
  EXPECT_EQ(tripColumn->findChild<QWidget*>("leavingPicture"), nullptr);
}

TEST_F(TaskPage, GuardTripContinueAndStop) {
  AgentSettings values = environment_->settings().settings();
  values.maxSteps = 1;
  environment_->settings().setSettings(values);
  struct Case {
    const char* name;
    bool stop;
  };
  for (const Case c : {Case{"continue", false}, Case{"stop", true}}) {
    SCOPED_TRACE(c.name);
    TaskDetailView& page = open("echo hi");
    typeAndRun("Say hi");
    ASSERT_TRUE(waitFor([&] { return page.conversation() && page.conversation()->guardTripCard(); }));
    GuardTripCardView* card = page.conversation()->guardTripCard();
    // Clicked once on screen, as a user can: a card takes no click before it shows.
    ASSERT_TRUE(waitFor([&] { return card->isVisible(); }));
    QTest::mouseClick(c.stop ? card->stopButton() : card->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page.controller()->isRunning() && page.controller()->outcome(); }));
    if (c.stop) {
      ASSERT_TRUE(waitFor([&] { return !rowsOf<RunNoticeView>(*page.conversation()).empty(); }));
      EXPECT_TRUE(rowsOf<RunNoticeView>(*page.conversation()).back()->text().startsWith("Run stopped — "));
    } else {
      EXPECT_EQ(page.controller()->outcome()->kind, AgentRunOutcome::Kind::completed);
    }
  }
}

TEST_F(TaskPage, TranscriptNotSavedShowsAWarningAfterTheRun) {
  const auto workspace = makeTempFolder("page-unwritten");
  std::filesystem::create_directories(workspace / ".velta" / "transcript.json" / "inside");
  AgentTask t = task();
  t.workspacePath = workspace.string();
  environment_->tasks().update(t, false);
  TaskDetailView& page = open("echo hi");
  typeAndRun("Say hi");
  ASSERT_TRUE(waitFor([&] { return page.controller()->outcome().has_value(); }));
  const QString expected =
      QString::fromStdString("Transcript not saved: " + (workspace / ".velta" / "transcript.json").string());
  ASSERT_TRUE(waitFor([&] {
    auto notices = rowsOf<RunNoticeView>(*page.conversation());
    return !notices.empty() && notices.back()->text() == expected;
  }));
}

// What a stored run says of itself when the page opens, as after a restart: the step the app
// ended during shows "Interrupted" with its command and the note, and a run that did not keep
// all its records says so under its answer.
TEST_F(TaskPage, StoredRunsShowAnInterruptedCallAndWhatWasNotKept) {
  const struct {
    AgentTaskStatus endedIn;
    const char* shown;
    std::string_view note;
  } endings[] = {
      {AgentTaskStatus::running, "Interrupted", kInterruptedCallText},
      {AgentTaskStatus::awaitingApproval, "Not run", kNotRunCallText},
  };
  for (const auto& ending : endings) {
  SCOPED_TRACE(ending.shown);
  const std::string command = "make all";
  AgentTask t = task();
  t.status = ending.endedIn;
  const auto workspace = makeTempFolder("page-interrupted");
  t.workspacePath = workspace.string();
  TaskMessage prompt;
  prompt.text = "Build it";
  prompt.createdAt = std::chrono::floor<std::chrono::seconds>(now());
  t.messages = {prompt};
  TranscriptDocument document;
  document.task = prompt.text;
  document.workspacePath = workspace.string();
  document.startedAt = prompt.createdAt;
  AgentStep step;
  step.index = 1;
  step.status = AgentStepStatus::executing;
  AgentToolInvocation running;
  running.call = ToolCall{"c1", "bash", Json{{"command", command}}.dump(), std::nullopt};
  step.toolInvocations = {running};
  document.steps = {step};
  std::filesystem::create_directories(workspace / ".velta");
  writeFile(workspace / ".velta" / "transcript.json", encodeJSONFile(document.toJSON()));
  addInterruptedRun(t);
  TaskMessage again = prompt;
  again.id = Uuid();
  TaskMessage kept;
  kept.kind = TaskMessage::Kind::agentRun;
  kept.text = "Built.";
  kept.outcome = AgentRunOutcome::completed("Built.");
  kept.steps = std::vector<AgentStep>{};
  kept.notKept = std::vector<std::string>{"Transcript not saved: " + workspace.string() + "/.velta/transcript.json"};
  t.messages.push_back(again);
  t.messages.push_back(kept);
  t.status = AgentTaskStatus::failed;
  environment_->tasks().update(t, false);

  TaskDetailView& page = open();
  auto cards = rowsOf<StepCardView>(*page.conversation());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]->statusText(), ending.shown);
  ToolInvocationView* call = cards[0]->invocationView("c1");
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->command());
  EXPECT_EQ(call->command()->text().toStdString(), command);
  EXPECT_EQ(call->resultText().toStdString(), ending.note);
  std::vector<std::string> notices;
  for (RunNoticeView* notice : rowsOf<RunNoticeView>(*page.conversation()))
    notices.push_back(notice->text().toStdString());
  EXPECT_THAT(notices, ::testing::ElementsAre(std::string(kInterruptedRunText),
                                              "Run completed, but not all of it was kept.", kept.notKept->front()));
  }
}

TEST_F(TaskPage, RefusedStartKeepsTheDraft) {
  unsetenv("VELTA_CUSTOM_API_KEY");
  TaskDetailView& page = open();
  EXPECT_TRUE(page.noKeyBanner()->isVisible());
  ASSERT_TRUE(page.disabledReason().has_value());
  page.inputBar()->setText("keep me");
  page.run();  // as if forced past the bar: the controller refuses, once it has read the vault
  ASSERT_TRUE(waitFor([&] { return !page.controller()->isRunning(); }));
  EXPECT_EQ(page.inputBar()->text(), "keep me");
  EXPECT_TRUE(page.controller()->lastError());
  // A key saved later clears the banner at the next vault change.
  setenv("VELTA_CUSTOM_API_KEY", "test-key", 1);
  emit environment_->vault().redactedKeysChanged();
  EXPECT_FALSE(page.noKeyBanner()->isVisible());
  EXPECT_FALSE(page.disabledReason().has_value());
}

// However short the page (the smallest window with the drawer open leaves little), the empty
// state's parts never lie over each other and every card keeps the height its title needs: a
// page that cannot fit scrolls.
TEST_F(TaskPage, TheEmptyStateNeverOverlapsItself) {
  TaskDetailView& page = open();
  AgentEmptyStateView* empty = page.emptyState();
  ASSERT_NE(empty, nullptr);
  page.setPlanVisible(true, false);
  page.setDrawerVisible(true, false);
  // The main window's least size is set, not taken from the page: the page may get less than it
  // asks for.
  page.setMinimumSize(1, 1);
  for (int width : {780, 560}) {
    for (int height = 300; height <= 720; height += 60) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      page.resize(width, height);
      QApplication::processEvents();
      std::vector<QWidget*> parts;
      for (QWidget* child : empty->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) parts.push_back(child);
      }
      for (SuggestionCard* card : empty->cards()) {
        parts.push_back(card);
        EXPECT_GE(card->height(), card->heightForWidth(card->width())) << card->text().toStdString();
      }
      auto place = [&](QWidget* part) { return QRect(part->mapTo(empty, QPoint(0, 0)), part->size()); };
      for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t j = i + 1; j < parts.size(); ++j) {
          if (parts[i]->isAncestorOf(parts[j]) || parts[j]->isAncestorOf(parts[i])) continue;
          EXPECT_FALSE(place(parts[i]).intersects(place(parts[j])))
              << parts[i]->metaObject()->className() << " over " << parts[j]->metaObject()->className();
        }
      }
    }
  }
}

// A task without messages shows its empty state, not the conversation: a refused start is said
// on the page all the same, and goes once the conversation can say such things itself.
TEST_F(TaskPage, ARefusedFirstStartIsSaidOnThePage) {
  writeFile(root_ / "policy-rules.json", "{ not rules");
  TaskDetailView& page = open();
  EXPECT_EQ(page.startRefusal(), nullptr);
  typeAndRun("list files");
  ASSERT_TRUE(waitFor([&] { return page.startRefusal() != nullptr; }));
  EXPECT_TRUE(page.startRefusal()->isVisible());
  EXPECT_EQ(page.startRefusal()->text().toStdString().rfind("The stored policy rules cannot be used", 0), 0u)
      << page.startRefusal()->text().toStdString();
  EXPECT_TRUE(page.emptyState() && page.emptyState()->isVisible());
  EXPECT_TRUE(task().messages.empty());

  std::filesystem::remove(root_ / "policy-rules.json");
  typeAndRun("list files");
  ASSERT_TRUE(waitFor([&] { return page.conversation() && page.conversation()->isVisible(); }));
  EXPECT_EQ(page.startRefusal(), nullptr);
}

// A new task, still without messages, whose file cannot be written says so over its empty state,
// and stops saying it once a later change is saved.
TEST_F(TaskPage, ANewTaskThatCannotBeSavedSaysSoOnThePage) {
  TaskDetailView& page = open();
  EXPECT_EQ(page.unsavedNotice(), nullptr);
  const std::filesystem::path file = environment_->tasks().taskFilePath(taskID_);
  environment_->tasks().waitForWrites();
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // in the way of the file
  environment_->tasks().rename(taskID_, "Renamed");
  environment_->tasks().waitForWrites();
  ASSERT_TRUE(waitFor([&] { return page.unsavedNotice() != nullptr; }));
  EXPECT_TRUE(page.unsavedNotice()->isVisible());
  EXPECT_TRUE(page.unsavedNotice()->text().startsWith("This task could not be saved: "))
      << page.unsavedNotice()->text().toStdString();
  EXPECT_TRUE(page.emptyState() && page.emptyState()->isVisible());

  std::filesystem::remove(file);
  environment_->tasks().rename(taskID_, "Renamed again");
  environment_->tasks().waitForWrites();
  ASSERT_TRUE(waitFor([&] { return page.unsavedNotice() == nullptr; }));
}

TEST_F(TaskPage, MissingTaskShowsAnEmptyTitleAndNeedsAModel) {
  taskID_ = Uuid();
  TaskDetailView& page = open();
  EXPECT_TRUE(page.titleLabel()->text().isEmpty());
  EXPECT_EQ(page.disabledReason(), "Choose a model to run agent tasks.");
}

TEST_F(TaskPage, PendingDraftIsTakenOnce) {
  environment_->tasks().setPendingDraft("from a template");
  TaskDetailView& page = open();
  EXPECT_EQ(page.inputBar()->text(), "from a template");
  EXPECT_FALSE(environment_->tasks().pendingDraft());
  environment_->tasks().setPendingDraft("later");
  page.hide();
  page.show();
  EXPECT_EQ(page.inputBar()->text(), "from a template");
}

TEST_F(TaskPage, UiCountersFlipToggles) {
  TaskDetailView& page = open();
  const bool plan = page.planVisible();
  environment_->uiState().setPlanToggleRequest(environment_->uiState().planToggleRequest() + 1);
  EXPECT_NE(page.planVisible(), plan);
  const bool drawer = page.drawerVisible();
  environment_->uiState().setDrawerToggleRequest(environment_->uiState().drawerToggleRequest() + 1);
  EXPECT_NE(page.drawerVisible(), drawer);
  EXPECT_EQ(page.planPlace()->width(), 0);
}

// Choices made on the page go to the task and come back in both pickers; none touches the
// task's update date.
TEST_F(TaskPage, ModeModelAndPersonaChoicesAreStoredAndShown) {
  Persona careful{.id = Uuid(), .name = "Careful", .symbolName = "person"};
  careful.safetyMode = SafetyMode::manual;
  Persona elsewhere = careful;
  elsewhere.id = Uuid();
  elsewhere.modelID = "no-such-model";
  elsewhere.provider = ProviderID::openai;
  elsewhere.safetyMode.reset();
  environment_->personas().setPersonas({careful, elsewhere});
  TaskDetailView& page = open();
  ASSERT_NE(page.emptyState(), nullptr);
  const auto updated = task().updatedAt;

  page.emptyState()->callbacks().onSafetyMode(SafetyMode::autonomous);
  EXPECT_EQ(task().safetyMode, SafetyMode::autonomous);
  EXPECT_EQ(page.emptyState()->data().mode, SafetyMode::autonomous);
  EXPECT_EQ(page.modePicker()->mode(), SafetyMode::autonomous);
  page.modePicker()->segment(SafetyMode::guarded)->click();
  EXPECT_EQ(task().safetyMode, SafetyMode::guarded);
  EXPECT_EQ(page.emptyState()->data().mode, SafetyMode::guarded);

  // A persona brings its mode; one whose model the catalog lacks keeps the task's model.
  page.selectPersona(careful);
  EXPECT_EQ(task().personaID, careful.id);
  EXPECT_EQ(task().safetyMode, SafetyMode::manual);
  EXPECT_EQ(page.emptyState()->data().personaName, "Careful");
  page.selectPersona(elsewhere);
  EXPECT_EQ(task().modelID, MockProviderClient::model().id);
  EXPECT_EQ(task().safetyMode, SafetyMode::manual);
  page.selectPersona(std::nullopt);
  EXPECT_FALSE(task().personaID.has_value());
  EXPECT_EQ(task().modelID, MockProviderClient::model().id);

  AIModel other = MockProviderClient::model();
  other.id = "other-model";
  environment_->catalog().setCustomModels({MockProviderClient::model(), other});
  page.selectModel(other);
  EXPECT_EQ(task().modelID, "other-model");
  EXPECT_EQ(page.emptyState()->data().model->id, "other-model");
  EXPECT_EQ(task().updatedAt, updated);

  // A catalogue without the task's model: chip and empty state show the model a run would use.
  environment_->catalog().setCustomModels({MockProviderClient::model()});
  const auto fallback = environment_->catalog().catalog().defaultAgentModel();
  ASSERT_TRUE(fallback);
  ASSERT_NE(fallback->id, "other-model");
  ASSERT_TRUE(page.modelChip()->model());
  EXPECT_EQ(page.modelChip()->model()->id, fallback->id);
  EXPECT_EQ(page.emptyState()->data().model->id, fallback->id);
}

// A table in a stored answer keeps its header band once the page has laid itself out (the grid's
// own cell rectangles go stale when the column asks for heights at other widths).
TEST_F(TaskPage, AnswerTableKeepsItsBandsAfterLayout) {
  AgentTask stored = task();
  TaskMessage prompt;
  prompt.kind = TaskMessage::Kind::user;
  prompt.text = "Sum it up";
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.text = "| Region | Amount |\n|---|---|\n| North | 120 |\n| South | 80 |\n";
  AgentStep answer;
  answer.index = 1;
  answer.status = AgentStepStatus::completed;
  answer.text = run.text;
  run.steps = std::vector<AgentStep>{answer};
  run.outcome = AgentRunOutcome::completed(run.text);
  stored.messages = {prompt, run};
  environment_->tasks().setTasks({stored});
  TaskDetailView& page = open();
  QApplication::processEvents();
  auto* table = page.findChild<TableBlock*>();
  ASSERT_NE(table, nullptr);
  const QImage image = table->grab().toImage();
  const QRect header = table->cell(0, 0)->geometry();
  EXPECT_EQ(image.pixelColor(header.right() - 3, header.center().y()),
            veltaColor(ColorToken::surfaceSecondary, drawsDark(*table)));
}

// `count` output lines in one chunk.
std::string numbered(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "\n" : "") + std::to_string(i);
  return text;
}

TEST(TaskCards, OutputCollapsesAt13LinesAndKeepsItsExpansion) {
  struct Case {
    int lines;
    bool button;
    const char* text;
  } cases[] = {{12, false, ""}, {13, true, "… 1 earlier line — show all"}, {15, true, "… 3 earlier lines — show all"}};
  for (const auto& c : cases) {
    LiveStep step;
    step.status = AgentStepStatus::executing;
    LiveInvocation call;
    call.id = "c1";
    call.name = "bash";
    call.argumentsJSON = R"({"command":"seq 1 100"})";
    call.phase = LiveInvocation::Phase::executing;
    call.output.append(ToolOutputChunk::ofStdout(numbered(c.lines)));
    step.invocations.push_back(call);
    RecordingUiServices services;
    StepCardView card(services, step, 13, true);
    card.show();
    ToolInvocationView* view = card.invocationView("c1");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->expandButton() && view->expandButton()->isVisible(), c.button) << c.lines;
    if (c.button) {
      EXPECT_EQ(view->expandButton()->text().toStdString(), c.text);
    }
    EXPECT_EQ(view->output()->document()->blockCount(), std::min(c.lines, 12)) << c.lines;
    if (!c.button) continue;
    QTest::mouseClick(view->expandButton(), Qt::LeftButton);
    // New lines keep the same view and its expansion.
    step.invocations[0].output = InvocationOutput();
    step.invocations[0].output.append(ToolOutputChunk::ofStdout(numbered(c.lines + 1)));
    card.update(step, true);
    EXPECT_EQ(card.invocationView("c1"), view);
    EXPECT_TRUE(view->expanded());
    EXPECT_EQ(view->output()->document()->blockCount(), c.lines + 1);
    EXPECT_TRUE(view->collapseButton()->isVisible());
    QTest::mouseClick(view->collapseButton(), Qt::LeftButton);
    EXPECT_EQ(view->output()->document()->blockCount(), 12);
  }
}

TEST(TaskCards, ApprovalPayloadIsEscapedButTheOriginalIsApproved) {
  PendingApproval approval;
  approval.id = "a1";
  approval.action.kind = ActionRequest::Kind::shellCommand;
  approval.action.payload = "ls\x1b[2K\u202Erm -rf x";
  approval.action.cwd = "/tmp/w\u202Eork";
  approval.risk.level = RiskAssessment::Level::destructive;
  std::vector<ApprovalResolution> got;
  ApprovalCardView card(approval, [&](const ApprovalResolution& r) { got.push_back(r); });
  card.show();
  const QString shown = card.payloadView()->toPlainText();
  EXPECT_FALSE(shown.contains(QChar(0x1b)));
  EXPECT_FALSE(shown.contains(QChar(0x202E)));
  EXPECT_EQ(card.rememberButton(), nullptr);  // destructive: no remembering
  // A line narrower than the card needs no scroll bar.
  EXPECT_EQ(card.payloadView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QTest::mouseClick(card.editButton(), Qt::LeftButton);
  EXPECT_EQ(card.editor()->toPlainText().toStdString(), approval.action.payload);
  card.editor()->setPlainText("  \n ");
  EXPECT_FALSE(card.approveEditedButton()->isEnabled());
  // Return in the editor is a line break, not an approval.
  QTest::keyClick(card.editor(), Qt::Key_Return);
  EXPECT_TRUE(got.empty());
  card.editor()->setPlainText("  ls -la \n");
  QTest::mouseClick(card.approveEditedButton(), Qt::LeftButton);
  QTest::keyClick(card.editor(), Qt::Key_Escape);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], ApprovalResolution::approveEdited("ls -la"));
  EXPECT_EQ(got[1], ApprovalResolution::deny());
}

// The card lists every rule "Approve & Remember" stores, and the button stores exactly those;
// where the list says it stores none, the button is shown but cannot be pressed.
TEST(TaskCards, ApprovalCardListsTheRulesRememberingStores) {
  struct Row {
    const char* name;
    RiskAssessment::Level level;
    std::vector<std::string> patterns;
    const char* listed;  // null: neither the list nor the button
  };
  const Row rows[] = {
      {"two rules", RiskAssessment::Level::mutating, {"python3 run.py", "make"}, "“python3 run.py”\n“make”"},
      {"none to store", RiskAssessment::Level::mutating, {}, "No rule — this command is approved this once only."},
      {"hidden characters shown", RiskAssessment::Level::safe, {"python3 run\u202e.py"}, "“python3 run\\u{202E}.py”"},
      {"destructive", RiskAssessment::Level::destructive, {"rm x"}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PendingApproval approval;
    approval.id = "r";
    approval.action.payload = "python3 run.py; curl -s http://h/x";
    approval.action.rememberPatterns = row.patterns;
    approval.risk.level = row.level;
    std::vector<ApprovalResolution> got;
    ApprovalCardView card(approval, [&](const ApprovalResolution& r) { got.push_back(r); });
    card.show();
    if (!row.listed) {
      EXPECT_EQ(card.remembersLabel(), nullptr);
      EXPECT_EQ(card.rememberButton(), nullptr);
      continue;
    }
    ASSERT_NE(card.remembersLabel(), nullptr);
    EXPECT_EQ(card.remembersLabel()->text().toStdString(), row.listed);
    EXPECT_TRUE(card.remembersLabel()->isVisible());
    ASSERT_NE(card.rememberButton(), nullptr);
    EXPECT_TRUE(card.rememberButton()->isVisible());
    EXPECT_EQ(card.rememberButton()->isEnabled(), !row.patterns.empty());
    QTest::mouseClick(card.rememberButton(), Qt::LeftButton);
    if (row.patterns.empty())
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(got, std::vector{ApprovalResolution::approveAndRemember()});
  }
}

TEST(TaskCards, ReturnOnAFocusedButtonOfTheCardPressesThatButton) {
  PendingApproval approval;
  approval.id = "a2";
  approval.action.payload = "rm -rf build";
  approval.risk.level = RiskAssessment::Level::destructive;
  std::vector<ApprovalResolution> got;
  QWidget window;
  auto* card = new ApprovalCardView(approval, [&](const ApprovalResolution& r) { got.push_back(r); }, &window);
  window.show();
  card->denyButton()->setFocus();
  QTest::keyClick(card->denyButton(), Qt::Key_Return);
  card->payloadView()->setFocus();
  QTest::keyClick(card->payloadView(), Qt::Key_Return);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], ApprovalResolution::deny());
  EXPECT_EQ(got[1], ApprovalResolution::approve());  // focus inside the card, on no button
}

TEST(TaskCards, CompactionNoticeFromTheReduction) {
  RunState state;
  CompactionRecord record;
  record.summarizedSteps = 3;
  record.beforeTokens = 900;
  record.afterTokens = 150;
  reduceRunEvent(state, AgentEvent{AgentEvent::CompactionPerformed{record}});
  ASSERT_EQ(state.entries.size(), 1u);
  ASSERT_NE(state.entries[0].compaction(), nullptr);
  CompactionNoticeView notice(*state.entries[0].compaction());
  EXPECT_EQ(notice.text().toStdString(), "Compacted 3 steps — ~900 → ~150 tokens in context");
}

TEST(TaskAttachments, RegularFilesOnly) {
  const auto folder = makeTempFolder("attach");
  auto write = [&](const char* name, const std::string& bytes) {
    writeFile(folder / name, bytes);
    return folder / name;
  };
  const auto fifo = folder / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool taken;
  } cases[] = {
      {"text file", write("a.md", "# hi"), true},
      {"a FIFO never blocks", fifo, false},
      {"a folder", folder, false},
      {"missing", folder / "none.txt", false},
      {"unlisted at the limit", write("blob", std::string(512000, 'a')), false},
      {"unlisted under the limit", write("notes", std::string(511999, 'a')), true},
      {"not UTF-8", write("latin.csv", "caf\xe9"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(readAttachment(c.path).has_value(), c.taken) << c.name;
  EXPECT_EQ(*readAttachment(folder / "a.md"), "\n\n--- a.md ---\n# hi\n--- end a.md ---\n");
}

// The task-info popover closes every way a user tries, and never holds the window's input.
TEST_F(TaskPage, TaskInfoPopoverClosesAndLeavesTheWindowTakingInput) {
  TaskDetailView& page = open();
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"Escape", [&] { QTest::keyClick(page.inputBar()->editor(), Qt::Key_Escape); }},
      {"a click outside", [&] { QTest::mouseClick(page.inputBar()->editor(), Qt::LeftButton); }},
      {"its button again", [&] { QTest::mouseClick(page.infoButton(), Qt::LeftButton); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mouseClick(page.infoButton(), Qt::LeftButton);
    ASSERT_TRUE(page.showingInfo());
    TaskInfoPopover* popover = page.infoPopover();
    ASSERT_TRUE(popover && popover->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);  // nothing grabs the pointer or keys
    EXPECT_EQ(popover->width(), 380);
    EXPECT_EQ(popover->systemPrompt()->size(), QSize(340, 160));
    EXPECT_EQ(popover->systemPrompt()->toPlainText().toStdString(), TaskPageTexts::systemPromptPlaceholder);
    // Below its button, inside the window.
    EXPECT_GE(popover->y(), page.infoButton()->mapTo(&page, QPoint(0, page.infoButton()->height())).y());
    EXPECT_TRUE(page.rect().contains(popover->geometry()));
    c.close();
    EXPECT_FALSE(page.showingInfo());
    EXPECT_FALSE(popover->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.infoPopover(), nullptr);
    page.inputBar()->setText(QString());
    QTest::keyClicks(page.inputBar()->editor(), "ok");
    EXPECT_EQ(page.inputBar()->text(), "ok");
  }
}

TEST_F(TaskPage, TaskInfoShowsTheWorkspaceCutInItsMiddle) {
  const QFontMetrics metrics(QApplication::font());
  const QString path = "/home/user/" + QString("very-long-folder-name-").repeated(12) + "end";
  const QString cut = TaskInfoPopover::middleTruncated(path, metrics, 200);
  const QStringList lines = cut.split('\n');
  ASSERT_EQ(lines.size(), 2);
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 200);
  EXPECT_TRUE(cut.startsWith("/home/user/"));
  EXPECT_TRUE(cut.endsWith("end"));
  EXPECT_TRUE(cut.contains(QChar(0x2026)));
  EXPECT_EQ(TaskInfoPopover::middleTruncated("/tmp/short", metrics, 200), "/tmp/short");
}

TEST_F(TaskPage, OpenAuditLogOpensTheDrawerOnItsAuditTab) {
  TaskDetailView& page = open();
  ASSERT_FALSE(page.drawerVisible());
  AppUIState& ui = environment_->uiState();
  ui.setAuditLogRequest(ui.auditLogRequest() + 1);
  EXPECT_TRUE(page.drawerVisible());
  ASSERT_NE(page.drawer(), nullptr);
  EXPECT_EQ(page.drawer()->tab(), DrawerTab::audit);
  // Asked again with the drawer open: it stays open, on the audit tab.
  page.drawer()->selectTab(DrawerTab::live);
  ui.setAuditLogRequest(ui.auditLogRequest() + 1);
  EXPECT_TRUE(page.drawerVisible());
  EXPECT_EQ(page.drawer()->tab(), DrawerTab::audit);
}

// An earlier card that grows leaves a user who scrolled up where they are, and keeps the bottom
// in view for one who had not: content growing is not the user leaving the bottom.
TEST_F(TaskPage, AnEarlierEntryChangingScrollsNoOneAway) {
  struct Case {
    const char* name;
    bool scrolledUp;
  };
  const Case cases[] = {{"pinned", false}, {"scrolled up", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A task and controller of its own: the steps' cards are known by their ids.
    AgentTask fresh = makeTask(c.name, now());
    taskID_ = fresh.id;
    environment_->tasks().setTasks({fresh});
    RunController* controller = environment_->hub().controller(taskID_);
    std::unique_ptr<ConversationView> shown = runningConversation();
    ConversationView& view = *shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    LiveStep first = showCompletedSteps(*controller, view, 12);
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    if (c.scrolledUp) QTest::keyClick(view.scrollArea(), Qt::Key_PageUp);
    const int value = bar->value();
    const int range = bar->maximum();
    first.index = 1;
    first.text = QString("An earlier card that grows. ").repeated(40).toStdString();
    controller->setFixtureEntry(0, {first});
    view.flush();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > range + 100; }));
    // The view's settling runs in two turns of zero-delay timers: let every one of them run.
    for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(view.pinned(), !c.scrolledUp);
    EXPECT_EQ(bar->value(), c.scrolledUp ? value : bar->maximum());
  }
}

// The user's own click that opens more of an earlier card, while the view is at its end during a
// run: what it opened stays where it was clicked, the view does not move to follow the end that
// moved away, and pinned is read again from where the end now is. Each opening, at once and with
// its motion; real clicks.
TEST_F(TaskPage, AClickThatOpensAnEarlierCardKeepsWhatItOpenedInView) {
  struct Opening {
    const char* name;
    std::function<void(LiveStep&)> fill;
    // The clicked control and the part it opens.
    std::function<std::pair<QWidget*, QWidget*>(StepCardView&)> parts;
  };
  auto invocation = [](const char* name, std::optional<ToolResult> result) {
    LiveInvocation call;
    call.id = "opened";
    call.name = name;
    call.argumentsJSON = R"({"command":"seq 1 40","path":"notes.txt"})";
    call.phase = LiveInvocation::Phase::finished;
    call.result = std::move(result);
    return call;
  };
  const Opening openings[] = {
      {"Show all under a long result",
       [&](LiveStep& step) {
         step.invocations = {invocation("read_file", ToolResult{"r", std::string(3000, 'x'), false})};
       },
       [](StepCardView& card) -> std::pair<QWidget*, QWidget*> {
         ToolInvocationView* view = card.invocationView("opened");
         for (auto* button : view->findChildren<QPushButton*>())
           if (button->text() == "Show all") return {button, view->result()};
         return {nullptr, nullptr};
       }},
      {"the earlier lines of an output",
       [&](LiveStep& step) {
         LiveInvocation call = invocation("bash", std::nullopt);
         call.output.append(ToolOutputChunk::ofStdout(numbered(40)));
         step.invocations = {call};
       },
       [](StepCardView& card) -> std::pair<QWidget*, QWidget*> {
         ToolInvocationView* view = card.invocationView("opened");
         return {view->expandButton(), view->output()};
       }},
      {"the reasoning behind its disclosure",
       [](LiveStep& step) { step.thinking = QString("A line of the reasoning.\n").repeated(60).toStdString(); },
       [](StepCardView& card) -> std::pair<QWidget*, QWidget*> { return {card.thinkingToggle(), card.thinking()}; }},
  };
  for (const bool animated : {false, true}) {
    for (const Opening& opening : openings) {
      SCOPED_TRACE(std::string(opening.name) + (animated ? ", animated" : ", at once"));
      std::optional<AnimationsOn> motion;
      if (animated) motion.emplace();
      AgentTask fresh = makeTask(opening.name, now());
      taskID_ = fresh.id;
      environment_->tasks().setTasks({fresh});
      RunController* controller = environment_->hub().controller(taskID_);
      std::unique_ptr<ConversationView> shown = runningConversation();
      ConversationView& view = *shown;
      view.resize(600, 480);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
      // Short steps, the card to open, and one short step after it.
      showCompletedSteps(*controller, view, 8);
      LiveStep earlier;
      earlier.index = 9;
      earlier.status = AgentStepStatus::completed;
      earlier.text = "Looking closer.";
      opening.fill(earlier);
      controller->setFixtureEntry(8, {earlier});
      LiveStep last;
      last.index = 10;
      last.status = AgentStepStatus::completed;
      last.text = "One more file.";
      controller->setFixtureEntry(9, {last});
      view.flush();
      QScrollBar* bar = view.scrollArea()->verticalScrollBar();
      QWidget* viewport = view.scrollArea()->viewport();
      ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
      ASSERT_TRUE(view.pinned());
      StepCardView* card = view.liveCard(earlier.id);
      ASSERT_NE(card, nullptr);
      auto [control, opened] = opening.parts(*card);
      ASSERT_NE(control, nullptr);
      ASSERT_TRUE(viewport->rect().contains(QRect(control->mapTo(viewport, QPoint(0, 0)), control->size())))
          << "the control is in view at the end";
      const int value = bar->value();
      const int range = bar->maximum();
      const int controlTop = control->mapTo(viewport, QPoint(0, 0)).y();

      QTest::mouseClick(control, Qt::LeftButton);
      ASSERT_TRUE(waitFor([&] { return bar->maximum() > range + 100; }));
      ToolInvocationView* call = card->invocationView("opened");
      ASSERT_TRUE(waitFor([&] { return !call || call->heightMotion()->state() != QAbstractAnimation::Running; }));
      for (int turn = 0; turn < 6; ++turn) QCoreApplication::processEvents();
      QTest::qWait(20);
      EXPECT_EQ(bar->value(), value) << "the view held still";
      ASSERT_NE(opened, nullptr);
      EXPECT_TRUE(opened->isVisible());
      const int openedTop = opened->mapTo(viewport, QPoint(0, 0)).y();
      EXPECT_GE(openedTop, 0);
      // Within the padding of its frame (the reasoning's is 8 and 4 below its disclosure).
      EXPECT_LE(openedTop, controlTop + control->height() + 12) << "what opened starts where the click was";
      // The end went far below: not pinned, so the run's next output leaves the view where it is.
      EXPECT_FALSE(view.pinned());
      EXPECT_TRUE(view.jumpPill()->isVisible());
      last.text = QString("The last step streams on. ").repeated(30).toStdString();
      controller->setFixtureEntry(9, {last});
      view.flush();
      QTest::qWait(30);
      EXPECT_EQ(bar->value(), value);
    }
  }
}

TEST_F(TaskPage, AnswerBubblesShowTheTasksCurrentProviderAndTheColumnIsAtMost760Wide) {
  AgentTask t = task();
  TaskMessage prompt;
  prompt.text = "Hello";
  TaskMessage answer;
  answer.kind = TaskMessage::Kind::agentRun;
  answer.text = "Hi there.";
  answer.outcome = AgentRunOutcome::completed(answer.text);
  t.messages = {prompt, answer};
  environment_->tasks().update(t, false);
  TaskDetailView& page = open();
  page.resize(1400, 700);
  ASSERT_TRUE(page.conversation());
  QApplication::processEvents();
  auto bubbles = rowsOf<AgentAnswerBubbleView>(*page.conversation());
  ASSERT_EQ(bubbles.size(), 1u);
  EXPECT_EQ(bubbles[0]->provider(), ProviderID::custom);
  EXPECT_LE(bubbles[0]->width(), 760 - 32);
  t = task();
  t.providerID = ProviderID::openai;
  environment_->tasks().update(t, false);
  EXPECT_EQ(bubbles[0]->provider(), ProviderID::openai);
}

TEST_F(TaskPage, TheOpenPageFollowsTheChatFontSize) {
  AgentTask t = task();
  TaskMessage prompt;
  prompt.text = "Hello";
  t.messages = {prompt};
  environment_->tasks().update(t, false);
  TaskDetailView& page = open();
  ASSERT_TRUE(page.conversation());
  environment_->appearance().setChatFontSize(17);
  EXPECT_DOUBLE_EQ(page.inputBar()->editor()->font().pointSizeF(), veltaFont(FontFamily::system, 17).pointSizeF());
  ASSERT_TRUE(page.conversation());
  auto bubbles = rowsOf<UserBubbleView>(*page.conversation());
  ASSERT_EQ(bubbles.size(), 1u);
  EXPECT_DOUBLE_EQ(bubbles[0]->label()->content().runs.at(0).font.size, 17);
}

// The header's title is cut with "…" and the model chip sits centred in its own layer.
TEST_F(TaskPage, HeaderElidesTheTitleAndCentresTheModelChip) {
  AgentTask t = task();
  t.title = std::string("A very long task title that cannot fit ").append(40, 'x');
  environment_->tasks().update(t, false);
  TaskDetailView& page = open();
  QApplication::processEvents();
  EXPECT_LE(page.titleLabel()->width(), 220);
  EXPECT_TRUE(page.titleLabel()->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(page.titleLabel()->fullText().toStdString(), t.title);
  QWidget* chip = page.modelChip();
  page.resize(1400, 700);
  QApplication::processEvents();
  EXPECT_NEAR(chip->geometry().center().x(), page.header()->width() / 2, 1);
  // Too narrow to centre it clear of the row: it keeps its place between title and controls.
  page.resize(780, 661);
  QApplication::processEvents();
  EXPECT_FALSE(chip->geometry().intersects(page.modePicker()->geometry()));
  EXPECT_FALSE(chip->geometry().intersects(page.titleLabel()->geometry()));
  EXPECT_EQ(chip->width(), chip->sizeHint().width());
  EXPECT_TRUE(page.header()->rect().contains(page.infoButton()->geometry()));
}

}  // namespace
}  // namespace task_page_test
}  // namespace velta::testing
