#include <gmock/gmock.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "views/empty_state/safety_mode_picker.h"
#include "state/background_work.h"
#include "app/support/later_views.h"
#include "ui/shell/app_environment.h"
#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "app/shell/transfer_quit_dialog.h"
#include "app/shell/windowed_app.h"
#include "state/transcript_exporter.h"
#include "views/settings/settings_data_files.h"
#include "support/transfer_gate.h"
#include "app/shell/sidebar_view.h"
#include "ui/shell/task_row.h"
#include "views/task/input_bar_view.h"
#include "views/panels/model_chip_view.h"
#include "views/task/task_detail_view.h"
#include "platform/iso_date.h"
#include "providers/mock_provider_client.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "support/error_lines.h"
#include "platform/atomic_file.h"
#include "runtime/transcript.h"
#include "state/task_rules.h"
#include "ui/controls/logo_glyph.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_settings.h"
#include "ui/shell/app_shortcuts.h"

namespace velta::testing {
namespace shell_test {
namespace {

using namespace std::chrono_literals;

// A task with a vendor-prefixed model, so rows show the short name.
AgentTask storedTask(std::string title, Date updated) {
  AgentTask task = makeTask(std::move(title), updated);
  task.modelID = "vendor/model-x";
  return task;
}

// One app over a fresh persistence root, with a still clock, UTC days and a recording desktop.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.current = *parseISO8601("2026-12-13T12:00:00Z");
    appSettings()->clear();
    root_ = makeTempFolder("root") / "VeltaAgent";
  }

  void start(bool trayAvailable = false) {
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{
        root_, TaskStoreOptions{.clock = &clock_, .calendar = LocalCalendar::named("UTC")}});
    // Recorded, then handed to the real hub: a selected task's controller may still be adopting
    // its folder, and the folder must not go before that has ended.
    environment_->runs().remove = [this, remove = environment_->runs().remove](const Uuid& id,
                                                                                 std::function<void()> afterRun) {
      removedRuns_.push_back(id);
      remove(id, std::move(afterRun));
    };
    AppShellOptions options;
    options.trayAvailable = trayAvailable;
    options.quit = [this] { ++quits_; };
    options.settingsContent = [](AppShell& shell) -> QWidget* {
      return new SettingsPlaceholderView(shell.environment());
    };
    shell_ = std::make_unique<AppShell>(*environment_, services_, options);
  }

  void seed(std::vector<AgentTask> tasks) {
    std::filesystem::create_directories(root_ / "Tasks");
    for (const AgentTask& task : tasks) PersistenceService(root_).writeJSON(root_ / "Tasks" / (task.id.toString() + ".json"), task.toJSON());
  }

  SidebarView& sidebar() {
    shell_->showMainWindow();
    return shell_->mainWindow()->view().sidebar();
  }

  TaskStore& store() { return environment_->tasks(); }

  // A guarded task's run, started over a fresh shell and held at its first approval.
  AgentTask startRunWaitingForApproval() {
    AgentTask task = storedTask("Busy", clock_.current);
    task.safetyMode = SafetyMode::guarded;
    seed({task});
    start();
    RunController* controller = environment_->hub().controller(task.id);
    auto asking = std::make_shared<MockProviderClient>([](std::string_view) { return std::nullopt; });
    controller->start("Make a demo folder", MockProviderClient::model(), std::nullopt, asking, "test");
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->pendingApproval().has_value(); }, 10'000));
    return task;
  }

  void TearDown() override {
    shell_.reset();
    environment_.reset();
  }

  SetClock clock_;
  std::filesystem::path root_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<AppShell> shell_;
  std::vector<Uuid> removedRuns_;
  int quits_ = 0;
};

std::vector<std::string> entriesUnder(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    found.push_back(std::filesystem::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  std::sort(found.begin(), found.end());
  return found;
}

// What the first show says (here: a task file left aside) stands over the main window, which is
// not yet active then, instead of behind it with no window of its own.
TEST_F(Shell, TheFirstShowsNoticesBelongToTheMainWindow) {
  std::filesystem::create_directories(root_ / "Tasks");
  writeFile(root_ / "Tasks" / taskFileName(Uuid()), "not json");
  start();
  shell_->showMainWindow();
  ASSERT_EQ(services_.alerts.size(), 1u);
  EXPECT_EQ(services_.alerts[0].over, shell_->mainWindow());
}

// A tasks folder that cannot be read is said when the window first shows, with the reason,
// not shown as an empty list without a word.
TEST_F(Shell, AnUnreadableTasksFolderIsSaidAtTheFirstShow) {
  std::filesystem::create_directories(root_);
  writeFile(root_ / "Tasks", "not a folder");
  start();
  shell_->showMainWindow();
  ASSERT_EQ(services_.alerts.size(), 1u);
  EXPECT_EQ(services_.alerts[0].title, "The task list could not be read.");
  const std::string message = services_.alerts[0].message.toStdString();
  EXPECT_NE(message.find((root_ / "Tasks").string()), std::string::npos) << message;
  EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
  EXPECT_EQ(services_.alerts[0].over, shell_->mainWindow());
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "Tasks"));
}

TEST_F(Shell, FirstLaunchTakesDefaultsAndMakesOnlyTwoFolders) {
  start();
  shell_->showMainWindow();
  EXPECT_EQ(entriesUnder(root_), (std::vector<std::string>{"Tasks/", "Workspaces/"}));
  EXPECT_TRUE(store().tasks().empty());
  EXPECT_EQ(environment_->appearance().themeMode(), ThemeMode::system);
  EXPECT_EQ(environment_->appearance().accent(), AccentChoice::violet);
  EXPECT_EQ(environment_->appearance().chatFontSize(), 13.5);
  EXPECT_TRUE(environment_->templates().userTemplates().empty());
  EXPECT_TRUE(environment_->personas().personas().empty());
  EXPECT_EQ(shell_->mainWindow()->windowTitle(), "Velta Agent");
  EXPECT_EQ(shell_->mainWindow()->minimumSize(), QSize(1040, 680));
  EXPECT_EQ(shell_->mainWindow()->size(), QSize(1320, 860));
  EXPECT_NE(qobject_cast<AgentEmptyStateView*>(shell_->mainWindow()->view().detail()), nullptr);
}

// One of the screens the test main gives the offscreen platform.
QScreen* screenNamed(const QString& name) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name() == name) return screen;
  }
  return nullptr;
}

// The pointer on a screen while a window opens, and back where it was afterwards.
class PointerOn {
 public:
  explicit PointerOn(QScreen& screen) : before_(QCursor::pos()) { QCursor::setPos(screen.geometry().center()); }
  ~PointerOn() { QCursor::setPos(before_); }

 private:
  QPoint before_;
};

// A settings store whose file cannot be written (a folder in its place) is said in the window,
// naming the file and the reason; while that notice is open the same failure is not said again,
// once it is dismissed the next failure is.
TEST_F(Shell, AFailedSettingsWriteIsSaidOncePerFailure) {
  start();
  const std::filesystem::path file = root_ / "templates.json";
  std::filesystem::create_directories(file);
  TaskTemplate item;
  item.title = "Mine";
  environment_->templates().add(item);
  environment_->templates().add(item);
  ASSERT_EQ(services_.alerts.size(), 1u);
  EXPECT_EQ(services_.alerts[0].title, "A setting could not be saved.");
  const std::string message = services_.alerts[0].message.toStdString();
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  EXPECT_NE(message.find(*environment_->templates().saveProblem()), std::string::npos) << message;

  services_.dismissAlert(0);
  environment_->templates().add(item);
  EXPECT_EQ(services_.alerts.size(), 2u) << "the failure after a dismissed notice is said";

  std::filesystem::remove(file);
  environment_->templates().add(item);
  EXPECT_FALSE(environment_->templates().saveProblem());
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  services_.dismissAlert(1);
  environment_->templates().add(item);
  EXPECT_EQ(services_.alerts.size(), 3u);
}

TEST_F(Shell, MainWindowFirstFitsTheScreenUnderThePointer) {
  if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "the screens are the offscreen platform's";
  struct Case {
    QString screen;
    QSize size;  // of the contents, inside the offscreen platform's 2-pixel frame
    bool fits;
  };
  const Case cases[] = {
      {"desktop", {1320, 860}, true},  // the preferred size, centred
      {"laptop", {1276, 796}, true},   // 1280 × 800 with the frame
      {"small", {1040, 680}, false},   // 1024 × 600: the minimum, from the area's top left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen.toStdString());
    QScreen* screen = screenNamed(c.screen);
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    shell_.reset();
    environment_.reset();
    start();
    {
      PointerOn pointer(*screen);
      shell_->showMainWindow();
    }
    MainWindow& window = *shell_->mainWindow();
    const QRect frame = window.frameGeometry();
    SCOPED_TRACE(QString("framed at %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                     .toStdString());
    EXPECT_EQ(window.size(), c.size);
    EXPECT_EQ(window.screen(), screen);
    if (c.fits) {
      EXPECT_TRUE(available.contains(frame));
      EXPECT_EQ(frame.center(), available.center());
    } else {
      EXPECT_EQ(frame.topLeft(), available.topLeft());
    }
  }
}

TEST_F(Shell, MainWindowShownAgainStaysWhereTheUserLeftIt) {
  start();
  shell_->showMainWindow();
  MainWindow& window = *shell_->mainWindow();
  const QRect moved = window.geometry().adjusted(40, 30, -40, -30);
  window.setGeometry(moved);
  window.close();
  shell_->showMainWindow();
  EXPECT_EQ(shell_->mainWindow(), &window);
  EXPECT_EQ(window.geometry(), moved);
}

TEST_F(Shell, QuickTaskControllerComesWithTheFirstShowOnly) {
  start();
  EXPECT_EQ(shell_->quickTask(), nullptr);
  shell_->showQuickTask();  // nothing to show yet, and nothing fails
  const int before = QuickTaskController::installationsInProcess();
  shell_->showMainWindow();
  QuickTaskController* first = shell_->quickTask();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->hotKeyInstalled());
  shell_->mainWindow()->close();
  shell_->showMainWindow();
  EXPECT_EQ(shell_->quickTask(), first);
  first->installHotKey();
  EXPECT_EQ(QuickTaskController::installationsInProcess(), before + 1);
  shell_->showQuickTask();
  EXPECT_TRUE(first->panelVisible());
}

TEST_F(Shell, SettingsWindowIsOneWindow) {
  start();
  shell_->openSettingsWindow();
  QWidget* first = shell_->settingsWindow();
  ASSERT_NE(first, nullptr);
  shell_->openSettingsWindow();
  EXPECT_EQ(shell_->settingsWindow(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_NE(first->findChild<SettingsPlaceholderView*>(), nullptr);
}

TEST_F(Shell, SettingsWindowOpensCentredOnTheMainWindow) {
  start();
  shell_->showMainWindow();
  QMainWindow* main = shell_->mainWindow();
  main->move(140, 90);
  shell_->openSettingsWindow();
  const QPoint offset = shell_->settingsWindow()->frameGeometry().center() - main->frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 8) << offset.x() << "," << offset.y();  // not a screen corner
}

TEST_F(Shell, CtrlQQuitsFromEveryWindow) {
  // Each window alone on screen, so only its own keys can answer.
  auto pressIn = [this](QWidget* window) {
    for (QWidget* other : QApplication::topLevelWidgets())
      if (other != window) other->hide();
    window->show();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    const int before = quits_;
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    return quits_ - before;
  };
  const struct {
    const char* name;
    std::function<QWidget*(AppShell&)> open;
  } windows[] = {
      {"settings", [](AppShell& shell) { shell.openSettingsWindow(); return shell.settingsWindow(); }},
      {"quick task", [](AppShell& shell) { shell.showMainWindow(); shell.showQuickTask(); return shell.quickTask()->panel(); }},
      {"main window", [](AppShell& shell) { shell.showMainWindow(); return static_cast<QWidget*>(shell.mainWindow()); }},
  };
  // A fresh app for each: once the app has begun to end, a further Ctrl+Q ends nothing more.
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    shell_.reset();
    environment_.reset();
    start();
    QWidget* window = w.open(*shell_);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(pressIn(window), 1);
    EXPECT_EQ(pressIn(window), 0) << "a second Ctrl+Q while ending";
  }
}

TEST_F(Shell, EmptyStateFollowsTheDefaultsItShows) {
  start();
  shell_->showMainWindow();
  auto* empty = qobject_cast<AgentEmptyStateView*>(shell_->mainWindow()->view().detail());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data().mode, SafetyMode::guarded);
  AgentSettings settings = environment_->settings().settings();
  settings.defaultSafetyMode = SafetyMode::autonomous;
  environment_->settings().setSettings(settings);
  EXPECT_EQ(empty->data().mode, SafetyMode::autonomous);
  const std::vector<AIModel> capable = environment_->catalog().catalog().agentCapableModels();
  ASSERT_GE(capable.size(), 2u);
  environment_->settings().setDefaultAgentModel(capable[1]);
  ASSERT_TRUE(empty->data().model.has_value());
  EXPECT_EQ(empty->data().model->id, capable[1].id);
  // What it shows is what a new task gets.
  shell_->newTask(newTaskTrigger::Plain{});
  EXPECT_EQ(store().tasks().front().safetyMode, SafetyMode::autonomous);
  EXPECT_EQ(store().tasks().front().modelID, capable[1].id);
}

TEST_F(Shell, TrayFollowsTheSettingAndTheDesktop) {
  start(true);
  EXPECT_TRUE(shell_->tray().shown());  // the key is absent: on
  shell_->trayIconSetting().setEnabled(false);
  EXPECT_FALSE(shell_->tray().shown());
  EXPECT_FALSE(appSettings()->value(kMenuBarExtraKey).toBool());
  shell_->trayIconSetting().setEnabled(true);
  EXPECT_TRUE(shell_->tray().shown());

  shell_.reset();
  start(false);  // no tray on this desktop: none, and no error
  EXPECT_FALSE(shell_->tray().shown());
  shell_->trayIconSetting().setEnabled(true);
  EXPECT_FALSE(shell_->tray().shown());
}

TEST_F(Shell, ClosingTheMainWindowQuitsOnlyWithoutATray) {
  for (bool tray : {true, false}) {
    quits_ = 0;
    start(tray);
    shell_->showMainWindow();
    shell_->mainWindow()->close();
    EXPECT_EQ(quits_, tray ? 0 : 1) << tray;
    shell_.reset();
  }
}

// Logging out: the session may end the process soon after asking, so the cancelled run is on
// disk when endRunsNow returns, with no turn of the event loop after it.
TEST_F(Shell, LoggingOutLeavesTheStoredRunOnDisk) {
  const AgentTask task = startRunWaitingForApproval();
  shell_->endRunsNow();
  const auto onDisk = decodeTaskFile(readFile(store().tasksFolder() / taskFileName(task.id)));
  ASSERT_TRUE(onDisk);
  ASSERT_EQ(onDisk->messages.size(), 2u);
  EXPECT_EQ(onDisk->messages[1].outcome, AgentRunOutcome::cancelled());
}

// Quitting during a run: the app ends only once the run is stored, cancelled, as Stop stores it.
TEST_F(Shell, QuitEndsTheAppOnceEveryRunIsStored) {
  const AgentTask task = startRunWaitingForApproval();
  shell_->quit();
  EXPECT_EQ(quits_, 0) << "not while the run winds down";
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 10'000));
  const AgentTask stored = *store().task(task.id);
  EXPECT_EQ(stored.status, AgentTaskStatus::idle);
  ASSERT_EQ(stored.messages.size(), 2u);
  EXPECT_EQ(stored.messages[1].outcome, AgentRunOutcome::cancelled());
  store().waitForWrites();  // as the app does before it exits
  EXPECT_EQ(decodeTaskFile(readFile(store().tasksFolder() / taskFileName(task.id)))->messages.size(), 2u);
}

// An end signal (a session's SIGHUP, `kill`'s SIGTERM, Ctrl-C's SIGINT) during any long piece of
// work asks nobody: the work is cancelled as its Cancel does (no file half-written, nothing beside
// its place, an import keeps only whole tasks), the run going meanwhile is stored as Quit stores
// it, and the app ends, well within 10 s.
TEST_F(Shell, AnEndSignalDuringLongWorkCancelsItStoresTheRunAndEnds) {
  enum class Work { taskExport, taskImport, markdownTranscript, pdfTranscript, auditExport };
  const struct {
    const char* name;
    Work work;
  } works[] = {{"export all tasks", Work::taskExport},
               {"import tasks", Work::taskImport},
               {"Markdown transcript", Work::markdownTranscript},
               {"PDF transcript", Work::pdfTranscript},
               {"audit-log export", Work::auditExport}};
  const std::pair<int, const char*> endSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
  for (const auto& w : works) {
    for (const auto& [signal, signalName] : endSignals) {
      SCOPED_TRACE(std::string(w.name) + ", " + signalName);
      shell_.reset();
      environment_.reset();
      quits_ = 0;
      root_ = makeTempFolder("root") / "VeltaAgent";
      const AgentTask running = startRunWaitingForApproval();
      EndSignalWatch watch(*shell_);
      const auto out = makeTempFolder("signal-out");
      const auto file = out / "written";
      const AgentTask incoming = storedTask("Brought in", clock_.current);
      TransferGate gate;
      LetGoOnExit letGo{gate};
      std::atomic<bool> workEnded{false};
      std::atomic<bool> fileWorkStopped{false};
      switch (w.work) {
        case Work::taskExport:
          ASSERT_TRUE(store().beginExport({running}, [&](const std::vector<AgentTask>& tasks, const TransferWatch& watch) {
            gate.hold(watch.stop);
            const auto outcome = settings::exportTasks(tasks, store().textsFolder(), file, settings::kTaskRecordLimit, &watch);
            return ExportResult{outcome.message, outcome.failed, outcome.cancelled};
          }));
          break;
        case Work::taskImport:
          ASSERT_TRUE(store().beginImport([&](const std::function<void(AgentTask)>& each) {
            gate.hold();
            each(incoming);
            return ImportReadEnd{};
          }));
          break;
        default:
          BackgroundWork::instance().startFileWork([&, work = w.work](std::stop_token stop) {
            gate.hold(stop);
            fileWorkStopped = stop.stop_requested();
            if (work == Work::auditExport) {
              settings::exportAuditLogs({running.workspacePath}, file, stop);
            } else {
              TaskTranscriptExporter::writeTranscript(
                  file, running, store().textsFolder(),
                  work == Work::pdfTranscript ? TaskTranscriptExporter::Format::pdf : TaskTranscriptExporter::Format::markdown,
                  kRecordFileCap, stop);
            }
            workEnded = true;
          });
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached() == 1; }, 10'000));
      const auto began = std::chrono::steady_clock::now();
      const std::vector<std::string> lines = errorLinesOf([&] {
        ::raise(signal);
        // Work let go before the signal is taken would finish whole, so the gate opens only once
        // the cancel is asked (a reader past its record's bound sees it only as it goes on).
        if (w.work == Work::taskImport || w.work == Work::taskExport) {
          ASSERT_TRUE(QTest::qWaitFor([&] { return store().transfer() && store().transfer()->cancelling; }, 10'000));
        } else {
          ASSERT_TRUE(QTest::qWaitFor([&] { return fileWorkStopped.load(); }, 10'000));
        }
        gate.letGo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 10'000));
      });
      EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
      ::raise(signal);  // a second signal while ending changes nothing
      QApplication::processEvents();
      EXPECT_EQ(quits_, 1);
      // Nothing half-written, nothing left beside its place.
      EXPECT_TRUE(std::filesystem::is_empty(out));
      if (w.work == Work::taskImport) {
        EXPECT_TRUE(store().lastImport() && store().lastImport()->cancelled);
        EXPECT_FALSE(store().task(incoming.id));
      }
      if (w.work == Work::taskExport || w.work == Work::taskImport) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(w.work == Work::taskExport ? "The export was cancelled, as the app was asked to end: "
                                                                    : "The import was cancelled, as the app was asked to end: "))
            << lines[0];
      } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return workEnded.load(); }, 10'000)) << "stopped at the app's end";
      }
      // The run is stored as Quit stores it.
      const AgentTask stored = *store().task(running.id);
      ASSERT_EQ(stored.messages.size(), 2u);
      EXPECT_EQ(stored.messages[1].outcome, AgentRunOutcome::cancelled());
    }
  }
}

// The question closed unanswered quits nothing: the export goes on and ends as it would, and a
// later Quit asks again only while it runs.
TEST_F(Shell, QuitsQuestionClosedUnansweredQuitsNothing) {
  start();
  TransferGate gate;
  LetGoOnExit letGo{gate};
  ASSERT_TRUE(store().beginExport({storedTask("Kept", clock_.current)}, [&](const auto&, const TransferWatch& watch) {
    gate.hold(watch.stop);
    return ExportResult{"Exported 1 task.", false, false};
  }));
  shell_->quit();
  QPointer<QDialog> question = shell_->quitDialog();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(question && question->isVisible());
  EXPECT_TRUE(store().exportRunning());
  gate.letGo();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store().exportRunning(); }, 10'000));
  QApplication::processEvents();
  EXPECT_EQ(quits_, 0);
  EXPECT_EQ(store().lastExport()->message, "Exported 1 task.");
  shell_->quit();
  EXPECT_EQ(shell_->quitDialog(), nullptr);
  EXPECT_EQ(quits_, 1);
}

// Quit while a task export or import runs asks: wait for it, or cancel it and quit. Whatever the
// answer, the app ends only once the work has. What failed is shown in the dialog, named on
// standard error and makes the app end with status 1; work that ends before the person answers
// shows how it ended, and the app ends on Quit.
TEST_F(Shell, QuitDuringABackupAsksAndShowsHowItEnded) {
  enum class Answer { wait, cancel, none };
  const struct {
    const char* name;
    bool exporting;
    Answer answer;
    bool fullDisk;
    std::string line;  // the start of the one line on standard error; none when empty
    bool cut = false;  // the import's file ends before its list does
  } cases[] = {
      {"export, wait, written", true, Answer::wait, false, ""},
      {"export, wait, full disk", true, Answer::wait, true, "The export did not finish: Export failed \u2014 cannot write "},
      {"export, cancel", true, Answer::cancel, false, ""},
      {"export, ends unanswered", true, Answer::none, false, ""},
      {"import, wait, brought in", false, Answer::wait, false, ""},
      {"import, wait, full disk", false, Answer::wait, true, "The import did not finish: 1 of its tasks could not be saved: "},
      {"import, cancel", false, Answer::cancel, false, ""},
      {"import, ends unanswered, full disk", false, Answer::none, true, "The import did not finish: "},
      {"import, wait, file cut short", false, Answer::wait, false, "The import did not read all of its file: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.reset();
    environment_.reset();
    quits_ = 0;
    start();
    const AgentTask incoming = storedTask("Brought in", clock_.current);
    const auto exportFile = root_.parent_path() / "tasks.json";
    std::filesystem::remove(exportFile);
    TransferGate gate;
    LetGoOnExit letGo{gate};
    if (c.exporting) {
      ASSERT_TRUE(store().beginExport({incoming, storedTask("Other", clock_.current)},
                                      [&](const std::vector<AgentTask>& tasks, const TransferWatch& watch) {
                                        watch.tell(1, tasks.size());
                                        gate.hold(watch.stop);
                                        const settings::FileOutcome outcome = settings::exportTasks(
                                            tasks, store().textsFolder(), exportFile, settings::kTaskRecordLimit, &watch);
                                        return ExportResult{outcome.message, outcome.failed, outcome.cancelled};
                                      }));
    } else {
      ASSERT_TRUE(store().beginImport([&](const std::function<void(AgentTask)>& each) {
        gate.hold();
        each(incoming);
        return ImportReadEnd{{}, c.cut ? "The file is cut short at byte 9000, after its last whole task." : ""};
      }));
    }
    shell_->quit();
    shell_->quit();  // asked again meanwhile: still one question
    auto* dialog = qobject_cast<TransferQuitDialog*>(shell_->quitDialog());
    ASSERT_NE(dialog, nullptr);
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) shown += qobject_cast<TransferQuitDialog*>(window) && window->isVisible();
    EXPECT_EQ(shown, 1);
    const QString progress = c.exporting ? "Exporting task 1 of 2\u2026" : "Reading the file\u2026";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->progressLabel()->text() == progress; }, 10'000))
        << dialog->progressLabel()->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached() == 1; }, 10'000));
    if (c.answer == Answer::wait) QTest::mouseClick(dialog->waitButton(), Qt::LeftButton);
    if (c.answer == Answer::cancel) QTest::mouseClick(dialog->cancelAndQuitButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(quits_, 0) << "not while the work runs";

    std::optional<FullDiskUnder> full;
    if (c.fullDisk) full.emplace(c.exporting ? exportFile.parent_path() : root_);
    QPointer<TransferQuitDialog> watched(dialog);
    const std::vector<std::string> lines = errorLinesOf([&] {
      gate.letGo();
      ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1 || (watched && watched->quitButton()->isVisible()); }, 10'000));
      if (quits_ == 0) {
        // How it ended is shown before the app goes.
        EXPECT_TRUE(c.fullDisk || c.cut || c.answer == Answer::none);
        EXPECT_FALSE(watched->waitButton()->isVisible());
        EXPECT_NE(watched->message()->text(), "");
        QTest::mouseClick(watched->quitButton(), Qt::LeftButton);
      } else {
        EXPECT_TRUE(!c.fullDisk && !c.cut && c.answer != Answer::none) << "a failure, or an end unanswered, is shown first";
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 10'000));
    });
    full.reset();
    EXPECT_EQ(shell_->quitStatus(), c.line.empty() ? 0 : 1);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
      EXPECT_NE(lines[0].find(c.cut ? "cut short at byte 9000" : "No space left on device"), std::string::npos) << lines[0];
    }
    // What really happened: a cancelled export wrote no file; an import brought its task in or not.
    const bool cancelled = c.answer == Answer::cancel;
    if (c.exporting) {
      EXPECT_EQ(std::filesystem::exists(exportFile), !cancelled && !c.fullDisk);
    } else {
      EXPECT_EQ(store().task(incoming.id).has_value(), !cancelled && !c.fullDisk);
      EXPECT_EQ(std::filesystem::exists(store().tasksFolder() / taskFileName(incoming.id)), !cancelled && !c.fullDisk);
    }
  }
}

// The app dies during a run (kill -9: nothing of it runs again): the files are what the next
// start reads. It shows the run, marked interrupted, with the steps the transcript holds: here the
// first, held at the approval of its command, which shows it never ran.
TEST_F(Shell, ARunCutOffByTheAppsDeathIsShownInterruptedAtTheNextStart) {
  const AgentTask task = startRunWaitingForApproval();
  store().waitForWrites();
  const auto transcript = Transcript::read(Transcript::fileFor(*store().task(task.id)->workspacePath));
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->task, "Make a demo folder") << "this run's";
  TaskStore next(PersistenceService(root_), {.clock = &clock_});
  ASSERT_TRUE(next.task(task.id));
  const AgentTask shown = *next.task(task.id);
  EXPECT_EQ(shown.status, AgentTaskStatus::idle);
  ASSERT_EQ(shown.messages.size(), 2u);
  EXPECT_EQ(shown.messages[0].text, "Make a demo folder");
  const TaskMessage& run = shown.messages[1];
  EXPECT_EQ(run.outcome, AgentRunOutcome::failed(std::string(kInterruptedRunText)));
  ASSERT_TRUE(run.steps);
  ASSERT_EQ(run.steps->size(), transcript->steps.size());
  for (size_t i = 0; i < run.steps->size(); ++i) {
    EXPECT_EQ((*run.steps)[i].id, transcript->steps[i].id);
    EXPECT_NE((*run.steps)[i].status, AgentStepStatus::awaitingApproval) << "nothing is shown still waiting";
  }
  ASSERT_EQ(run.steps->size(), 1u);
  const auto& calls = run.steps->front().toolInvocations;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().call.name, "bash");
  ASSERT_TRUE(calls.back().result);
  EXPECT_EQ(calls.back().result->content, kNotRunCallText);
}

TEST_F(Shell, TrayMenuFollowsTheTasksAndBringsTheWindowBack) {
  AgentTask running = storedTask("Q3 & notes", clock_.current);
  seed({running});
  start(true);
  // Stored running states settle to idle at loading; a run sets it again.
  AgentTask live = *store().task(running.id);
  live.status = AgentTaskStatus::running;
  store().update(live, false);
  QStringList texts;
  for (QAction* action : shell_->tray().menu().actions())
    if (!action->isSeparator()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"1 running task", "Q3 && notes — Running", "New Task", "Quick Task  Alt+Space",
                                "Open Velta Agent", "Quit"}));
  shell_->tray().menu().actions()[1]->trigger();
  EXPECT_EQ(store().selectedID(), running.id);
  ASSERT_NE(shell_->mainWindow(), nullptr);
  EXPECT_TRUE(shell_->mainWindow()->isVisible());
  shell_->mainWindow()->close();
  for (QAction* action : shell_->tray().menu().actions())
    if (action->text() == "Open Velta Agent") action->trigger();
  EXPECT_TRUE(shell_->mainWindow()->isVisible());
}

TEST_F(Shell, EveryNewTaskCallerMakesTheSameTask) {
  AgentSettings settings;
  settings.defaultSafetyMode = SafetyMode::autonomous;
  const AgentTask old = storedTask("old", clock_.current - 1h);
  seed({old});
  start(true);
  environment_->settings().setSettings(settings);
  environment_->catalog().setBuiltIn({});  // no model anywhere
  auto viaMenu = [&] {
    QAction* action = shell_->mainWindow()->action("New Task");
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+N"));
    action->trigger();
  };
  auto viaTray = [&] {
    for (QAction* action : shell_->tray().menu().actions())
      if (action->text() == "New Task") action->trigger();
  };
  auto viaSidebar = [&] { sidebar().newTaskButton().click(); };
  shell_->showMainWindow();
  for (auto caller : {std::function<void()>(viaMenu), std::function<void()>(viaTray), std::function<void()>(viaSidebar)}) {
    const size_t before = store().tasks().size();
    caller();
    ASSERT_EQ(store().tasks().size(), before + 1);
    const AgentTask& made = store().tasks().front();
    EXPECT_EQ(made.title, "New Task");
    EXPECT_EQ(made.safetyMode, SafetyMode::autonomous);
    EXPECT_EQ(made.modelID, "");
    EXPECT_EQ(made.providerID, ProviderID::anthropic);
    EXPECT_EQ(made.status, AgentTaskStatus::idle);
    EXPECT_EQ(store().selectedID(), made.id);
    store().waitForWrites();
    EXPECT_TRUE(std::filesystem::exists(root_ / "Tasks" / (made.id.toString() + ".json")));
    EXPECT_NE(qobject_cast<TaskDetailView*>(shell_->mainWindow()->view().detail()), nullptr);
  }
  EXPECT_EQ(store().tasks().back().id, old.id);
  EXPECT_EQ(sidebar().footerModeText(), "Autonomous");
  EXPECT_EQ(sidebar().footerModelText(), "");  // no model badge
}

TEST_F(Shell, MenusAndTheirEnablement) {
  seed({storedTask("a", clock_.current)});
  start();
  shell_->showMainWindow();
  MainWindow& window = *shell_->mainWindow();
  struct Case {
    const char* text;
    const char* keys;
  } cases[] = {{"Settings…", "Ctrl+,"},       {"Quit", "Ctrl+Q"},
               {"Command Palette", "Ctrl+K"}, {"Open Audit Log", "Ctrl+Shift+A"},
               {"Export Transcript as Markdown…", "Ctrl+Shift+E"}, {"Quick Task", ""},
               {"Browse Templates…", ""}, {"Export Transcript as PDF…", ""}};
  for (const auto& c : cases) {
    QAction* action = window.action(QString::fromUtf8(c.text));
    ASSERT_NE(action, nullptr) << c.text;
    EXPECT_EQ(action->shortcut(), QKeySequence(c.keys)) << c.text;
  }
  // The menus bind the very keys the shortcut list shows.
  const std::pair<const char*, AppShortcut> listed[] = {{"New Task", AppShortcut::newTask},
                                                        {"Settings…", AppShortcut::settings},
                                                        {"Command Palette", AppShortcut::commandPalette},
                                                        {"Open Audit Log", AppShortcut::openAuditLog},
                                                        {"Export Transcript as Markdown…", AppShortcut::exportTranscript}};
  for (const auto& [text, id] : listed) {
    QAction* action = window.action(QString::fromUtf8(text));
    ASSERT_NE(action, nullptr) << text;
    EXPECT_EQ(action->shortcut(), appShortcut(id)) << text;
  }
  QAction* markdown = window.action(QString::fromUtf8("Export Transcript as Markdown…"));
  QAction* pdf = window.action(QString::fromUtf8("Export Transcript as PDF…"));
  EXPECT_FALSE(markdown->isEnabled());
  EXPECT_FALSE(pdf->isEnabled());
  store().setSelectedID(store().tasks().front().id);
  EXPECT_TRUE(markdown->isEnabled());
  EXPECT_TRUE(pdf->isEnabled());
  markdown->trigger();
  ASSERT_EQ(services_.choices.size(), 1u);
  services_.answer(std::nullopt);

  window.action("Command Palette")->trigger();
  EXPECT_TRUE(environment_->uiState().showCommandPalette());
  window.action("Command Palette")->trigger();
  EXPECT_FALSE(environment_->uiState().showCommandPalette());
  window.action("Open Audit Log")->trigger();
  EXPECT_EQ(environment_->uiState().auditLogRequest(), 1);
  window.action("Settings…")->trigger();
  EXPECT_NE(shell_->settingsWindow(), nullptr);
}

TEST_F(Shell, PaletteOverlayOpensAndClosesOnTheBackdrop) {
  start();
  shell_->showMainWindow();
  MainWindowView& view = shell_->mainWindow()->view();
  environment_->uiState().setShowCommandPalette(true);
  ASSERT_NE(view.paletteOverlay(), nullptr);
  EXPECT_EQ(view.paletteOverlay()->panel()->y(), 64);
  QTest::mouseClick(view.paletteOverlay(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(environment_->uiState().showCommandPalette());
  EXPECT_EQ(view.paletteOverlay(), nullptr);
}

TEST_F(Shell, LogoGlyphIsHiddenFromAssistiveTechnology) {
  AgentVGlyph glyph(28, Qt::black);
  glyph.show();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&glyph);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().invisible);
  EXPECT_EQ(accessible->role(), QAccessible::NoRole);
  QWidget plain;
  plain.show();
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(&plain)->state().invisible);
}

TEST_F(Shell, TemplateBrowserOpensWithoutBlockingAndClearsTheFlag) {
  start();
  shell_->showMainWindow();
  environment_->uiState().setShowTemplateBrowser(true);
  TemplateBrowserView* browser = shell_->mainWindow()->view().templateBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->windowModality(), Qt::WindowModal);
  browser->reject();
  EXPECT_FALSE(environment_->uiState().showTemplateBrowser());
}

TEST_F(Shell, SidebarGroupsByRecencyWithPinnedFirst) {
  const Date now = clock_.current;  // 12:00 UTC
  AgentTask pinned = storedTask("pinned long ago", now - 30 * 24h);
  pinned.pinned = true;
  seed({storedTask("this morning", now - 3h), storedTask("late yesterday", now - 12h - 1min),
        storedTask("six days", now - 6 * 24h), storedTask("seven days", now - 7 * 24h), pinned,
        storedTask("ahead", now + 48h)});
  start();
  EXPECT_EQ(sidebar().listedTexts(),
            (QStringList{"# Pinned", "pinned long ago", "# Today", "this morning", "# Yesterday", "late yesterday",
                         "# Previous 7 Days", "ahead", "six days", "# Older", "seven days"}));
}

// Only the rows in and near the view exist, so a list of thousands costs what a screenful does;
// every task still has its place, and a scroll brings its row where the list puts it.
// Rows scrolled under a still pointer get no enter or leave of their own: after a scroll the
// hover marks the row the pointer is over, and no other.
TEST_F(Shell, AScrollMovesTheHoverToTheRowUnderThePointer) {
  start();
  SidebarView& bar = sidebar();
  std::vector<AgentTask> many;
  for (int i = 0; i < 300; ++i) many.push_back(storedTask("task " + std::to_string(i), clock_.current - i * 1min));
  store().setTasks(many);
  QApplication::setActiveWindow(shell_->mainWindow());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->mainWindow()));
  TaskRow* first = bar.row(many[2].id);
  ASSERT_NE(first, nullptr);
  const QPoint pointer = first->mapToGlobal(first->rect().center());
  QCursor::setPos(pointer);
  first->setHovering(true);  // as its enter left it

  auto* scroll = bar.findChild<QScrollArea*>();
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 3 * first->height());
  QWidget* under = QApplication::widgetAt(pointer);
  while (under && !qobject_cast<TaskRow*>(under)) under = under->parentWidget();
  auto* now = qobject_cast<TaskRow*>(under);
  ASSERT_NE(now, nullptr);
  ASSERT_NE(now, first);
  EXPECT_TRUE(now->hovering());
  EXPECT_FALSE(first->hovering());
}

TEST_F(Shell, ALongListMakesRowsOnlyNearTheView) {
  start();
  SidebarView& bar = sidebar();
  std::vector<AgentTask> many;
  for (int i = 0; i < 3'000; ++i) many.push_back(storedTask("task " + std::to_string(i), clock_.current - i * 1min));
  store().setTasks(many);
  QApplication::processEvents();
  auto liveRows = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return bar.findChildren<TaskRow*>().size();
  };
  const QStringList listed = bar.listedTexts();
  EXPECT_EQ(listed.filter(QRegularExpression("^# ")), (QStringList{"# Today", "# Yesterday", "# Previous 7 Days"}));
  ASSERT_EQ(listed.size(), 3'003);
  EXPECT_EQ(listed.back(), "task 2999");
  EXPECT_LT(liveRows(), 200);
  ASSERT_NE(bar.row(many.front().id), nullptr);
  EXPECT_EQ(bar.row(many.back().id), nullptr);

  auto* scroll = bar.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  EXPECT_LT(liveRows(), 200);
  EXPECT_EQ(bar.row(many.front().id), nullptr);
  TaskRow* last = bar.row(many.back().id);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->isVisible());
  EXPECT_EQ(last->titleText(), "task 2999");
  const QRect shown = QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the last row is in view at the bottom";

  // A click on it selects that task; a search narrows the list to what matches.
  QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(store().selectedID(), many.back().id);
  store().setSearchText("task 2998");
  EXPECT_EQ(bar.listedTexts(), (QStringList{"# Previous 7 Days", "task 2998"}));
  ASSERT_NE(bar.row(many[2998].id), nullptr);
  EXPECT_TRUE(bar.row(many[2998].id)->isVisible());
}

// A row's context menu runs a loop inside the row: a row pushed out of reach meanwhile lives
// until the menu has closed, and goes after.
TEST_F(Shell, ARowLeavingTheViewWhileItsMenuIsOpenLivesUntilTheMenuCloses) {
  start();
  SidebarView& bar = sidebar();
  const AgentTask first = storedTask("first", clock_.current - 1h);
  store().setTasks({first});
  QApplication::processEvents();
  QPointer<TaskRow> row = bar.row(first.id);
  ASSERT_TRUE(row);
  bool alive = false;
  QTimer::singleShot(0, [&] {
    // Many newer tasks arrive above it: it falls far below the view.
    std::vector<AgentTask> more;
    for (int i = 0; i < 500; ++i) more.push_back(storedTask("newer " + std::to_string(i), clock_.current - 1min));
    more.push_back(first);
    store().setTasks(more);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    alive = !row.isNull();
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), row->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(row, &event);
  EXPECT_TRUE(alive) << "not deleted under its own menu";
  EXPECT_TRUE(QTest::qWaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return row.isNull();
  }, 5'000)) << "dropped once the menu has closed";
}

TEST_F(Shell, SearchIsTwoWayWithTheStore) {
  AgentTask withMessage = storedTask("plain", clock_.current);
  TaskMessage message;
  message.text = "the Invoice is due";
  withMessage.messages = {message};
  seed({storedTask("Invoices for March", clock_.current - 1h), withMessage, storedTask("other", clock_.current)});
  start();
  SidebarView& bar = sidebar();
  int changes = 0;
  QObject::connect(&store(), &TaskStore::searchTextChanged, [&] { ++changes; });
  QTest::keyClicks(&bar.searchField(), " invoice ");
  EXPECT_EQ(store().searchText(), " invoice ");
  EXPECT_EQ(changes, 9);  // one per keystroke, none echoed back
  EXPECT_EQ(bar.listedTexts(), (QStringList{"# Today", "plain", "Invoices for March"}));
  store().setSearchText("   ");
  EXPECT_EQ(bar.searchField().text(), "   ");
  EXPECT_EQ(bar.listedTexts().size(), 4);
}

TEST_F(Shell, CtrlFFocusesTheSearchField) {
  start();
  SidebarView& bar = sidebar();
  QMainWindow* window = shell_->mainWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_FALSE(bar.searchField().hasFocus());
  QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(bar.searchField().hasFocus());
}

TEST_F(Shell, RowsShowTitlesLiterallyWithTheirDetails) {
  AgentTask marked = storedTask("<b>Q3</b> & notes", clock_.current - 5min);
  AgentTask bare = storedTask("bare", clock_.current - 26h);
  bare.modelID = "";
  bare.pinned = true;
  seed({marked, bare});
  start();
  TaskRow* row = sidebar().row(marked.id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->titleText(), "<b>Q3</b> & notes");
  EXPECT_EQ(row->detailText(), "Idle · model-x · 5 minutes ago");
  EXPECT_FALSE(row->dotShown());
  EXPECT_EQ(sidebar().row(bare.id)->detailText(), "Idle · no model · yesterday");

  AgentTask live = *store().task(marked.id);
  live.status = AgentTaskStatus::awaitingApproval;
  store().update(live, false);
  EXPECT_EQ(sidebar().row(marked.id), row);  // keyed by id: the same row, updated
  EXPECT_TRUE(row->dotShown());
  EXPECT_EQ(row->detailText(), "Awaiting approval · model-x · 5 minutes ago");

  row->setHovering(true);
  EXPECT_TRUE(row->actionsShown());
  row->setHovering(false);
  EXPECT_FALSE(row->actionsShown());

  QStringList menu;
  const auto contextMenu = sidebar().row(bare.id)->contextMenu();
  for (QAction* action : contextMenu->actions()) menu << action->text();
  EXPECT_EQ(menu, (QStringList{"Unpin", QString::fromUtf8("Rename…"), QString::fromUtf8("Delete…")}));
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(store().selectedID(), marked.id);
  EXPECT_TRUE(row->isSelected());
}

TEST_F(Shell, PinKeepsTheUpdateTime) {
  const AgentTask task = storedTask("old", clock_.current - 40 * 24h);
  seed({task});
  start();
  sidebar().row(task.id)->togglePin();
  EXPECT_TRUE(store().task(task.id)->pinned);
  EXPECT_EQ(store().task(task.id)->updatedAt, task.updatedAt);
  EXPECT_EQ(sidebar().listedTexts(), (QStringList{"# Pinned", "old"}));
  sidebar().row(task.id)->togglePin();
  EXPECT_EQ(sidebar().listedTexts(), (QStringList{"# Older", "old"}));
}

TEST_F(Shell, RenameThroughThePrompt) {
  const AgentTask task = storedTask("before", clock_.current - 3 * 24h);
  seed({task});
  start();
  struct Case {
    const char* name;
    std::optional<QString> answer;
    std::string title;
  } cases[] = {{"cancel", std::nullopt, "before"}, {"blank", QString("  \n "), "before"},
               {"renamed", QString("  after \n"), "after"}};
  for (const auto& c : cases) {
    sidebar().row(task.id)->promptForRename();
    ASSERT_FALSE(services_.prompts.empty());
    EXPECT_EQ(services_.prompts.back().title, "Rename Task");
    EXPECT_EQ(services_.prompts.back().initialText, QString::fromStdString(store().task(task.id)->title));
    services_.answerPrompt(c.answer);
    EXPECT_EQ(store().task(task.id)->title, c.title) << c.name;
  }
  EXPECT_EQ(store().task(task.id)->updatedAt, clock_.current);  // a rename touches
}

TEST_F(Shell, DeleteAsksAndCancelsTheRunFirst) {
  AgentTask inside = storedTask("inside", clock_.current);
  std::filesystem::create_directories(root_ / "Workspaces" / "inside");
  inside.workspacePath = (root_ / "Workspaces" / "inside").string();
  inside.workspaceMade = true;
  AgentTask outside = storedTask("outside", clock_.current);
  outside.workspacePath = makeTempFolder("elsewhere").string();
  AgentTask plain = storedTask("plain", clock_.current);
  seed({inside, outside, plain});
  start();
  sidebar();

  struct Case {
    AgentTask task;
    std::vector<QString> buttons;
  } cases[] = {
      {inside, {"Delete Task & Workspace", "Delete Task Only", "Cancel"}},
      {outside, {"Delete", "Cancel"}},  // the store would keep that folder: not offered
      {plain, {"Delete", "Cancel"}},
  };
  for (const auto& c : cases) {
    sidebar().row(c.task.id)->confirmDelete();
    ASSERT_FALSE(services_.choiceAlerts.empty());
    EXPECT_EQ(services_.choiceAlerts.back().buttons, c.buttons) << c.task.title;
    EXPECT_EQ(services_.choiceAlerts.back().title,
              QString::fromUtf8("Delete \u201C") + QString::fromStdString(c.task.title) + QString::fromUtf8("\u201D?"));
    services_.answerChoice(static_cast<int>(c.buttons.size()) - 1);  // Cancel
    EXPECT_TRUE(store().task(c.task.id).has_value()) << c.task.title;
  }
  EXPECT_TRUE(removedRuns_.empty());

  store().setSelectedID(inside.id);
  AgentTask live = *store().task(inside.id);
  live.status = AgentTaskStatus::running;
  store().update(live, false);
  sidebar().row(inside.id)->confirmDelete();
  services_.answerChoice(0);
  EXPECT_EQ(removedRuns_, std::vector<Uuid>{inside.id});
  EXPECT_FALSE(store().task(inside.id).has_value());
  // The folder goes on a worker once the task's last write has ended, which posts back first.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        BackgroundWork::instance().waitForAll();
        return !std::filesystem::exists(root_ / "Workspaces" / "inside");
      },
      60000));  // the task's last write may wait long on a disk other tests keep busy
  EXPECT_EQ(store().selectedID(), std::nullopt);
  EXPECT_EQ(sidebar().row(inside.id), nullptr);
  EXPECT_NE(qobject_cast<AgentEmptyStateView*>(shell_->mainWindow()->view().detail()), nullptr);

  sidebar().row(outside.id)->confirmDelete();
  services_.answerChoice(0);
  EXPECT_FALSE(store().task(outside.id).has_value());
  EXPECT_TRUE(std::filesystem::exists(*outside.workspacePath));
}

// A folder belongs to one task: the dialog offers to delete a workspace, naming it, only while
// no other task uses it, so a task whose record claims another's folder (an older app's data, an
// import) can never take that task's files with it.
TEST_F(Shell, DeleteOffersOnlyAWorkspaceNoOtherTaskUses) {
  const std::filesystem::path folder = root_ / "Workspaces" / "report";
  std::filesystem::create_directories(folder);
  writeFile(folder / "precious-report.md", "the user's work");
  std::filesystem::create_symlink(folder, root_ / "Workspaces" / "alias");
  AgentTask owner = storedTask("owner", clock_.current);
  owner.workspacePath = folder.string();
  owner.workspaceMade = true;
  AgentTask sharer = storedTask("sharer", clock_.current);  // stored before folders were one task's
  sharer.workspacePath = (root_ / "Workspaces" / "alias").string();
  seed({owner, sharer});
  start();
  sidebar();
  AgentTask claimant = storedTask("claimant", clock_.current);
  claimant.workspacePath = (folder.string() + "/");
  ASSERT_EQ(store().importTasks({claimant}), 1);
  sidebar();

  const std::vector<QString> taskOnly{"Delete", "Cancel"};
  for (const AgentTask& task : {owner, sharer, claimant}) {
    sidebar().row(task.id)->confirmDelete();
    ASSERT_FALSE(services_.choiceAlerts.empty());
    EXPECT_EQ(services_.choiceAlerts.back().buttons, taskOnly) << task.title;
    services_.answerChoice(1);  // Cancel
  }
  for (const AgentTask& task : {claimant, sharer}) {
    sidebar().row(task.id)->confirmDelete();
    services_.answerChoice(0);  // Delete
    EXPECT_FALSE(store().task(task.id)) << task.title;
  }
  BackgroundWork::instance().waitForAll();
  EXPECT_EQ(readFile(folder / "precious-report.md"), "the user's work");

  // Its owner's alone now: offered, and named.
  sidebar().row(owner.id)->confirmDelete();
  ASSERT_FALSE(services_.choiceAlerts.empty());
  EXPECT_EQ(services_.choiceAlerts.back().buttons,
            (std::vector<QString>{"Delete Task & Workspace", "Delete Task Only", "Cancel"}));
  EXPECT_TRUE(services_.choiceAlerts.back().informativeText.contains(
      QString::fromStdString(std::filesystem::weakly_canonical(folder).string())))
      << services_.choiceAlerts.back().informativeText.toStdString();
  services_.answerChoice(0);
  BackgroundWork::instance().waitForAll();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A folder the store could not delete with its task is said over the window, naming it and why.
TEST_F(Shell, AWorkspaceFolderThatStayedIsSaid) {
  start();
  const size_t before = services_.alerts.size();
  emit store().workspaceNotRemoved("/data/Workspaces/report-1a2b3c",
                                   "/data/Workspaces/report-1a2b3c/project (a mount point; left as it is)");
  ASSERT_EQ(services_.alerts.size(), before + 1);
  EXPECT_EQ(services_.alerts.back().title, "The workspace folder could not be deleted.");
  EXPECT_EQ(services_.alerts.back().message,
            "/data/Workspaces/report-1a2b3c was not wholly deleted. Left as they are: "
            "/data/Workspaces/report-1a2b3c/project (a mount point; left as it is). The task is deleted.");
}

// A failed export is said once: by the Advanced tab while Settings is open, by a notice over the
// main window once Settings has closed.
TEST_F(Shell, AFailedExportIsSaidOnce) {
  start();
  shell_->showMainWindow();
  for (const bool settingsOpen : {true, false}) {
    SCOPED_TRACE(settingsOpen ? "Settings open" : "Settings closed");
    if (settingsOpen) shell_->openSettingsWindow();
    if (!settingsOpen) shell_->settingsWindow()->close();
    const size_t before = services_.alerts.size();
    ASSERT_TRUE(store().beginExport({storedTask("Kept", clock_.current)}, [](const auto&, const TransferWatch&) {
      return ExportResult{"Export failed \u2014 cannot write /x/tasks.json: No space left on device.", true, false};
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store().exportRunning(); }, 10'000));
    QApplication::processEvents();
    EXPECT_EQ(services_.alerts.size(), before + (settingsOpen ? 0 : 1));
  }
}

// An import that could read only part of its file brings in what it read and says in the window
// what it left, whether or not Settings is still open.
TEST_F(Shell, AnImportThatReadPartOfItsFileSaysSo) {
  start();
  const AgentTask incoming = storedTask("Brought in", clock_.current);
  const size_t before = services_.alerts.size();
  const std::string note = "The file is cut short at byte 9000, after its last whole task: the 1 whole task before "
                           "the cut was read; whatever followed is not in the file.";
  ASSERT_TRUE(store().beginImport([incoming, note](const std::function<void(AgentTask)>& each) {
    each(incoming);
    return ImportReadEnd{{}, note};
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store().importRunning(); }, 10'000));
  EXPECT_TRUE(store().task(incoming.id));
  ASSERT_EQ(services_.alerts.size(), before + 1);
  EXPECT_EQ(services_.alerts.back().title, "Some tasks could not be imported.");
  EXPECT_EQ(services_.alerts.back().message.toStdString(), note);
}

TEST_F(Shell, RunLinkGoesToTheHub) {
  const Uuid id = Uuid::random();
  AppEnvironment fresh(AppEnvironmentOptions{root_, {}});
  QPointer<RunController> other = fresh.hub().controller(id);
  EXPECT_EQ(fresh.hub().controller(id), other.data());
  fresh.runs().cancelAll();  // nothing runs: nothing to wait for, the controller stays
  fresh.runs().remove(id, {});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(other);
  EXPECT_NE(fresh.hub().controller(id), nullptr);  // a later use makes a fresh one
}

TEST_F(Shell, SelectionNamingNoTaskShowsTheEmptyState) {
  seed({storedTask("a", clock_.current)});
  start();
  shell_->showMainWindow();
  store().setSelectedID(store().tasks().front().id);
  EXPECT_NE(qobject_cast<TaskDetailView*>(shell_->mainWindow()->view().detail()), nullptr);
  store().setSelectedID(Uuid::random());
  EXPECT_NE(qobject_cast<AgentEmptyStateView*>(shell_->mainWindow()->view().detail()), nullptr);
}

TEST_F(Shell, AppearanceChangesRepaintInPlace) {
  start();
  SidebarView& bar = sidebar();
  QTest::keyClicks(&bar.searchField(), "draft");
  QWidget* before = shell_->mainWindow()->view().detail();
  environment_->appearance().setAccent(AccentChoice::emerald);
  environment_->appearance().setThemeMode(ThemeMode::dark);
  EXPECT_EQ(&sidebar(), &bar);
  EXPECT_EQ(bar.searchField().text(), "draft");
  EXPECT_EQ(shell_->mainWindow()->view().detail(), before);
  EXPECT_TRUE(shell_->theme().isDark());
}

// At its minimum size the window shows a whole task page under its menu bar, even for a task whose
// workspace folder has a long name.
TEST_F(Shell, AtItsMinimumSizeNothingOfTheTaskPageIsCutOff) {
  AgentTask task = storedTask("Find large files in my home folder and list the twenty biggest", clock_.current);
  const auto workspace = makeTempFolder("minimum") / "find-large-files-in-my-home-folder-and-list-the-twenty-biggest";
  std::filesystem::create_directories(workspace);
  task.workspacePath = workspace.string();
  seed({task});
  start();
  shell_->showMainWindow();
  store().setSelectedID(task.id);
  QWidget* window = shell_->mainWindow();
  window->resize(window->minimumSize());
  QApplication::processEvents();
  auto* page = qobject_cast<TaskDetailView*>(shell_->mainWindow()->view().detail());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->workspaceChip()->isVisible());
  for (QWidget* part : {static_cast<QWidget*>(page->inputBar()), static_cast<QWidget*>(page->workspaceChip()),
                        static_cast<QWidget*>(page->infoButton()), static_cast<QWidget*>(page->modePicker()),
                        static_cast<QWidget*>(&sidebar())}) {
    const QRect shown(part->mapTo(window, QPoint(0, 0)), part->size());
    EXPECT_TRUE(window->rect().contains(shown)) << part->metaObject()->className();
  }
  // The folder's chip gives way first: the title keeps a readable start, the safety segments
  // their natural width, and the chip still names both ends of the folder.
  EXPECT_GE(page->titleLabel()->width(), 120);
  EXPECT_EQ(page->modePicker()->width(), page->modePicker()->sizeHint().width());
  const QString chipText = page->workspaceChip()->text();
  EXPECT_TRUE(chipText.startsWith("fi") && chipText.endsWith("st") && chipText.contains(QChar(0x2026))) << chipText.toStdString();
  EXPECT_LT(page->workspaceChip()->width(), page->workspaceChip()->sizeHint().width());
}

TEST_F(Shell, SplitterHoldsTheSidebarWithinItsWidths) {
  start();
  shell_->showMainWindow();
  QSplitter& splitter = shell_->mainWindow()->view().splitter();
  EXPECT_EQ(splitter.widget(0), &sidebar());
  EXPECT_EQ(sidebar().minimumWidth(), 260);
  EXPECT_EQ(sidebar().maximumWidth(), 360);
  EXPECT_TRUE(splitter.isCollapsible(0));
}

}  // namespace
}  // namespace shell_test
}  // namespace velta::testing

namespace velta::testing {
namespace shell_test {
namespace {

TEST(TrayIconImage, TheResourceElseTheBoltSymbol) {
  const QIcon own = trayIconImage();
  ASSERT_FALSE(own.isNull());
  const QIcon fallback = trayIconImage(":/tray/none.png");
  ASSERT_FALSE(fallback.isNull());
  EXPECT_NE(own.pixmap(32, 32).toImage(), fallback.pixmap(32, 32).toImage());
}

TEST(DesktopEntry, StartsTheWindowedApp) {
  const std::string entry = readFile(std::filesystem::path(VELTA_FIXTURES_DIR) / ".." / ".." / "data" / "velta-agent.desktop");
  EXPECT_THAT(entry, ::testing::StartsWith("[Desktop Entry]\n"));
  EXPECT_THAT(entry, ::testing::HasSubstr("\nExec=velta-agent-app\n"));
  EXPECT_THAT(entry, ::testing::HasSubstr("\nName=Velta Agent\n"));
  EXPECT_THAT(entry, ::testing::HasSubstr("\nType=Application\n"));
}

// The task page's header in the main window: a long title has its full 220 points, and the model
// chip is centred in the header where that leaves it clear of the title and the controls, else
// as near the centre as it stays clear (at the smallest window the controls leave it no room to
// be centred).
TEST_F(Shell, TheHeaderKeepsItsTitleWholeAndTheChipCentred) {
  struct Case {
    const char* name;
    QSize window;
    bool planVisible;
    bool centred;
  };
  const Case cases[] = {
      {"smallest window, plan panel hidden", {1040, 680}, false, false},
      {"smallest window, plan panel shown", {1040, 680}, true, false},
      {"large window", {1600, 1000}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentTask task = storedTask("Summarise the quarterly sales figures by region and product line", clock_.current);
    task.modelID = MockProviderClient::model().id;
    task.providerID = ProviderID::custom;
    seed({task});
    start();
    environment_->catalog().setCustomModels({MockProviderClient::model()});
    shell_->showMainWindow();
    MainWindow* window = shell_->mainWindow();
    window->resize(c.window);
    store().setSelectedID(task.id);
    auto* page = qobject_cast<TaskDetailView*>(window->view().detail());
    ASSERT_NE(page, nullptr);
    page->setPlanVisible(c.planVisible, false);
    QApplication::processEvents();
    QWidget* header = page->header();
    const QRect title = page->titleLabel()->geometry();
    const QWidget* chipView = page->modelChip();
    const QRect chip = chipView->geometry();
    const QRect picker = page->modePicker()->geometry();
    EXPECT_EQ(title.width(), 220) << "header " << header->width();
    EXPECT_EQ(chip.width(), chipView->sizeHint().width());
    EXPECT_GT(chip.left(), title.right() + 8);
    EXPECT_LT(chip.right(), picker.left() - 7);
    const double centre = header->width() / 2.0;
    if (c.centred) {
      EXPECT_NEAR(chip.center().x(), centre, 1.0);
    } else {
      // Held clear of the controls, on the side of the centre they stand.
      EXPECT_LT(chip.center().x(), centre);
      EXPECT_EQ(chip.right(), picker.left() - 9);
    }
    EXPECT_TRUE(header->rect().contains(page->infoButton()->geometry()));
    shell_.reset();
    environment_.reset();
    std::filesystem::remove_all(root_);
  }
}

}  // namespace
}  // namespace shell_test
}  // namespace velta::testing
