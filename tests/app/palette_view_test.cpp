/*
 * Drives the command palette through the real main window with synthetic keys and clicks, then
 * checks what the stores hold. Each test calls start(), which builds the environment and then the
 * shell upon it, and opens the palette with Ctrl+K. Whether the palette is open is read from the
 * environment's UI state, while its widgets are reached through the window's overlay, so the two
 * can differ while a closed palette is still fading out.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "app/palette/command_palette_view.h"
#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "platform/iso_date.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "ui/design/velta_style.h"
#include "ui/shell/app_settings.h"

namespace velta::testing {
namespace palette_view_test {
namespace {

// The main window over a fresh data folder, driven by keys as a user would.
class PaletteWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.current = *parseISO8601("2026-12-13T12:00:00Z");
    appSettings()->clear();
    root_ = makeTempFolder("root") / "VeltaAgent";
  }

  // Kept out of SetUp so that each test picks how many tasks exist before the window is shown. The
  // assertion at the end returns from this function only, which is why it has to be void.
  void start(int tasks = 0) {
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{
        root_, TaskStoreOptions{.clock = &clock_, .calendar = LocalCalendar::named("UTC")}});
    std::vector<AgentTask> seeded;
    for (int i = 0; i < tasks; ++i) seeded.push_back(makeTask("Fixture task " + std::to_string(i), clock_.current));
    if (!seeded.empty()) environment_->tasks().setTasks(seeded);
    shell_ = std::make_unique<AppShell>(*environment_, services_, AppShellOptions{.trayAvailable = false});
    shell_->showMainWindow();
    // Focus needs an active window: before that, QApplication::focusWidget() may be null and typed
    // keys would have no field to land in.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }

  void TearDown() override {
    // The shell was built on *environment_, so it has to go first.
    shell_.reset();
    environment_.reset();
  }

  MainWindow& window() { return *shell_->mainWindow(); }
  // Null while the window has no overlay, so tests assert on it before they use rows() or
  // searchField().
  CommandPaletteView* palette() {
    PaletteOverlay* overlay = window().view().paletteOverlay();
    return overlay ? overlay->panel() : nullptr;
  }
  bool shown() { return environment_->uiState().showCommandPalette(); }
  // Sends the shortcut to whatever has focus, so a second press goes through the open palette's
  // search field as a real one would.
  void commandK() { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_K,
                                    Qt::ControlModifier); }
  std::vector<QString> rowTitles() {
    std::vector<QString> titles;
    for (PaletteRow* row : palette()->rows()) titles.push_back(row->title());
    return titles;
  }

  // The store options point to this clock, so it is declared ahead of environment_ and outlives
  // it.
  SetClock clock_;
  std::filesystem::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<AppShell> shell_;
};

TEST_F(PaletteWindow, OpensFocusedNarrowsAndRunsTheTopItemAfterClosing) {
  start();
  commandK();
  ASSERT_TRUE(shown());
  ASSERT_NE(palette(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), &palette()->searchField());
  EXPECT_EQ(palette()->width(), 560);
  EXPECT_FALSE(palette()->rows().front()->marked()) << "no mark while the query is empty";

  QTest::keyClicks(QApplication::focusWidget(), "settings");
  ASSERT_FALSE(palette()->rows().empty());
  EXPECT_EQ(rowTitles().front(), "Open Settings");
  EXPECT_TRUE(palette()->rows().front()->marked());
  // With a single row the first and the last are the same, so only then may the last carry the
  // mark.
  EXPECT_FALSE(palette()->rows().back()->marked() && palette()->rows().size() > 1);

  // "New Task" at the top: the palette must be closed by the time the task exists.
  QTest::keyClick(&palette()->searchField(), Qt::Key_A, Qt::ControlModifier);
  // Ctrl+A has selected "settings", so the first typed letter replaces it.
  QTest::keyClicks(&palette()->searchField(), "new task");
  ASSERT_EQ(rowTitles().front(), "New Task");
  // Each tasksChanged signal records whether the palette was still open; the first record is the
  // one that proves the order.
  std::vector<bool> shownWhenCreated;
  QObject::connect(&environment_->tasks(), &TaskStore::tasksChanged, [&] { shownWhenCreated.push_back(shown()); });
  QTest::keyClick(&palette()->searchField(), Qt::Key_Return);
  EXPECT_FALSE(shown());
  ASSERT_EQ(environment_->tasks().tasks().size(), 1u);
  ASSERT_FALSE(shownWhenCreated.empty());
  EXPECT_FALSE(shownWhenCreated.front()) << "closed first, then run";
}

TEST_F(PaletteWindow, ReturnOnNoMatchStaysOpenAndEscapeRunsNothing) {
  start();
  commandK();
  ASSERT_NE(palette(), nullptr);
  QTest::keyClicks(&palette()->searchField(), "zzqqxxjj");
  EXPECT_TRUE(palette()->showsNoMatches());
  EXPECT_TRUE(palette()->rows().empty());
  QTest::keyClick(&palette()->searchField(), Qt::Key_Return);
  EXPECT_TRUE(shown());
  EXPECT_EQ(palette()->searchField().text(), "zzqqxxjj");
  QTest::keyClick(&palette()->searchField(), Qt::Key_Backspace);
  // The field still holds text here, so Escape has to close the palette at once rather than clear
  // the query first.
  QTest::keyClick(&palette()->searchField(), Qt::Key_Escape);
  EXPECT_FALSE(shown());
  EXPECT_TRUE(environment_->tasks().tasks().empty());
}

TEST_F(PaletteWindow, CommandKAgainAndTheBackdropCloseAndReopeningStartsEmpty) {
  start();
  commandK();
  ASSERT_NE(palette(), nullptr);
  QTest::keyClicks(&palette()->searchField(), "temp");
  commandK();
  EXPECT_FALSE(shown());
  QApplication::processEvents();
  commandK();
  ASSERT_NE(palette(), nullptr);
  EXPECT_TRUE(palette()->searchField().text().isEmpty());
  // A point near the overlay's corner lies outside the panel and so hits the backdrop.
  QTest::mouseClick(window().view().paletteOverlay(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(shown());
  EXPECT_TRUE(environment_->tasks().tasks().empty());
}

// With the motion running, every frame of the palette fading in and out draws without a word
// from Qt: its shadow is never drawn inside an effect of the fade.
TEST_F(PaletteWindow, FadingInAndOutDrawsEveryFrameWithoutWarnings) {
  start();
  // The message handler is a plain function pointer, so its lambda cannot capture and writes to a
  // static instead. Clearing it drops what an earlier run of this test in the same process left
  // behind.
  static std::vector<std::string> warnings;
  warnings.clear();
  // The motion runs, and Qt's messages are kept, for this test only, whatever it ends with.
  struct Watch {
    // A member initialiser runs before the constructor's body, so the handler is in place before
    // the motion is turned on.
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& message) {
          if (type != QtDebugMsg) warnings.push_back(message.toStdString());
        });
    Watch() { setAnimationsJumpToEnd(false); }
    ~Watch() {
      qInstallMessageHandler(previous);
      setAnimationsJumpToEnd(std::nullopt);
    }
  } watch;
  commandK();
  ASSERT_NE(palette(), nullptr);
  // Each poll grabs the window, which forces a paint, so frames are drawn while the fade goes on;
  // the effect's absence marks its end.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window().grab();
    return !window().view().paletteOverlay()->graphicsEffect();
  }));
  commandK();
  EXPECT_FALSE(shown());
  // The open flag drops at once but the widgets linger, so this waits until neither the fading
  // overlay nor a live one is left.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window().grab();
    return window().view().findChildren<QWidget*>("paletteOverlayFading").isEmpty() &&
           !window().view().findChild<PaletteOverlay*>();
  }));
  EXPECT_THAT(warnings, ::testing::IsEmpty());
}

TEST_F(PaletteWindow, ShowsFortyRowsAndASpaceMarksTheFirst) {
  start(60);
  commandK();
  ASSERT_NE(palette(), nullptr);
  EXPECT_GT(palette()->items().size(), size_t(kPaletteRowLimit));
  EXPECT_EQ(palette()->rows().size(), size_t(kPaletteRowLimit));
  EXPECT_TRUE(palette()->rows().front()->isVisible());
  // The list stops at 320 high and scrolls; the panel adds the search row above it.
  EXPECT_GT(palette()->height(), 320);
  EXPECT_LE(palette()->height(), 320 + 60);
  // A space makes the query non-empty, so the first row gets its mark, yet ranking trims it away
  // and nothing is filtered out.
  QTest::keyClick(&palette()->searchField(), Qt::Key_Space);
  EXPECT_EQ(palette()->rows().size(), size_t(kPaletteRowLimit));
  EXPECT_TRUE(palette()->rows().front()->marked());
  EXPECT_EQ(rowTitles().front(), "New Task");
  QTest::keyClicks(&palette()->searchField(), "fixture task 42");
  ASSERT_FALSE(rowTitles().empty());
  EXPECT_EQ(rowTitles().front(), "Fixture task 42");
}

TEST_F(PaletteWindow, AClickRunsItsRowAfterClosing) {
  start(3);
  commandK();
  ASSERT_NE(palette(), nullptr);
  // The three seeds are numbered 0 to 2, so just one title fits this query.
  QTest::keyClicks(&palette()->searchField(), "fixture task 1");
  ASSERT_FALSE(palette()->rows().empty());
  PaletteRow* row = palette()->rows().front();
  EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);
  Uuid wanted;
  for (const AgentTask& task : environment_->tasks().tasks())
    if (task.title == "Fixture task 1") wanted = task.id;
  std::vector<bool> shownWhenSelected;
  QObject::connect(&environment_->tasks(), &TaskStore::selectedIDChanged,
                   [&] { shownWhenSelected.push_back(shown()); });
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 60, row->height() / 2));
  EXPECT_FALSE(shown());
  EXPECT_EQ(environment_->tasks().selectedID(), wanted);
  ASSERT_FALSE(shownWhenSelected.empty());
  EXPECT_FALSE(shownWhenSelected.front());
}

}  // namespace
}  // namespace palette_view_test
}  // namespace velta::testing
