/*
 * Exercises the quick task panel from its pure rules up to a real X display. The first tests feed
 * tables of cases to plain functions for key matching, panel placement, grab masks, run
 * fingerprints and start decisions. A fixture then builds an application environment in a
 * temporary folder and a controller whose key grab, key lookup and model client are replaced, so a
 * prompt entered in the panel goes through task creation, approval and outcome without a network.
 * The panel has to be shown before its view can be used, and run results arrive asynchronously, so
 * the tests wait for them in the event loop.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/quick/hot_key.h"
#include "app/quick/quick_task_controller.h"
#include "app/quick/quick_task_rules.h"
#include "app/quick/quick_task_view.h"
#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "providers/mock_provider_client.h"
#include "providers/model_catalog.h"
#include "views/panels/model_chip_view.h"
#include "support/test_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/live_run_rows.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"

namespace velta::testing {
namespace quick_task_test {
namespace {

using Mods = Qt::KeyboardModifiers;

// Alt and Space are both required; Shift, Ctrl or Meta may be held as well without spoiling the
// match. The grab masks tested below follow the same rule, so a press counts alike inside and
// outside the app.
TEST(QuickTaskRules, HotKeyMatch) {
  struct Case {
    const char* name;
    int key;
    Mods modifiers;
    bool matches;
  };
  const Case cases[] = {
      {"Alt+Space", Qt::Key_Space, Qt::AltModifier, true},
      {"Ctrl+Alt+Space", Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, true},
      {"Shift+Alt+Space", Qt::Key_Space, Qt::ShiftModifier | Qt::AltModifier, true},
      {"Meta+Alt+Space", Qt::Key_Space, Qt::MetaModifier | Qt::AltModifier, true},
      {"Space", Qt::Key_Space, Qt::NoModifier, false},
      {"Alt+X", Qt::Key_X, Qt::AltModifier, false},
      {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isQuickTaskKey(c.key, c.modifiers), c.matches);
  }
}

// The panel is centred across the available area and its top sits 30% of the way down, both
// measured from the area's own corner. With x = 400 on a 1440 wide screen the panel is 640 wide;
// on the second screen x = 1920 + (1920 - 640) / 2 = 2560. Under the top panel y = 25 + 262.5,
// which is cut to 287, not rounded up.
TEST(QuickTaskRules, PanelOrigin) {
  struct Case {
    const char* name;
    QRect available;
    QPoint origin;
  };
  const Case cases[] = {
      {"one screen", QRect(0, 0, 1440, 900), QPoint(400, 270)},
      {"second screen to the right", QRect(1920, 0, 1920, 1080), QPoint(2560, 324)},
      {"a top panel takes 25", QRect(0, 25, 1440, 875), QPoint(400, 287)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quickPanelOrigin(c.available, quickPanelWidth), c.origin);
  }
}

TEST(QuickTaskRules, GrabMasksCoverEveryLockCombination) {
  // X's masks: Shift 1, Lock 2, Control 4, Mod1 (Alt) 8, Mod2 (Num Lock) 16, Mod4 (Super) 64.
  const HotKeyModifierMasks x11{.alt = 8, .shift = 1, .control = 4, .super = 64, .capsLock = 2, .numLock = 16};
  // X matches a grab's modifier mask exactly, so a grab for Alt alone would miss the key whenever
  // Caps Lock or Num Lock is on. That is why each lock state needs a mask of its own.
  const std::vector<uint16_t> masks = hotKeyGrabMasks(x11);
  const std::set<uint16_t> distinct(masks.begin(), masks.end());
  // Equal sizes prove that no mask is listed twice; the set alone would hide a duplicate.
  EXPECT_EQ(distinct.size(), masks.size());
  EXPECT_EQ(masks.size(), 32u);  // Alt with any of 3 held keys (8 ways), each with 4 lock states
  struct Case {
    const char* name;
    uint16_t mask;
    bool grabbed;
  };
  // The masks without Alt must be absent: grabbing mask 0 would take the plain space bar away from
  // other programs.
  const Case cases[] = {
      {"Alt", 8, true},
      {"Alt with Caps Lock", 8 | 2, true},
      {"Alt with Num Lock", 8 | 16, true},
      {"Shift+Alt", 8 | 1, true},
      {"Ctrl+Alt with Caps Lock", 8 | 4 | 2, true},
      {"Super+Alt with both locks", 8 | 64 | 2 | 16, true},
      {"Shift+Ctrl+Super+Alt with Num Lock", 8 | 1 | 4 | 64 | 16, true},
      {"Space alone", 0, false},
      {"Shift without Alt", 1, false},
      {"Ctrl+Super without Alt", 4 | 64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(distinct.count(c.mask) == 1, c.grabbed);
  }
  // No key holds Num Lock: its combinations are the plain ones, listed once.
  HotKeyModifierMasks noNumLock = x11;
  noNumLock.numLock = 0;
  // A zero lock mask adds no bit, so listing its states would repeat masks. 8 ways of holding the
  // other keys times 2 Caps Lock states leaves 16.
  EXPECT_EQ(hotKeyGrabMasks(noNumLock).size(), 16u);
  // Shift, control and super are zero here and drop out the same way, leaving Alt with its four
  // lock states: 8, 8 + 2 = 10, 8 + 16 = 24 and 8 + 2 + 16 = 26. Comparing vectors also fixes
  // their order.
  EXPECT_EQ(hotKeyGrabMasks({.alt = 8, .capsLock = 2, .numLock = 16}), (std::vector<uint16_t>{8, 10, 24, 26}));
}

// Builds a live step whose calls are default-constructed, since the fingerprint cases depend on
// how many there are and not on what they hold. A negative count would turn into a huge size in
// the cast.
RunEntry stepEntry(std::string text, int invocations) {
  LiveStep step;
  step.text = std::move(text);
  step.invocations.resize(static_cast<size_t>(invocations));
  return RunEntry{step};
}

TEST(QuickTaskRules, Fingerprint) {
  struct Case {
    const char* name;
    std::vector<RunEntry> entries;
    bool outcome;
    int64_t value;
  };
  // The expected values add up as 13 for each entry, plus the characters and calls of the last
  // entry if it is a step, plus 1 for an outcome. The second case gives 3 * 13 + 4 + 2 + 1 = 46;
  // the text and three calls of its first step add nothing. The compaction case gives 2 * 13 = 26.
  // In the last case the accented letter and the thumb with its skin tone are one character each,
  // so 13 + 2 = 15.
  const Case cases[] = {
      {"nothing yet", {}, false, 0},
      {"three entries, last a step of four characters and two calls, and an outcome",
       {stepEntry("old text", 3), RunEntry{CompactionRecord{}}, stepEntry("abcd", 2)}, true, 46},
      {"a compaction last counts only itself", {stepEntry("abcd", 2), RunEntry{CompactionRecord{}}}, false, 26},
      {"grapheme clusters, not bytes", {stepEntry("e\u0301👍🏽", 0)}, false, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quickRunFingerprint(c.entries, c.outcome), c.value);
  }
}

// A blank prompt or a run in progress is ignored without an error, while a missing model, a model
// without tools or a missing key is refused with a text for the user. Only a start carries a
// prompt, and that prompt is trimmed.
TEST(QuickTaskRules, StartDecision) {
  AIModel capable = MockProviderClient::model();
  AIModel toolless = capable;
  toolless.capabilities.tools = false;
  AIModel openai;
  const ModelCatalog catalog;  // a named catalog: the loop reads a list it owns
  // If several models qualify, the last one is kept; the case needs just one OpenAI model that
  // passes the agent check, so that the missing key is what stops it.
  for (const AIModel& model : catalog.builtIn()) {
    if (model.provider == ProviderID::openai && model.agentCapable()) openai = model;
  }
  using Kind = QuickStartDecision::Kind;
  const std::string missingKey = "No API key configured for OpenAI. Add one in Settings → Providers & Keys.";
  struct Case {
    const char* name;
    std::string input;
    bool running;
    std::optional<AIModel> model;
    Kind kind;
    std::string text;  // error text, or the prompt started
  };
  const Case cases[] = {
      {"blank", " \n\t ", false, capable, Kind::nothing, ""},
      {"a run goes on", "list files", true, capable, Kind::nothing, ""},
      {"no model", "list files", false, std::nullopt, Kind::refuse, std::string(quickTaskWording::noModel)},
      {"not agent-capable", "list files", false, toolless, Kind::refuse, std::string(quickTaskWording::noModel)},
      {"OpenAI without a key", "list files", false, openai, Kind::refuse, missingKey},
      {"start, trimmed", "  list files \n", false, capable, Kind::start, "list files"},
  };
  auto hasKey = [](ProviderID provider) { return provider != ProviderID::openai; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decision = decideQuickStart(c.input, c.running, c.model, hasKey);
    EXPECT_EQ(decision.kind, c.kind);
    // The ignored cases go through the error branch too, so they also check that no error text is
    // set.
    EXPECT_EQ(c.kind == Kind::start ? decision.prompt : decision.errorText, c.text);
  }
}

// A global grab that only counts.
class FakeHotKey final : public GlobalHotKey {
 public:
  // The counter belongs to the caller and must outlive this object. A refusal text makes every
  // grab fail with that reason; without one the grab succeeds.
  explicit FakeHotKey(int* grabs, std::optional<std::string> refusal = std::nullopt)
      : grabs_(grabs), refusal_(std::move(refusal)) {}
  // Counts the attempt even when it is refused. An empty optional means the key was granted, as
  // with the real grab.
  std::optional<std::string> grab(std::function<void()> onPress) override {
    ++*grabs_;
    press = std::move(onPress);
    return refusal_;
  }
  std::function<void()> press;

 private:
  int* grabs_;
  std::optional<std::string> refusal_;
};

class QuickTask : public ::testing::Test {
 protected:
  // Each test gets a fresh data folder, so stored tasks, settings and notices from one test can't
  // reach another. The controller is left to the test, which may need its own options.
  void SetUp() override {
    // The scripted model's provider asks for a key like any custom one.
    qputenv("VELTA_CUSTOM_API_KEY", "test");
    root_ = makeTempFolder("root") / "VeltaAgent";
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root_, {}});
  }
  // The controller was built on a reference to the environment, so it has to go first.
  void TearDown() override {
    controller_.reset();
    environment_.reset();
  }

  // Options shared by the fixture's tests. The callbacks capture the fixture and write to its
  // counters, so a controller made from them must not outlive it.
  QuickTaskOptions options() {
    QuickTaskOptions options;
    options.makeHotKey = [this] { return std::make_unique<FakeHotKey>(&grabs_); };
    // Every provider except OpenAI appears to have a key, which gives the tests one provider that
    // is refused whatever the machine's real keys are.
    options.hasKey = [](ProviderID provider) { return provider != ProviderID::openai; };
    options.bringAppForward = [this] { ++broughtForward_; };
    // The scripted conversation: no network, no key.
    options.prepareRun = [this](RunController& run) {
      // Takes a copy before the run changes the task, so a test can still see the title it was
      // created with. It relies on a new task standing at the front of the list.
      startedTasks_.push_back(environment_->tasks().tasks().front());
      run.setClientFactory([](const AIModel&) { return std::make_shared<MockProviderClient>(); });
    };
    return options;
  }

  // Creates the controller but no panel; a second call would replace the first controller and
  // leave references to it dangling.
  QuickTaskController& make() {
    controller_ = std::make_unique<QuickTaskController>(*environment_, services_, options());
    return *controller_;
  }
  // Valid only after toggle() or show(): until then panel() is null and this would dereference it.
  QuickTaskView& view() { return *controller_->panel()->view(); }

  // Types the prompt and presses Return with the scripted model chosen.
  void start(const QString& prompt) {
    // Choosing the model explicitly keeps the run off whatever default the settings hold, so no
    // real provider is asked.
    view().setModel(MockProviderClient::model());
    view().field()->setText(prompt);
    QTest::keyClick(view().field(), Qt::Key_Return);
  }

  std::filesystem::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<QuickTaskController> controller_;
  // Grabs attempted through the fake key, summed over every controller a test makes from these
  // options.
  int grabs_ = 0;
  int broughtForward_ = 0;
  std::vector<AgentTask> startedTasks_;  // the first listed task as each run starts
};

TEST_F(QuickTask, ToggleKeepsOnePanelAndItsPrompt) {
  auto& controller = make();
  // Building the controller must not create the panel; the first toggle does.
  EXPECT_EQ(controller.panel(), nullptr);
  controller.toggle();
  QuickTaskPanel* panel = controller.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->width(), quickPanelWidth);
  EXPECT_TRUE(panel->windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
  view().field()->setText("tidy my downloads");
  controller.toggle();
  EXPECT_FALSE(panel->isVisible());
  controller.toggle();
  // The same pointer shows that hiding keeps the widget, and with it the typed prompt, instead of
  // building a new one.
  EXPECT_EQ(controller.panel(), panel);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(view().field()->text(), "tidy my downloads");

  // A menu's show() while visible puts the panel back in place without hiding it.
  const QPoint home = panel->pos();
  // Moves the panel away first, so that finding it at home again proves show() placed it.
  panel->move(home + QPoint(200, 150));
  controller.show();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->pos(), home);
}

TEST_F(QuickTask, InAppKeyTogglesAndTypesNothing) {
  auto& controller = make();
  controller.installHotKey();
  // Installing twice must be harmless: a second grab would raise the count, and a second key
  // handler would make one press toggle twice.
  controller.installHotKey();
  EXPECT_EQ(grabs_, 1);
  controller.show();
  QLineEdit* field = view().field();
  QTest::keyClick(field, Qt::Key_A);
  QTest::keyClick(field, Qt::Key_Space);
  QTest::keyClick(field, Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(field->text(), "a x");  // Space and Alt+X reach the field
  EXPECT_TRUE(controller.panelVisible());
  // The fake grab never reports a press by itself, so this toggle comes from the app's own key
  // handling. The text check after it shows that the space was swallowed and not typed into the
  // field.
  QTest::keyClick(field, Qt::Key_Space, Qt::AltModifier);
  EXPECT_FALSE(controller.panelVisible());
  EXPECT_EQ(field->text(), "a x");
}

TEST_F(QuickTask, RefusedStartsCreateNoTask) {
  auto& controller = make();
  controller.show();
  QLineEdit* field = view().field();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString input;
    QString error;  // empty: no error line
  };
  // Picked before the table runs, because its second case empties the catalog.
  AIModel openai;
  for (const AIModel& model : environment_->catalog().catalog().builtIn()) {
    if (model.provider == ProviderID::openai && model.agentCapable()) openai = model;
  }
  const QString noModel = QString::fromUtf8(quickTaskWording::noModel.data());
  // The cases share one panel and run in order. The catalog stays empty after the second, so the
  // third sets its model directly and reaches the key check.
  const Case cases[] = {
      {"blank", [] {}, "   ", ""},
      {"no agent model in the catalog", [this] { environment_->catalog().setBuiltIn({}); }, "list files", noModel},
      {"OpenAI without a key", [&] { view().setModel(openai); }, "list files",
       "No API key configured for OpenAI. Add one in Settings → Providers & Keys."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    field->setText(c.input);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(environment_->tasks().tasks().empty());
    // Visibility is asked relative to the view, so the answer depends on the line's own state and
    // not on whether the window is on screen. The blank case expects the line hidden.
    EXPECT_EQ(view().errorLine()->isVisibleTo(&view()), !c.error.isEmpty());
    if (!c.error.isEmpty()) {
      EXPECT_EQ(view().errorLine()->text(), c.error);
    }
  }
}

// The chip names the model a start would use: the chosen one, else the default agent model as
// it is now.
TEST_F(QuickTask, ChipShowsTheEffectiveModelAtAllTimes) {
  auto& controller = make();
  controller.show();
  auto shown = [this] {
    const auto& model = view().modelChip()->model();
    return model ? model->id : std::string("none");
  };
  // Holds copies, so the models remain usable after the catalog is emptied at the end of the test.
  std::vector<AIModel> agents;
  for (const AIModel& model : environment_->catalog().catalog().builtIn()) {
    if (model.agentCapable()) agents.push_back(model);
  }
  ASSERT_GE(agents.size(), 2u);
  AgentSettingsStore& settings = environment_->settings();
  // Going to the second model and then back to the first guarantees a real change of default in
  // the last step, whatever the default was at the start.
  for (const AIModel& model : {agents[1], agents[0]}) {
    settings.setDefaultAgentModel(model);
    EXPECT_EQ(shown(), model.id);
  }
  view().setModel(agents[1]);
  settings.setDefaultAgentModel(agents[0]);
  EXPECT_EQ(shown(), agents[1].id) << "a chosen model stays";
  // Clearing the choice brings the chip back to the default, which was changed while the choice
  // covered it.
  view().setModel(std::nullopt);
  EXPECT_EQ(shown(), agents[0].id);
  // The stored default no longer counts once the catalog has no models, so the chip must not go on
  // naming it.
  environment_->catalog().setBuiltIn({});
  EXPECT_EQ(shown(), "none");
}

TEST_F(QuickTask, StartMakesAGuardedTaskAndKeepsThePrompt) {
  auto& controller = make();
  controller.show();
  start("  make a demo folder ");
  const auto& tasks = environment_->tasks().tasks();
  ASSERT_EQ(tasks.size(), 1u);
  ASSERT_EQ(startedTasks_.size(), 1u);
  EXPECT_EQ(startedTasks_[0].id, tasks[0].id);
  EXPECT_EQ(startedTasks_[0].title, "New Task");  // the run then titles it from the prompt
  EXPECT_EQ(tasks[0].safetyMode, SafetyMode::guarded);
  EXPECT_EQ(environment_->tasks().selectedID(), tasks[0].id);
  // Tasks are written in the background; looking for the file before the writes finish could fail
  // at random.
  environment_->tasks().waitForWrites();
  EXPECT_TRUE(std::filesystem::exists(root_ / "Tasks" / (tasks[0].id.toString() + ".json")));
  // The field keeps the prompt exactly as typed, spaces included, although the run starts with the
  // trimmed text.
  EXPECT_EQ(view().field()->text(), "  make a demo folder ");
  ASSERT_NE(view().controller(), nullptr);
  EXPECT_EQ(view().controller()->taskID(), tasks[0].id);
  EXPECT_TRUE(view().runView()->isVisibleTo(&view()));

  // Return again while it runs: nothing.
  QTest::keyClick(view().field(), Qt::Key_Return);
  EXPECT_EQ(environment_->tasks().tasks().size(), 1u);

  // A refused start with a run held still shows its reason.
  view().controller()->cancel();
  // Cancelling takes effect later. Pressing Return while the run still counts as running would be
  // ignored and never reach the refusal tested next.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view().controller()->isRunning(); }, 10000));
  environment_->catalog().setBuiltIn({});
  view().setModel(std::nullopt);
  QTest::keyClick(view().field(), Qt::Key_Return);
  EXPECT_TRUE(view().errorLine()->isVisibleTo(&view()));
  EXPECT_TRUE(view().runView()->isVisibleTo(&view()));
  EXPECT_EQ(environment_->tasks().tasks().size(), 1u);
}

// A start the run itself refuses is said in the panel, under the new task's empty run.
TEST_F(QuickTask, ARefusedRunIsSaidInThePanel) {
  auto& controller = make();
  controller.show();
  // The environment already exists at this point, so the broken file is met when the run starts
  // and not while the app is being set up.
  writeFile(root_ / "policy-rules.json", "{ not rules");
  start("list files");
  ASSERT_NE(view().controller(), nullptr);
  // The refusal arrives after the start has returned, under a run view already shown.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto* notice = view().runView()->rows()->errorNotice();
        return notice != nullptr && notice->isVisibleTo(&view());
      },
      10000));
  EXPECT_FALSE(view().controller()->isRunning());
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the message and leaves the details after it open.
  EXPECT_EQ(view().runView()->rows()->errorNotice()->text().toStdString().rfind("The stored policy rules cannot be used", 0), 0u);
}

TEST_F(QuickTask, EndToEndWithTheScriptedModel) {
  auto& controller = make();
  controller.installHotKey();
  controller.toggle();
  QTest::keyClicks(view().field(), "make a demo folder");
  view().setModel(MockProviderClient::model());
  QTest::keyClick(view().field(), Qt::Key_Return);
  // The scripted run stops at a call that needs approval, so the card's appearance is the signal
  // that the run is waiting for the user.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().runView()->approvalCard() != nullptr; }, 10000));
  // The run shows with the task page's own step cards.
  EXPECT_NE(view().runView()->rows()->liveCard(view().controller()->entries().back().id()), nullptr);
  // No letter with Alt answers the card from anywhere in the panel.
  ASSERT_NE(view().runView()->approvalCard()->rememberButton(), nullptr);
  EXPECT_TRUE(view().runView()->approvalCard()->rememberButton()->shortcut().isEmpty());
  // Return in the prompt field never answers the card.
  QTest::keyClick(view().field(), Qt::Key_Return);
  EXPECT_TRUE(view().controller()->pendingApproval().has_value());
  // Inside the card, Return approves.
  view().runView()->approvalCard()->payloadView()->setFocus();
  QTest::keyClick(view().runView()->approvalCard()->payloadView(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().controller()->outcome().has_value(); }, 10000));
  EXPECT_EQ(view().controller()->outcome()->kind, AgentRunOutcome::Kind::completed);
  EXPECT_NE(view().runView()->findChild<QWidget*>("quickAnswer"), nullptr);

  // Opening hides the panel, brings the app forward once and selects the run's task, so the user
  // lands on the same conversation in the main window.
  view().findChild<QPushButton*>("quickOpen")->click();
  EXPECT_FALSE(controller.panelVisible());
  EXPECT_EQ(broughtForward_, 1);
  EXPECT_EQ(environment_->tasks().selectedID(), view().controller()->taskID());
}

// While an approval waits, Escape denies it wherever the focus is in the panel (as on the task
// page) and the panel stays; with nothing waiting, Escape hides the panel.
TEST_F(QuickTask, EscapeDeniesAWaitingApprovalFromAnywhereElseHides) {
  struct Case {
    const char* name;
    std::function<QWidget*(QuickTaskView&)> focus;
  };
  // The focus targets are looked up by functions because the card exists only once a run is
  // waiting, and each round has a new one.
  const Case cases[] = {
      {"the prompt field", [](QuickTaskView& v) -> QWidget* { return v.field(); }},
      {"the card's command", [](QuickTaskView& v) -> QWidget* { return v.runView()->approvalCard()->payloadView(); }},
      {"the run area", [](QuickTaskView& v) -> QWidget* { return v.runView()->scrollArea()->viewport(); }},
  };
  auto& controller = make();
  controller.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts a new task on the same panel, which works only because the round before
    // waited for its run to end.
    start("make a demo folder");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().runView()->approvalCard() != nullptr; }, 10000));
    QWidget* focus = c.focus(view());
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(controller.panelVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view().controller()->isRunning(); }, 10000));
    EXPECT_FALSE(view().controller()->pendingApproval().has_value());
    // The stored run says the call was denied.
    const auto task = environment_->tasks().task(view().controller()->taskID());
    ASSERT_TRUE(task.has_value());
    bool denied = false;
    // A message without steps yields an empty list and is passed over. The temporary list is the
    // loop's own range, so it lives until the loop ends.
    for (const TaskMessage& message : task->messages)
      for (const AgentStep& step : message.steps.value_or(std::vector<AgentStep>{}))
        for (const AgentToolInvocation& call : step.toolInvocations)
          denied |= call.result && call.result->content.find("User denied") != std::string::npos;
    EXPECT_TRUE(denied);
  }
  // The last run is over and no approval waits, so the same key now hides the panel.
  QTest::keyClick(view().field(), Qt::Key_Escape);
  EXPECT_FALSE(controller.panelVisible());
}

// A window manager that holds Alt+Space refuses it at every start: the notice comes once per data
// folder, without a modal window, names only the ways that work (the tray menu only while the
// tray shows) and makes no claim about the key inside the app.
TEST_F(QuickTask, ARefusedGrabIsSaidOncePerDataFolderWithoutBlocking) {
  const std::string reason = "another program already holds Alt+Space";
  for (bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "with a tray" : "without a tray");
    // The old environment is closed before the folder changes, and the new folder has no record of
    // a notice, so each tray setting begins as a first start.
    environment_.reset();
    root_ = makeTempFolder(tray ? "tray" : "notray") / "VeltaAgent";
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root_, {}});
    // Two controllers built one after the other on the same data folder stand for two starts of
    // the app.
    for (int start = 0; start < 2; ++start) {
      services_.notices.clear();
      QuickTaskOptions refusing = options();
      refusing.makeHotKey = [&] { return std::make_unique<FakeHotKey>(&grabs_, reason); };
      refusing.trayShown = [tray] { return tray; };
      QuickTaskController controller(*environment_, services_, refusing);
      ::testing::internal::CaptureStderr();
      controller.installHotKey();
      // The repeated call must not announce the refusal again; the single line and single notice
      // below cover both calls.
      controller.installHotKey();
      const std::string err = ::testing::internal::GetCapturedStderr();
      // The refusal is kept for callers at both starts, including the one that says nothing.
      EXPECT_EQ(controller.hotKeyRefusal(), reason);
      EXPECT_TRUE(services_.alerts.empty()) << "nothing modal";
      if (start == 1) {
        EXPECT_EQ(err, "") << "said at the first start only";
        EXPECT_TRUE(services_.notices.empty());
        continue;
      }
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      ASSERT_EQ(services_.notices.size(), 1u);
      // The notice, title and message together, and the line on stderr must meet the same
      // conditions, so neither can promise a way in that the other leaves out.
      for (const QString& said : {services_.notices[0].title + " " + services_.notices[0].message, QString::fromStdString(err)}) {
        EXPECT_TRUE(said.contains(QString::fromUtf8("Task › Quick Task"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromStdString(reason))) << said.toStdString();
        EXPECT_EQ(said.contains("tray menu"), tray) << said.toStdString();
        EXPECT_FALSE(said.contains("inside")) << said.toStdString();
      }
    }
  }
}

TEST_F(QuickTask, AnAcceptedGrabSaysNothing) {
  auto& controller = make();
  controller.installHotKey();
  EXPECT_TRUE(services_.alerts.empty());
  EXPECT_TRUE(services_.notices.empty());
  EXPECT_FALSE(controller.hotKeyRefusal());
}

TEST_F(QuickTask, ShellInstallsOnceAcrossTwoShowings) {
  AppShellOptions shellOptions;
  shellOptions.trayAvailable = false;
  shellOptions.quickTask = options();
  AppShell shell(*environment_, services_, shellOptions);
  shell.showMainWindow();
  // Closing and showing again gives the shell a second chance to install the key; the count must
  // stay at one.
  shell.mainWindow()->close();
  shell.showMainWindow();
  EXPECT_EQ(grabs_, 1);
  // One filter: one press shows the panel rather than toggling it twice.
  QTest::keyClick(shell.mainWindow(), Qt::Key_Space, Qt::AltModifier);
  ASSERT_NE(shell.quickTask()->panel(), nullptr);
  EXPECT_TRUE(shell.quickTask()->panelVisible());
}

// Under a real X server (xvfb-run): a grab another client holds is refused with one line.
TEST(QuickTaskX11, GrabHeldElsewhereGivesOneLine) {
  // Without a display there is no X server to refuse anything, so the test is skipped and not
  // failed.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
  XcbHotKey holder;
  // This grab must be in force before the controller tries, and the holder must live to the end of
  // the test, or the key would be free. If something else already has the key, the test stops
  // here.
  ASSERT_EQ(holder.grab([] {}), std::nullopt);
  RecordingUiServices services;
  AppEnvironment environment(AppEnvironmentOptions{makeTempFolder("x11") / "VeltaAgent", {}});
  QuickTaskOptions options;
  // Uses the real grab on purpose: the refusal has to come from the X server, not from a prepared
  // text.
  options.makeHotKey = [] { return std::make_unique<XcbHotKey>(); };
  QuickTaskController controller(environment, services, options);
  ::testing::internal::CaptureStderr();
  controller.installHotKey();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, ::testing::HasSubstr("another program already holds Alt+Space"));
  EXPECT_EQ(services.notices.size(), 1u);
  EXPECT_TRUE(services.alerts.empty());
}

}  // namespace
}  // namespace quick_task_test
}  // namespace velta::testing
