// An approval card takes no answer before it can be read, on the task page and in the quick-task
// panel. A refused command's lift card replaces its approval card in the same place, with
// "Approve" at the same pixel: a double click or two Returns on the first must not lift the limit
// as well. Clicks go through the window to whatever lies under the pointer, as a user's do; the
// cards' clock stands still unless the test moves it, so nothing here waits on real time.
#include <gmock/gmock.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/quick/quick_task_controller.h"
#include "app/quick/quick_task_view.h"
#include "exec/kernel/containment.h"
#include "platform/folders.h"
#include "providers/mock_provider_client.h"
#include "safety/analysis/shell_analyzer.h"
#include "state/state_fixtures.h"
#include "state/task_rules.h"
#include "support/card_clock.h"
#include "support/test_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/input_bar_view.h"
#include "views/task/run_cards.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace approval_arming_test {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& predicate) { return QTest::qWaitFor(predicate, 20000); }

// Asked as a change inside the workspace; held there, its write to the home folder is refused,
// and a yes to the lift lets it make the file.
constexpr const char* kMarker = "lifted-by-a-card";
std::string writesHome() {
  return std::string("python3 -c 'import os; open(os.environ[\"HOME\"] + \"/") + kMarker + "\", \"w\")'";
}

std::shared_ptr<const ProviderClient> scriptedClient() {
  return std::make_shared<MockProviderClient>([](std::string_view name) -> std::optional<std::string> {
    if (name == "VELTA_MOCK_BASH") return writesHome();
    return std::nullopt;
  });
}

// One user's gesture on a card, as it reaches the window.
struct Gesture {
  const char* name;
  std::function<void(QWidget& window, ApprovalCardView& card, CardClock& clock)> give;
};

// A press and release on the middle of `target`, delivered through its window to whatever lies
// there, as the system delivers a user's: once the target is what the window has there (the
// conversation follows new output, the drawer opens below it and the quick panel grows with its
// run), as a reader clicks what they see.
void clickOn(QWidget& window, QWidget& target) {
  auto place = [&] { return target.mapTo(&window, target.rect().center()); };
  waitFor([&] { return window.childAt(place()) == &target; });
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, place());
}

// Return, to the focused widget, else the window.
void pressReturn(QWidget& window) {
  QWidget* focused = QApplication::focusWidget();
  QTest::keyClick(focused && window.isAncestorOf(focused) ? focused : &window, Qt::Key_Return);
}

// Runs the scene's command through a card and its lift card, `gesture` given to each: at once
// (nothing), then once the first is readable (approves it), then 150 ms after the lift card came
// (nothing), then once that is readable (lifts the limit). `card()` is the waiting card, `pending()`
// the controller's waiting request.
void answerBothCards(QWidget& window, const Gesture& gesture, CardClock& clock,
                     const std::function<ApprovalCardView*()>& card,
                     const std::function<const std::optional<PendingApproval>&()>& pending,
                     const std::function<bool()>& ended) {
  const std::filesystem::path marker = homeDirectory() / kMarker;
  // Shown and laid out: what a reader sees.
  auto settled = [&] {
    ApprovalCardView* shown = card();
    return shown && shown->approveButton()->isVisible() &&
           window.rect().contains(shown->approveButton()->mapTo(&window, shown->approveButton()->rect().center()));
  };
  ASSERT_TRUE(waitFor(settled));
  ApprovalCardView* first = card();
  const std::string firstID = pending()->id;
  gesture.give(window, *first, clock);
  QCoreApplication::processEvents();
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->id, firstID) << "answered before it could be read";

  clock.advance(1s);
  gesture.give(window, *first, clock);
  ASSERT_TRUE(waitFor([&] { return pending() && pending()->action.withoutLimit && card(); }))
      << "the first card was not answered: waiting " << pending().has_value() << ", ended " << ended()
      << ", file made " << std::filesystem::exists(marker);
  ASSERT_TRUE(waitFor(settled));
  ApprovalCardView* lift = card();
  const std::string liftID = pending()->id;

  clock.advance(150ms);
  gesture.give(window, *lift, clock);
  QCoreApplication::processEvents();
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->id, liftID) << "the lift took an answer meant for the card before";
  EXPECT_FALSE(std::filesystem::exists(marker));

  clock.advance(1s);
  gesture.give(window, *lift, clock);
  ASSERT_TRUE(waitFor(ended));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the lift card, once readable, took the same gesture";
}

class ApprovalArming : public ::testing::Test {
 protected:
  void SetUp() override {
    const KernelSupport& kernel = kernelSupport();
    if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) GTEST_SKIP() << "this kernel cannot hold the workspace";
    // As the app says at its start: the kernel holds the limits, so the gate leans on them.
    ShellCommandAnalyzer::setLimitsHeld(containmentHolds(ExecutionLimit::workspace));
    setenv("VELTA_CUSTOM_API_KEY", "test-key", 1);
    root_ = makeTempFolder("arming") / "VeltaAgent";
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root_, {}});
    environment_->catalog().setCustomModels({MockProviderClient::model()});
    std::filesystem::remove(homeDirectory() / kMarker);
  }
  void TearDown() override {
    if (environment_) environment_->hub().cancelAll();
    quick_.reset();
    environment_.reset();
    unsetenv("VELTA_CUSTOM_API_KEY");
    std::filesystem::remove(homeDirectory() / kMarker);
    ShellCommandAnalyzer::setLimitsHeld(false);
  }

  const std::vector<Gesture>& gestures() {
    static const std::vector<Gesture> all{
        {"a double click on Approve",
         [](QWidget& window, ApprovalCardView& card, CardClock&) {
           // Scrolled into view first, as a reader would.
           for (QWidget* up = card.parentWidget(); up; up = up->parentWidget()) {
             if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(card.approveButton());
           }
           clickOn(window, *card.approveButton());
         }},
        {"two Returns",
         [](QWidget& window, ApprovalCardView& card, CardClock&) {
           // The first Return after a click into the card's command, as a reader does.
           if (!card.isAncestorOf(QApplication::focusWidget())) {
             clickOn(window, *card.payloadView()->viewport());
           }
           pressReturn(window);
         }},
        // Held a second, its repeats reaching the window as fresh presses, as on a busy machine:
        // it answers only a card that was readable when the key went down.
        {"a Return held a second",
         [](QWidget& window, ApprovalCardView& card, CardClock& clock) {
           if (!card.isAncestorOf(QApplication::focusWidget())) {
             clickOn(window, *card.payloadView()->viewport());
           }
           QWidget* focused = QApplication::focusWidget();
           QWidget* target = focused && window.isAncestorOf(focused) ? focused : &window;
           QTest::keyPress(target, Qt::Key_Return);
           clock.advance(1s);
           for (int i = 0; i < 3; ++i) QTest::keyPress(target, Qt::Key_Return);
           QTest::keyRelease(target, Qt::Key_Return);
         }},
    };
    return all;
  }

  std::filesystem::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<QuickTaskController> quick_;
};

TEST_F(ApprovalArming, TaskPage) {
  for (const Gesture& gesture : gestures()) {
    SCOPED_TRACE(gesture.name);
    CardClock clock;
    AgentTask task = makeTask("Arming", now());
    task.modelID = MockProviderClient::model().id;
    task.providerID = ProviderID::custom;
    task.safetyMode = SafetyMode::guarded;
    environment_->tasks().setTasks({task});
    environment_->tasks().save(task);
    RunController* controller = environment_->hub().controller(task.id);
    controller->setClientFactory([](const AIModel&) { return scriptedClient(); });
    TaskDetailView page(*environment_, services_, [] {}, task.id);
    page.resize(900, 700);
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QPlainTextEdit* editor = page.inputBar()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, "Write the file");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    answerBothCards(
        page, gesture, clock, [&] { return page.conversation() ? page.conversation()->approvalCard() : nullptr; },
        [&]() -> const std::optional<PendingApproval>& { return controller->pendingApproval(); },
        [&] { return controller->outcome().has_value(); });
    std::filesystem::remove(homeDirectory() / kMarker);
  }
}

TEST_F(ApprovalArming, QuickPanel) {
  for (const Gesture& gesture : gestures()) {
    SCOPED_TRACE(gesture.name);
    CardClock clock;
    QuickTaskOptions options;
    options.hasKey = [](ProviderID) { return true; };
    options.bringAppForward = [] {};
    options.prepareRun = [](RunController& run) { run.setClientFactory([](const AIModel&) { return scriptedClient(); }); };
    quick_ = std::make_unique<QuickTaskController>(*environment_, services_, options);
    quick_->show();
    QuickTaskView& view = *quick_->panel()->view();
    QWidget& window = *view.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view.setModel(MockProviderClient::model());
    view.field()->setText("Write the file");
    QTest::keyClick(view.field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view.controller() != nullptr; }));
    RunController* controller = view.controller();
    answerBothCards(
        window, gesture, clock, [&] { return view.runView()->approvalCard(); },
        [&]() -> const std::optional<PendingApproval>& { return controller->pendingApproval(); },
        [&] { return controller->outcome().has_value(); });
    quick_->hide();
    environment_->hub().cancelAll();
    quick_.reset();
    std::filesystem::remove(homeDirectory() / kMarker);
  }
}

}  // namespace
}  // namespace approval_arming_test
}  // namespace velta::testing
