/*
 * Drives the empty state page, first piece by piece and then inside the real main window. In the
 * single-view tests, clicks and menu triggers go through the view's callbacks into lists the
 * fixture keeps, so a test compares what was reported with what it did. Picker and persona chip
 * report a choice but show it only once they are told to through setMode or setData. The last test
 * uses the shell's own wiring instead and looks for the results in the task store.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "platform/iso_date.h"
#include "state/persona_store.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_settings.h"
#include "views/empty_state/agent_empty_state_view.h"
#include "views/empty_state/empty_state_rules.h"
#include "views/empty_state/safety_mode_picker.h"
#include "views/task/input_bar_view.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace empty_state_test {
namespace {

// Leaves the id as Persona creates it, so a test that needs it later, such as the one calling
// delete_(added.id), has to keep the returned object.
Persona persona(std::string name, std::string symbol = "brain") {
  Persona made;
  made.name = std::move(name);
  made.symbolName = std::move(symbol);
  made.systemPrompt = "Be brief.";
  return made;
}

// Gives each test its own environment over a temporary folder, with a fixed time and the UTC
// calendar, so neither the machine's clock nor its zone matters. Views hold on to this environment
// and are locals of the test body, so they are gone before the fixture releases it.
class EmptyState : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.current = *parseISO8601("2026-12-13T12:00:00Z");
    // Cleared before the environment is built, so that settings left by an earlier test cannot
    // influence it.
    appSettings()->clear();
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{
        makeTempFolder("root") / "VeltaAgent",
        TaskStoreOptions{.clock = &clock_, .calendar = LocalCalendar::named("UTC")}});
  }

  // Every callback recorded; the optional two left out when asked.
  EmptyStateCallbacks recording(bool withPersona = true, bool withTemplates = true) {
    // A callback left out stays an empty function, which is how the view learns that the feature
    // is not offered. The lambdas capture the fixture, so they must not outlive it.
    EmptyStateCallbacks callbacks;
    callbacks.onSafetyMode = [this](SafetyMode mode) { modes_.push_back(mode); };
    if (withPersona) callbacks.onPersona = [this](const std::optional<Persona>& chosen) { personas_.push_back(chosen); };
    if (withTemplates) callbacks.onBrowseTemplates = [this] { ++browsed_; };
    callbacks.onSuggestion = [this](const std::string& text) { suggestions_.push_back(text); };
    return callbacks;
  }

  // Declared before environment_, which is given its address: members are destroyed in reverse
  // order, so the clock outlives its user.
  SetClock clock_;
  std::unique_ptr<AppEnvironment> environment_;
  std::vector<SafetyMode> modes_;
  // An entry of nullopt records that "None" was chosen, which is different from no entry at all.
  std::vector<std::optional<Persona>> personas_;
  std::vector<std::string> suggestions_;
  int browsed_ = 0;
};

TEST_F(EmptyState, PickerReportsAClickButChangesOnlyThroughSetMode) {
  std::vector<SafetyMode> reported;
  SafetyModePicker picker(SafetyMode::guarded, [&](SafetyMode mode) { reported.push_back(mode); });
  picker.show();
  EXPECT_EQ(picker.segment(SafetyMode::manual)->text(), "Manual");
  EXPECT_EQ(picker.segment(SafetyMode::autonomous)->text(), "Autonomous");
  const QString guardedTip = QString::fromUtf8("Guarded — safe actions run automatically, anything mutating asks");
  EXPECT_EQ(picker.toolTip(), guardedTip);

  // A checkable button would normally check itself on a click. The picker must hold guarded,
  // tooltip included, until its owner accepts the choice with setMode.
  QTest::mouseClick(picker.segment(SafetyMode::autonomous), Qt::LeftButton);
  EXPECT_EQ(reported, std::vector<SafetyMode>{SafetyMode::autonomous});
  EXPECT_TRUE(picker.segment(SafetyMode::guarded)->isChecked());
  EXPECT_FALSE(picker.segment(SafetyMode::autonomous)->isChecked());
  EXPECT_EQ(picker.toolTip(), guardedTip);

  picker.setMode(SafetyMode::autonomous);
  EXPECT_TRUE(picker.segment(SafetyMode::autonomous)->isChecked());
  EXPECT_EQ(picker.toolTip(), QString::fromUtf8("Autonomous — runs freely within budget; destructive actions still ask"));
  picker.setMode(SafetyMode::manual);
  EXPECT_EQ(picker.toolTip(), QString::fromUtf8("Manual — approve every action"));
}

TEST_F(EmptyState, PersonaMenuNeedsBothACallbackAndAPersonaAndFollowsTheStore) {
  const struct {
    bool callback;
    bool stored;
    bool shown;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const auto& c : cases) {
    environment_->personas().setPersonas(c.stored ? std::vector<Persona>{persona("Reviewer")} : std::vector<Persona>{});
    AgentEmptyStateView view(*environment_, {}, recording(c.callback));
    // isHidden is asked rather than isVisible because the view is never shown, and isVisible would
    // then be false in every case.
    EXPECT_EQ(!view.personaChip().isHidden(), c.shown) << c.callback << c.stored;
  }
  environment_->personas().setPersonas({});
  AgentEmptyStateView view(*environment_, {}, recording());
  EXPECT_TRUE(view.personaChip().isHidden());
  const Persona added = persona("Writer");
  // The same view stays alive through the add and the delete, so the chip has to react to the
  // store and not just to its state at construction.
  environment_->personas().add(added);
  EXPECT_FALSE(view.personaChip().isHidden());
  environment_->personas().delete_(added.id);
  EXPECT_TRUE(view.personaChip().isHidden());
}

TEST_F(EmptyState, PersonaMenuReportsNoneAndEachPersonaWithNamesShownLiterally) {
  const Persona amp = persona("R&D <b>bold</b>", "wrench.and.screwdriver");
  environment_->personas().setPersonas({persona("Reviewer"), amp});
  AgentEmptyStateView view(*environment_, {}, recording());
  const QList<QAction*> entries = view.personaMenu().actions();
  // None, a separator and the two personas make four.
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0]->text(), "None");
  EXPECT_TRUE(entries[1]->isSeparator());
  EXPECT_EQ(entries[2]->text(), "Reviewer");
  // Qt menus take a single & as the mark of a shortcut letter, so it is doubled to appear as one.
  // The tags stay as typed.
  EXPECT_EQ(entries[3]->text(), "R&&D <b>bold</b>");
  EXPECT_FALSE(entries[3]->icon().isNull());
  for (QAction* entry : entries) EXPECT_FALSE(entry->isChecked());
  // trigger() runs an entry without opening the menu. The chip still reads "Persona" afterwards,
  // because choosing only reports.
  entries[0]->trigger();
  entries[3]->trigger();
  ASSERT_EQ(personas_.size(), 2u);
  EXPECT_EQ(personas_[0], std::nullopt);
  EXPECT_EQ(personas_[1], amp);

  // A deleted persona comes as no name: "Persona" in the secondary colour.
  EXPECT_EQ(view.personaChip().shownText(), "Persona");
  EXPECT_EQ(view.personaChip().textToken(), ColorToken::textSecondary);
  // The name given here goes to the chip, where the & is single again, unlike in the menu text.
  // The same call moves the picker to manual.
  view.setData({std::nullopt, SafetyMode::manual, amp.name});
  EXPECT_EQ(view.personaChip().shownText(), "R&D <b>bold</b>");
  EXPECT_EQ(view.personaChip().textToken(), ColorToken::textPrimary);
  EXPECT_TRUE(view.picker().segment(SafetyMode::manual)->isChecked());
}

TEST_F(EmptyState, SuggestionsHandOverTheirPromptsExactly) {
  // Written out in card order instead of being read from emptyStateSuggestions(), so that an
  // accidental edit to a prompt fails here.
  const std::vector<std::string> prompts = {
      "Look at my Downloads folder, group the files by type into subfolders (Images, Documents, Archives, "
      "Installers…), and show me a summary of what you moved.",
      "Rename all the files in the workspace to a consistent kebab-case pattern with a numeric suffix, and list the "
      "before → after mapping.",
      "Create a small Python project in the workspace with a src/ layout, one example module with two functions, "
      "pytest tests for them, then run the tests and report the results.",
      "Look at the plain-text notes (.txt files) in my Documents folder, export each one as a Markdown file in the "
      "workspace named after its first line, and list the files you created.",
  };
  AgentEmptyStateView view(*environment_, {}, recording());
  // mouseClick aims at the centre of a widget, so the cards are given a real size and shown first.
  view.resize(900, 700);
  view.show();
  ASSERT_EQ(view.cards().size(), 4u);
  EXPECT_EQ(view.cards()[3]->text(), "Turn my text notes into Markdown");
  for (SuggestionCard* card : view.cards()) QTest::mouseClick(card, Qt::LeftButton);
  EXPECT_EQ(suggestions_, prompts);
}

TEST_F(EmptyState, LinkOnlyWithItsCallbackAndTwoColumnsAtMost520Wide) {
  AgentEmptyStateView without(*environment_, {}, recording(true, false));
  // Without its callback the link is not created at all, whereas the persona chip exists and is
  // hidden. Callers therefore have to test the pointer.
  EXPECT_EQ(without.templatesLink(), nullptr);
  AgentEmptyStateView view(*environment_, {}, recording());
  ASSERT_NE(view.templatesLink(), nullptr);
  EXPECT_EQ(view.templatesLink()->toolTip(), "25+ ready-made agent tasks (Ctrl+K)");
  QTest::mouseClick(view.templatesLink(), Qt::LeftButton);
  EXPECT_EQ(browsed_, 1);

  // At 1200 the grid has room to spare and must stop at 520. At 360 that limit is met anyway, and
  // the point is that two columns remain: cards 0 and 1 above cards 2 and 3.
  for (int width : {1200, 360}) {
    view.resize(width, 760);
    view.show();
    // Lets pending layout work finish, as positions read before it could belong to the previous
    // width.
    QApplication::processEvents();
    const auto cards = view.cards();
    EXPECT_LE(view.grid().width(), 520) << width;
    EXPECT_EQ(cards[0]->y(), cards[1]->y()) << width;
    EXPECT_EQ(cards[2]->y(), cards[3]->y()) << width;
    EXPECT_GT(cards[2]->y(), cards[0]->y()) << width;
    EXPECT_LT(cards[0]->x(), cards[1]->x()) << width;
  }
  // Narrow: the long title wraps onto more lines than at full width.
  SuggestionCard* card = view.cards()[2];
  EXPECT_GT(card->heightForWidth(120), card->heightForWidth(254));
}

// Through the main window: a suggestion becomes a new task's draft, and the mode a new task's mode.
TEST_F(EmptyState, MainWindowTurnsChoicesIntoNewTasks) {
  RecordingUiServices services;
  AppShell shell(*environment_, services, AppShellOptions{.trayAvailable = false});
  shell.showMainWindow();
  auto* view = qobject_cast<AgentEmptyStateView*>(shell.mainWindow()->view().detail());
  ASSERT_NE(view, nullptr);
  // The click selects a new task and so replaces the page in detail(). The old view pointer is not
  // used again until it has been looked up anew below.
  QTest::mouseClick(view->cards()[1], Qt::LeftButton);
  ASSERT_EQ(environment_->tasks().tasks().size(), 1u);
  EXPECT_EQ(environment_->tasks().selectedID(), environment_->tasks().tasks().front().id);
  // The new task's page takes the draft into its input bar.
  QApplication::processEvents();
  auto* page = qobject_cast<TaskDetailView*>(shell.mainWindow()->view().detail());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->inputBar()->text().toStdString(), std::string(emptyStateSuggestions()[1].prompt));
  // Taking the draft also empties it in the store, so it cannot turn up in another task's input
  // bar.
  EXPECT_EQ(environment_->tasks().pendingDraft(), std::nullopt);

  // With no task selected, the detail area returns to the empty state, from which the second kind
  // of choice is tried.
  environment_->tasks().setSelectedID(std::nullopt);
  QApplication::processEvents();
  view = qobject_cast<AgentEmptyStateView*>(shell.mainWindow()->view().detail());
  ASSERT_NE(view, nullptr);
  QTest::mouseClick(view->picker().segment(SafetyMode::manual), Qt::LeftButton);
  ASSERT_EQ(environment_->tasks().tasks().size(), 2u);
  // The newest task is expected at the front of the list, so this reads the one just made and not
  // the one from the suggestion.
  EXPECT_EQ(environment_->tasks().tasks().front().safetyMode, SafetyMode::manual);
}

}  // namespace
}  // namespace empty_state_test
}  // namespace velta::testing
