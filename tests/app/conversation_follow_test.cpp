// A user who has not scrolled away stays at the end of the conversation through every moment a
// real run moves its content: cards arriving and growing, an approval, the live run turning into
// the stored one, a long Markdown answer laid out late, a guard trip, a failure, a second run,
// the drawer and the plan panel, the window, the font and the theme; also the page opened again
// on that task. Runs go through the task page with a scripted model, at the smallest window's
// page and at a large one. The quick-task panel's run area keeps a waiting card's buttons in
// view for such a user and leaves one who scrolled up where they are.
#include <gmock/gmock.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "app/quick/quick_task_controller.h"
#include "app/quick/quick_task_rules.h"
#include "app/quick/quick_task_view.h"
#include "gallery/story_client.h"
#include "providers/mock_provider_client.h"
#include "richtext/views/markdown_block_views.h"
#include "richtext/views/markdown_view.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/design/theme_applier.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/input_bar_view.h"
#include "views/task/live_run_rows.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace conversation_follow_test {
namespace {

bool waitFor(const std::function<bool()>& predicate) { return QTest::qWaitFor(predicate, 20000); }

// Lets queued layouts and the views' settling passes run until the scroll range stops moving.
void settle(QScrollBar* bar) {
  int quiet = 0;
  int lastMaximum = -1;
  int lastValue = -1;
  for (int round = 0; round < 200 && quiet < 4; ++round) {
    QTest::qWait(15);
    quiet = bar->maximum() == lastMaximum && bar->value() == lastValue ? quiet + 1 : 0;
    lastMaximum = bar->maximum();
    lastValue = bar->value();
  }
}

// How far the marker's top stands below the visible area's bottom edge (negative: inside it).
int markerBelow(QWidget* marker, QScrollArea* area) {
  return marker->mapTo(area->viewport(), QPoint(0, 0)).y() - area->viewport()->height();
}

// Whether the conversation's end shows within 60 px, once the layout the last change asked for
// is done: on a busy machine that may come after the scroll bar went quiet.
bool showsTheEnd(ConversationView* view) {
  return waitFor([view] { return markerBelow(view->bottomMarker(), view->scrollArea()) < 60; });
}

bool wholeIn(QWidget* widget, QWidget* viewport) {
  return widget && widget->isVisible() &&
         viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
}

// A command guarded mode runs without asking, printing `count` lines.
std::string printLines(int count) {
  std::string command = "printf 'line %s\\n'";
  for (int i = 1; i <= count; ++i) command += " " + std::to_string(i);
  return command;
}

// Blocks a story's turn until the test opens it.
class Gate {
 public:
  // On the stream's thread: the run has asked for the held turn.
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    opened_.wait(lock, [this] { return open_; });
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool reached_ = false;
};

// Opens the gate when the test leaves, however it leaves: a held stream would block the run's end.
struct OpenedOnExit {
  std::shared_ptr<Gate> gate;
  ~OpenedOnExit() { gate->open(); }
};

// A first step printing `lines` lines, then "mkdir report" (which asks) and the long report; the
// turn after the first step waits at `gate`.
Story heldAfterFirstStep(const std::shared_ptr<Gate>& gate, int lines) {
  Story story{{printLines(lines), "mkdir report"}, longReportAnswer(), 64, std::chrono::milliseconds(0), std::nullopt, {}};
  story.beforeTurn = [gate](size_t turn) {
    if (turn == 1) gate->wait();
  };
  return story;
}

class ConversationFollows : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELTA_CUSTOM_API_KEY", "test-key", 1);
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{makeTempFolder("follow") / "VeltaAgent", {}});
    environment_->catalog().setCustomModels({MockProviderClient::model()});
  }

  void TearDown() override {
    page_.reset();
    quick_.reset();
    environment_->hub().cancelAll();
    environment_.reset();
    applier_.setMode(ThemeMode::light);
    unsetenv("VELTA_CUSTOM_API_KEY");
  }

  Uuid newTask() {
    AgentTask task = makeTask("Report on the sources", now());
    task.modelID = MockProviderClient::model().id;
    task.providerID = ProviderID::custom;
    task.safetyMode = SafetyMode::guarded;
    environment_->tasks().setTasks({task});
    environment_->tasks().save(task);
    return task.id;
  }

  TaskDetailView& open(const Uuid& id, QSize size, const Story& story) {
    environment_->hub().controller(id)->setClientFactory(
        [story](const AIModel&) -> std::shared_ptr<const ProviderClient> { return std::make_shared<StoryClient>(story); });
    page_.reset();
    page_ = std::make_unique<TaskDetailView>(*environment_, services_, [] {}, id);
    page_->resize(size);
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

  size_t storedRuns() const {
    size_t runs = 0;
    const std::optional<AgentTask> task = environment_->tasks().task(page_->taskID());
    if (!task) return 0;
    for (const TaskMessage& message : task->messages)
      runs += message.kind == TaskMessage::Kind::agentRun ? 1 : 0;
    return runs;
  }

  // The run stored and drawn in the history.
  bool runStored(size_t runs) const {
    return page_->controller() && !page_->controller()->isRunning() && storedRuns() == runs &&
           page_->controller()->entries().empty();
  }

  std::filesystem::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<TaskDetailView> page_;
  std::unique_ptr<QuickTaskController> quick_;
  ThemeApplier applier_;
};

// One thing that happens to the page, and what shows it happened.
struct Moment {
  std::string name;
  std::function<void()> act;
  std::function<bool()> reached;
};

TEST_F(ConversationFollows, APinnedUserStaysAtTheEndThroughEveryMoment) {
  const std::vector<std::string> steps = {"echo reading the sources", "mkdir report", "ls -la"};
  struct Window {
    const char* name;
    QSize size;
  };
  // The page beside the sidebar in the smallest main window, and a large one.
  const Window windows[] = {{"smallest window", {780, 680}}, {"large window", {1500, 1000}}};
  struct Stream {
    const char* name;
    size_t chunk;
    std::chrono::milliseconds pause;
  };
  const Stream streams[] = {{"fast", 64, std::chrono::milliseconds(0)}, {"slow", 24, std::chrono::milliseconds(4)}};

  for (const Window& window : windows) {
    for (const Stream& stream : streams) {
      SCOPED_TRACE(std::string(window.name) + ", " + stream.name + " streaming");
      Story story{steps, longReportAnswer(), stream.chunk, stream.pause, std::nullopt, {}};
      const Uuid id = newTask();
      TaskDetailView* page = &open(id, window.size, story);
      std::string moment = "opening";
      std::vector<std::string> unpinned;
      std::vector<QMetaObject::Connection> watches;
      // The oracle: at no point of any moment may the view stop being pinned.
      auto watch = [&] {
        for (auto& c : watches) QObject::disconnect(c);
        watches.clear();
        ConversationView* view = page->conversation();
        if (!view) return;
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        auto check = [&, view] {
          if (!view->pinned() && (unpinned.empty() || unpinned.back() != moment)) unpinned.push_back(moment);
        };
        watches.push_back(QObject::connect(bar, &QScrollBar::valueChanged, view, check));
        watches.push_back(QObject::connect(bar, &QScrollBar::rangeChanged, view, check));
      };

      const std::vector<Moment> moments = {
          {"a prompt sent, the first step streaming", [&] { typeAndRun("Look through the sources and report"); },
           [&] { return page->conversation() && !page->controller()->entries().empty(); }},
          {"an approval waiting after a tool step", [] {},
           [&] { return page->conversation()->approvalCard() != nullptr; }},
          {"approved: more steps, then the long answer stored",
           [&] { QTest::mouseClick(page->conversation()->approvalCard()->approveButton(), Qt::LeftButton); },
           [&] { return runStored(1); }},
          {"the drawer closing", [&] { page->setDrawerVisible(false); }, [] { return true; }},
          {"the drawer opening", [&] { page->setDrawerVisible(true); }, [] { return true; }},
          {"the plan panel hiding", [&] { page->setPlanVisible(false); }, [] { return true; }},
          {"the plan panel showing", [&] { page->setPlanVisible(true); }, [] { return true; }},
          {"the window growing", [&] { page->resize(window.size + QSize(300, 200)); }, [] { return true; }},
          {"the window shrinking", [&] { page->resize(window.size); }, [] { return true; }},
          {"a larger chat font", [&] { environment_->appearance().setChatFontSize(16); }, [] { return true; }},
          {"the theme turning dark", [&] { applier_.setMode(ThemeMode::dark); }, [] { return true; }},
          {"a second run in the same task", [&] { typeAndRun("Once more, please"); },
           [&] { return page->conversation()->approvalCard() != nullptr; }},
          {"the second run approved and stored",
           [&] { QTest::mouseClick(page->conversation()->approvalCard()->approveButton(), Qt::LeftButton); },
           [&] { return runStored(2); }},
          {"the task opened again",
           [&] {
             page = &open(id, window.size, story);
             watch();
           },
           [&] { return page->conversation() != nullptr; }},
      };
      watch();
      for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        moment = m.name;
        m.act();
        ASSERT_TRUE(waitFor(m.reached));
        ConversationView* view = page->conversation();
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        settle(bar);
        EXPECT_TRUE(view->pinned());
        EXPECT_TRUE(showsTheEnd(view)) << markerBelow(view->bottomMarker(), view->scrollArea());
        if (ApprovalCardView* card = view->approvalCard()) {
          QWidget* viewport = view->scrollArea()->viewport();
          EXPECT_TRUE(waitFor([&] { return wholeIn(card->approveButton(), viewport) && wholeIn(card->denyButton(), viewport); }));
        }
      }
      EXPECT_THAT(unpinned, ::testing::IsEmpty()) << "moments during which the view un-pinned";
      environment_->appearance().setChatFontSize(13);
      applier_.setMode(ThemeMode::light);
    }
  }
}

// The run's other endings, each reached with the user at the bottom the whole time.
TEST_F(ConversationFollows, AGuardTripAndAFailedRunEndAtTheBottom) {
  struct Case {
    const char* name;
    size_t maxSteps;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a guard trip, then Continue", 1, std::nullopt},
      {"a run the model fails", 50, "model is asleep"},
  };
  const QSize sizes[] = {{780, 680}, {1500, 1000}};
  for (const Case& c : cases) {
    for (QSize size : sizes) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()));
      AgentSettings values = environment_->settings().settings();
      values.maxSteps = static_cast<int64_t>(c.maxSteps);
      environment_->settings().setSettings(values);
      const Story story{{"echo one", "echo two"}, longReportAnswer(), 64, std::chrono::milliseconds(0), c.refusal, {}};
      TaskDetailView& page = open(newTask(), size, story);
      typeAndRun("Look through the sources and report");
      ASSERT_TRUE(waitFor([&] { return page.conversation() && !page.controller()->entries().empty(); }));
      ConversationView* view = page.conversation();
      bool everUnpinned = false;
      QScrollBar* bar = view->scrollArea()->verticalScrollBar();
      QObject::connect(bar, &QScrollBar::rangeChanged, view, [&] { everUnpinned |= !view->pinned(); });
      QObject::connect(bar, &QScrollBar::valueChanged, view, [&] { everUnpinned |= !view->pinned(); });
      if (c.maxSteps == 1) {
        ASSERT_TRUE(waitFor([&] { return view->guardTripCard() != nullptr; }));
        settle(bar);
        EXPECT_TRUE(showsTheEnd(view)) << markerBelow(view->bottomMarker(), view->scrollArea());
        EXPECT_TRUE(wholeIn(view->guardTripCard()->continueButton(), view->scrollArea()->viewport()));
        QTest::mouseClick(view->guardTripCard()->continueButton(), Qt::LeftButton);
      }
      ASSERT_TRUE(waitFor([&] { return runStored(1); }));
      settle(bar);
      EXPECT_TRUE(view->pinned());
      EXPECT_FALSE(everUnpinned);
      EXPECT_TRUE(showsTheEnd(view)) << markerBelow(view->bottomMarker(), view->scrollArea());
      page_.reset();
    }
  }
}

// A user who scrolled up with the wheel is left there by everything a run does.
TEST_F(ConversationFollows, AUserWhoScrolledUpStaysWhereTheyAre) {
  auto gate = std::make_shared<Gate>();
  const OpenedOnExit opened{gate};
  const Story story = heldAfterFirstStep(gate, 60);
  TaskDetailView& page = open(newTask(), {780, 680}, story);
  typeAndRun("Look through the sources and report");
  ASSERT_TRUE(waitFor([&] { return page.conversation() && gate->reached(); }));
  ConversationView* view = page.conversation();
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  settle(bar);
  ASSERT_GT(bar->maximum(), 0);
  // Real wheel steps over the conversation, up until the end is out of reach.
  QWidget* viewport = view->scrollArea()->viewport();
  for (int i = 0; i < 20 && bar->value() > 0; ++i) {
    QWheelEvent wheel(QPointF(viewport->width() / 2, viewport->height() / 2), viewport->mapToGlobal(QPointF(10, 10)),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
  }
  ASSERT_FALSE(view->pinned());
  const int value = bar->value();
  gate->open();
  ASSERT_TRUE(waitFor([&] { return view->approvalCard() != nullptr; }));
  settle(bar);
  EXPECT_EQ(bar->value(), value);
  EXPECT_TRUE(view->jumpPill()->isVisible());
  // The card lies below the part scrolled to, off screen, where it takes no click: the answer
  // comes as the card gives it.
  page.controller()->resolveApproval(ApprovalResolution::approve());
  ASSERT_TRUE(waitFor([&] { return runStored(1); }));
  settle(bar);
  EXPECT_EQ(bar->value(), value);
  EXPECT_FALSE(view->pinned());
}

// The blocks of an answer as placed: each one's top and height.
std::vector<std::pair<int, int>> blockPlaces(const MarkdownView& answer) {
  std::vector<std::pair<int, int>> places;
  for (const MarkdownBlockView* block : answer.stack()->blockViews())
    places.emplace_back(block->geometry().top(), block->height());
  return places;
}

// The quick panel lays out an answer as the task page does: the same answer (headings, a one-line
// quote, code blocks, a table) from a run with no tool steps stands as tall in the panel's run
// area as in the page's conversation, block for block, at the panel's own width and at others.
TEST_F(ConversationFollows, TheQuickPanelLaysOutAnAnswerAsTheTaskPageDoes) {
  environment_->appearance().setChatFontSize(quickRunFontSize);
  const std::string answer =
      "# Report\n\nThe sources are in order.\n\n## What was read\n\n> One quoted line.\n\n"
      "```bash\nls -la src\n```\n\n### Sizes\n\n| # | File | Size |\n|--:|---|--:|\n"
      "| 1 | `src/report/markdown_writer.cpp` | 48.2 MB |\n| 2 | `notes.md` | 3.1 KB |\n\n"
      "```python\nprint('done')\n```\n\nThat is all.";
  const Story story{{}, answer, 0, std::chrono::milliseconds(0), std::nullopt, {}};
  QuickTaskOptions options;
  options.hasKey = [](ProviderID) { return true; };
  options.prepareRun = [story](RunController& run) {
    run.setClientFactory([story](const AIModel&) { return std::make_shared<StoryClient>(story); });
  };
  quick_ = std::make_unique<QuickTaskController>(*environment_, services_, options);
  quick_->show();
  QuickTaskView& panel = *quick_->panel()->view();
  panel.setModel(MockProviderClient::model());
  panel.field()->setText("Write the report");
  QTest::keyClick(panel.field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] {
    return panel.controller() && panel.controller()->outcome().has_value() && !panel.controller()->isRunning();
  }));
  RunController* controller = panel.controller();
  settle(panel.runView()->scrollArea()->verticalScrollBar());

  TaskDetailView& page = open(controller->taskID(), {900, 900}, story);
  ASSERT_TRUE(waitFor([&] { return runStored(1) && page.findChild<AgentAnswerBubbleView*>(); }));
  auto* bubble = page.findChild<AgentAnswerBubbleView*>();
  ASSERT_EQ(bubble->answer()->parts().size(), 1u);
  auto* onPage = qobject_cast<MarkdownView*>(bubble->answer()->parts()[0]);
  ASSERT_NE(onPage, nullptr);

  // The panel's own run area, then the same run view at other widths.
  std::vector<std::unique_ptr<QuickTaskRunView>> others;
  std::vector<QuickTaskRunView*> runs = {panel.runView()};
  for (int width : {420, 560}) {
    others.push_back(std::make_unique<QuickTaskRunView>(services_, quickRunFontSize));
    others.back()->setController(controller);
    others.back()->resize(width, quickRunAreaMaxHeight);
    others.back()->show();
    runs.push_back(others.back().get());
  }
  for (QuickTaskRunView* run : runs) {
    settle(run->scrollArea()->verticalScrollBar());
    auto* inPanel = run->findChild<MarkdownView*>("quickAnswer");
    ASSERT_NE(inPanel, nullptr);
    const int width = inPanel->width();
    SCOPED_TRACE(::testing::Message() << "answer " << width << " wide");
    // The page made as wide as gives its answer the same width.
    for (int round = 0; round < 3 && onPage->width() != width; ++round) {
      page.resize(page.width() + width - onPage->width(), page.height());
      settle(page.conversation()->scrollArea()->verticalScrollBar());
    }
    ASSERT_EQ(onPage->width(), width);
    EXPECT_EQ(inPanel->height(), inPanel->heightForWidth(width)) << "room added to the answer";
    EXPECT_EQ(inPanel->height(), onPage->height());
    EXPECT_EQ(blockPlaces(*inPanel), blockPlaces(*onPage));
  }
}


// The quick panel's run area, through a run whose approval comes after a long first step: a
// user at the end of the output sees the waiting card's buttons whole, the card having come by
// itself after the step; one who then scrolls up is left there while the panel changes, until new
// output (the answer) brings the end into view again.
TEST_F(ConversationFollows, TheQuickPanelShowsAWaitingCardWholeUnlessTheUserScrolledUp) {
  auto gate = std::make_shared<Gate>();
  const OpenedOnExit opened{gate};
  const Story story = heldAfterFirstStep(gate, 40);
  QuickTaskOptions options;
  options.hasKey = [](ProviderID) { return true; };
  options.prepareRun = [story](RunController& run) {
    run.setClientFactory([story](const AIModel&) { return std::make_shared<StoryClient>(story); });
  };
  quick_ = std::make_unique<QuickTaskController>(*environment_, services_, options);
  quick_->show();
  QuickTaskView& panel = *quick_->panel()->view();
  panel.setModel(MockProviderClient::model());
  panel.field()->setText("Look through the sources and report");
  QTest::keyClick(panel.field(), Qt::Key_Return);
  QuickTaskRunView* run = panel.runView();
  QScrollArea* area = run->scrollArea();
  QScrollBar* bar = area->verticalScrollBar();
  QWidget* viewport = area->viewport();
  ASSERT_TRUE(waitFor([&] { return panel.controller() && gate->reached(); }));
  settle(bar);
  enum class Expect { cardWhole, staysPut, atTheEnd };
  struct PanelMoment {
    Moment moment;
    Expect expect;
  };
  int scrolledTo = 0;
  const std::vector<PanelMoment> moments = {
      {{"the approval waiting after a long step", [&] { gate->open(); }, [&] { return run->approvalCard() != nullptr; }},
       Expect::cardWhole},
      {{"scrolled up with the wheel",
        [&] {
          QWheelEvent wheel(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 360),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
          QApplication::sendEvent(viewport, &wheel);
          scrolledTo = bar->value();
        },
        [] { return true; }},
       Expect::staysPut},
      {{"the theme turning dark while scrolled up", [&] { applier_.setMode(ThemeMode::dark); }, [] { return true; }},
       Expect::staysPut},
      {{"approved: new output and the long answer",
        [&] { QTest::mouseClick(run->approvalCard()->approveButton(), Qt::LeftButton); },
        [&] { return panel.controller()->outcome().has_value() && !panel.controller()->isRunning(); }},
       Expect::atTheEnd},
  };
  for (const PanelMoment& m : moments) {
    SCOPED_TRACE(m.moment.name);
    m.moment.act();
    ASSERT_TRUE(waitFor(m.moment.reached));
    settle(bar);
    switch (m.expect) {
      case Expect::cardWhole: {
        ApprovalCardView* card = run->approvalCard();
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(run->pinned());
        EXPECT_TRUE(wholeIn(card->approveButton(), viewport));
        EXPECT_TRUE(wholeIn(card->denyButton(), viewport));
        break;
      }
      case Expect::staysPut:
        EXPECT_GT(scrolledTo, 0);
        EXPECT_FALSE(run->pinned());
        EXPECT_EQ(bar->value(), scrolledTo);
        break;
      case Expect::atTheEnd:
        EXPECT_TRUE(run->pinned());
        EXPECT_EQ(bar->value(), bar->maximum());
        break;
    }
  }
}

}  // namespace
}  // namespace conversation_follow_test
}  // namespace velta::testing
