// The Advanced tab's exports and import, by exact bytes and status text, through the tab with a
// recording chooser and the worker, and the tray switch.
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <functional>

#include "safety/audit_log.h"
#include "settings_fixture.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "ui/shell/app_settings.h"
#include "ui/shell/tray.h"
#include "views/settings/shortcuts_settings_tab.h"
#include "views/settings/advanced_settings_tab.h"
#include "views/settings/settings_data_files.h"

namespace velta::testing {
namespace {

using settings::exportAuditLogs;
using settings::readTaskExport;

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class Advanced : public SettingsFixture {
 protected:
  Advanced() : folder_(makeTempFolder("advanced")) {}

  // A workspace whose audit log holds `text`, or none when nullopt.
  std::string workspace(const std::string& name, const std::optional<std::string>& text) {
    const auto dir = persistence_.workspacesDirectory() / name;
    std::filesystem::create_directories(dir / ".velta");
    if (text) writeFile(dir / ".velta" / "audit.jsonl", *text);
    return dir.string();
  }

  AgentTask task(const std::string& title, std::optional<std::string> workspacePath = std::nullopt) {
    AgentTask made;
    made.title = title;
    made.modelID = "m";
    made.workspacePath = std::move(workspacePath);
    return made;
  }

  // Runs the tab's operation, answers the chooser with `file`, waits for the status.
  QString throughTab(AdvancedSettingsTab& tab, RecordingUiServices& services, void (AdvancedSettingsTab::*operation)(),
                     const std::filesystem::path& file) {
    QSignalSpy finished(&tab, &AdvancedSettingsTab::fileWorkFinished);
    (tab.*operation)();
    services.answer(file);
    EXPECT_TRUE(finished.wait(5000));
    return tab.statusLabel()->text();
  }

  std::filesystem::path folder_;
  MenuBarExtraSetting setting_;
};

TEST_F(Advanced, AuditExportBytesAndMessages) {
  const std::string one = R"({"a":1})";
  const struct {
    const char* name;
    std::vector<std::optional<std::string>> logs;  // nullopt: a task without a workspace
    std::string bytes;
    std::string message;
  } cases[] = {
      {"no workspaces", {std::nullopt}, "\n", "Exported 0 audit entries from 0 tasks."},
      {"one entry", {one}, one + "\n", "Exported 1 audit entry from 1 task."},
      {"blank-only file counts the task", {std::string("\n\n\n")}, "\n", "Exported 0 audit entries from 1 task."},
      {"inner blanks dropped, last line closed", {"x\n\n\ny\n\n" + one}, "x\ny\n" + one + "\n",
       "Exported 3 audit entries from 1 task."},
      {"empty file skipped", {std::string(), one}, one + "\n", "Exported 1 audit entry from 1 task."},
      {"not UTF-8 skipped", {std::string("ok\n\xC3\x28\n"), one}, one + "\n", "Exported 1 audit entry from 1 task."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<std::string>> sources;
    for (const auto& log : c.logs) sources.push_back(log ? std::optional(workspace("w" + std::to_string(n++), log)) : std::nullopt);
    const auto out = folder_ / "audit.jsonl";
    const settings::FileOutcome outcome = exportAuditLogs(sources, out);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(readFile(out), c.bytes);
    EXPECT_EQ(modeOf(out), 0600u);
  }
}

TEST_F(Advanced, AuditSourcesThatAreNotFilesAreSkippedWithoutHanging) {
  const std::string fifo = workspace("fifo", std::nullopt);
  ASSERT_EQ(::mkfifo((fifo + "/.velta/audit.jsonl").c_str(), 0600), 0);
  const std::string zero = workspace("zero", std::nullopt);
  std::filesystem::create_symlink("/dev/zero", zero + "/.velta/audit.jsonl");
  const std::string missing = (persistence_.workspacesDirectory() / "deleted").string();
  const std::string kept = workspace("kept", std::string("{}\n"));
  const auto out = folder_ / "audit.jsonl";
  const settings::FileOutcome outcome = exportAuditLogs({fifo, zero, missing, kept}, out);
  EXPECT_EQ(outcome.message, "Exported 1 audit entry from 1 task.");
  EXPECT_EQ(readFile(out), "{}\n");
}

// Anything run in a workspace can put a link where the log belongs; the export reads the log
// the way the audit log itself does, so an outside file never lands in a file the user shares.
TEST_F(Advanced, AuditSourcesReachedThroughALinkAreSkipped) {
  const auto outside = folder_ / "secret";
  std::filesystem::create_directories(outside);
  writeFile(outside / "audit.jsonl", "{\"secret\":1}\n");
  const std::string fileLink = workspace("file-link", std::nullopt);
  std::filesystem::create_symlink(outside / "audit.jsonl", fileLink + "/.velta/audit.jsonl");
  const std::string folderLink = workspace("folder-link", std::nullopt);
  std::filesystem::remove_all(folderLink + "/.velta");
  std::filesystem::create_directory_symlink(outside, folderLink + "/.velta");
  const std::string kept = workspace("kept", std::string("{}\n"));
  for (const auto& sources : {std::vector<std::optional<std::string>>{fileLink, kept},
                              std::vector<std::optional<std::string>>{folderLink, kept}}) {
    const auto out = folder_ / "audit.jsonl";
    EXPECT_EQ(exportAuditLogs(sources, out).message, "Exported 1 audit entry from 1 task.");
    EXPECT_EQ(readFile(out), "{}\n");
    EXPECT_TRUE(AuditLog(AuditLog::fileIn(*sources[0])).entries().empty());  // the log's own reading agrees
  }
}

TEST_F(Advanced, ManyEntriesCountWithoutSeparators) {
  std::vector<std::optional<std::string>> sources;
  for (int t = 0; t < 3; ++t) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "{\"i\":" + std::to_string(i) + "}\n";
    sources.push_back(workspace("many" + std::to_string(t), text));
  }
  EXPECT_EQ(exportAuditLogs(sources, folder_ / "a.jsonl").message, "Exported 1200 audit entries from 3 tasks.");
}

TEST_F(Advanced, FailedExportsSayWhyAndKeepTheDestination) {
  const auto existing = folder_ / "keep.jsonl";
  writeFile(existing, "old\n");
  const auto blocked = folder_ / "no-such-folder" / "x.jsonl";
  for (const settings::FileOutcome& outcome :
       {exportAuditLogs({}, folder_), exportAuditLogs({}, blocked), settings::exportTasks({}, folder_)}) {
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.message.starts_with("Export failed \u2014 ")) << outcome.message;
    EXPECT_TRUE(outcome.message.ends_with(".")) << outcome.message;
  }
  EXPECT_EQ(readFile(existing), "old\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder_));
}

TEST_F(Advanced, ImportReadFailures) {
  const auto write = [&](const std::string& name, const std::string& text) {
    writeFile(folder_ / name, text);
    return folder_ / name;
  };
  Json record = task("t").toJSON();
  Json missingField = record;
  missingField.erase("title");
  const struct {
    std::filesystem::path file;
    const char* message;
  } cases[] = {
      {write("object.json", "{}"), "Import failed \u2014 not a Velta Agent task export."},
      {write("field.json", Json::array({missingField}).dump()), "Import failed \u2014 not a Velta Agent task export."},
      {write("utf8.json", "[\"\xC3\x28\"]"), "Import failed \u2014 not a Velta Agent task export."},
      {folder_, "Import failed \u2014 not a regular file."},
      {folder_ / "absent.json", "Import failed \u2014 No such file or directory."},
  };
  for (const auto& c : cases) {
    const settings::ImportRead read = readTaskExport(c.file);
    EXPECT_FALSE(read.tasks);
    EXPECT_EQ(read.failure.message, c.message) << c.file;
  }
  std::filesystem::resize_file(write("huge.json", "["), settings::kImportLimitBytes + 1);
  EXPECT_EQ(readTaskExport(folder_ / "huge.json").failure.message, "Import failed \u2014 the file is larger than 256 MB.");
}

TEST_F(Advanced, ExportThenImportThroughTheTab) {
  TaskStore store(persistence_);
  const std::string log = workspace("ws", std::string("{\"x\":1}\n{\"x\":2}\n"));
  store.setTasks({task("a", log), task("b"), task("c")});
  RecordingUiServices services;
  AdvancedSettingsTab tab(&store, services, setting_, persistence_);

  EXPECT_EQ(throughTab(tab, services, &AdvancedSettingsTab::exportAuditLogs, folder_ / "audit.jsonl"),
            "Exported 2 audit entries from 1 task.");
  EXPECT_EQ(throughTab(tab, services, &AdvancedSettingsTab::exportTasks, folder_ / "tasks.json"), "Exported 3 tasks.");
  EXPECT_EQ(modeOf(folder_ / "tasks.json"), 0600u);
  EXPECT_EQ(throughTab(tab, services, &AdvancedSettingsTab::importTasks, folder_ / "tasks.json"),
            "Imported 0 tasks (3 already present).");

  // A cancelled chooser keeps the message.
  tab.exportTasks();
  services.answer(std::nullopt);
  EXPECT_EQ(tab.statusLabel()->text(), "Imported 0 tasks (3 already present).");
}

TEST_F(Advanced, ImportKeepsTheStoreAndHomeSafe) {
  TaskStore store(persistence_);
  RecordingUiServices services;
  AdvancedSettingsTab tab(&store, services, setting_, persistence_);
  AgentTask fresh = task("new", std::filesystem::path(std::getenv("HOME")).string());
  AgentTask unloaded = task("shadow");
  // A file the store could not load stays whole.
  std::filesystem::create_directories(store.tasksFolder());
  writeFile(store.tasksFolder() / taskFileName(unloaded.id), "not json");
  Json file = Json::array({fresh.toJSON(), fresh.toJSON(), unloaded.toJSON()});
  writeFile(folder_ / "in.json", file.dump());

  // The repeated record is no task already present, and the file in the way is a failure.
  EXPECT_EQ(throughTab(tab, services, &AdvancedSettingsTab::importTasks, folder_ / "in.json"),
            QString::fromStdString("Imported 1 task (0 already present). 1 record repeats an id of the file and was "
                                   "skipped. 1 task could not be saved: " +
                                   (store.tasksFolder() / taskFileName(unloaded.id)).string() +
                                   " is in the way (a file of that task the app could not read)."));
  ASSERT_EQ(store.tasks().size(), 1u);
  EXPECT_FALSE(store.tasks()[0].workspacePath);
  EXPECT_EQ(readFile(store.tasksFolder() / taskFileName(unloaded.id)), "not json");

  writeFile(folder_ / "bad.json", "{}");
  EXPECT_EQ(throughTab(tab, services, &AdvancedSettingsTab::importTasks, folder_ / "bad.json"),
            "Import failed \u2014 not a Velta Agent task export.");
  EXPECT_EQ(store.tasks().size(), 1u);
}

// Records that claim a folder another task uses come without it, and the summary says so.
TEST_F(Advanced, ImportSaysWhichTasksCameWithoutAWorkspace) {
  TaskStore store(persistence_);
  const std::string shared = workspace("shared", std::nullopt);
  store.setTasks({task("here", shared)});
  RecordingUiServices services;
  AdvancedSettingsTab tab(&store, services, setting_, persistence_);
  const struct {
    std::vector<AgentTask> records;
    const char* message;
  } cases[] = {
      {{task("one", shared)},
       "Imported 1 task (0 already present). 1 task's workspace folder is another task's: it was imported "
       "without one, and its next run makes its own."},
      {{task("two", shared + "/"), task("three", shared + "/.")},
       "Imported 2 tasks (0 already present). 2 tasks' workspace folders are other tasks': they were imported "
       "without one, and each next run makes its own."},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json file = Json::array();
    for (const AgentTask& record : c.records) file.push_back(record.toJSON());
    const auto path = folder_ / ("claims" + std::to_string(n++) + ".json");
    writeFile(path, file.dump());
    EXPECT_EQ(throughTab(tab, services, &AdvancedSettingsTab::importTasks, path), QString::fromUtf8(c.message));
  }
  for (const AgentTask& listed : store.tasks()) {
    if (listed.title != "here") {
      EXPECT_FALSE(listed.workspacePath) << listed.title;
    }
  }
}

// The import is the app's: Settings closed while it runs loses none of it, a second import is
// refused while one runs (the button, and a chooser answered late), and importing the same
// file again finds every task present.
TEST_F(Advanced, AnImportOutlivesItsTabAndRunsOneAtATime) {
  TaskStore store(persistence_);
  Json file = Json::array();
  for (int i = 0; i < 40; ++i) file.push_back(task("t" + std::to_string(i)).toJSON());
  writeFile(folder_ / "many.json", file.dump());
  const QString running = "An import is already running; try again when it has finished.";
  RecordingUiServices services;
  RecordingUiServices lateServices;
  {
    auto tab = std::make_unique<AdvancedSettingsTab>(&store, services, setting_, persistence_);
    auto late = std::make_unique<AdvancedSettingsTab>(&store, lateServices, setting_, persistence_);
    late->importTasks();  // its chooser stays open across the other's start
    tab->importTasks();
    services.answer(folder_ / "many.json");
    EXPECT_TRUE(store.importRunning());
    EXPECT_FALSE(tab->taskImportButton()->isEnabled());
    EXPECT_FALSE(late->taskImportButton()->isEnabled());
    lateServices.answer(folder_ / "many.json");
    EXPECT_EQ(late->statusLabel()->text(), running);
    const size_t choosers = services.openFilters.size();
    tab->importTasks();
    EXPECT_EQ(services.openFilters.size(), choosers);
    EXPECT_EQ(tab->statusLabel()->text(), running);
  }  // Settings closed mid-import
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store.importRunning(); }, 15000));
  EXPECT_EQ(store.tasks().size(), 40u);
  ASSERT_TRUE(store.lastImport() && store.lastImport()->outcome);
  EXPECT_EQ(store.lastImport()->outcome->added, 40);
  EXPECT_EQ(store.lastImport()->outcome->failed, 0u);

  AdvancedSettingsTab again(&store, services, setting_, persistence_);
  EXPECT_TRUE(again.taskImportButton()->isEnabled());
  EXPECT_EQ(throughTab(again, services, &AdvancedSettingsTab::importTasks, folder_ / "many.json"),
            "Imported 0 tasks (40 already present).");
  EXPECT_EQ(store.tasks().size(), 40u);
}

TEST_F(Advanced, TraySwitchDefaultsOnAndHidesTheIcon) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder_.string()));
  appSettings()->remove(kMenuBarExtraKey);
  MenuBarExtraSetting setting;
  TaskStore store(persistence_);
  TrayIcon tray(store, setting, {}, true);
  RecordingUiServices services;
  AdvancedSettingsTab tab(nullptr, services, setting, persistence_);
  EXPECT_TRUE(tab.trayToggle()->isChecked());
  EXPECT_TRUE(tray.shown());
  tab.trayToggle()->click();
  EXPECT_FALSE(tray.shown());
  EXPECT_FALSE(appSettings()->value(kMenuBarExtraKey, true).toBool());
  tab.revealWorkspacesButton()->click();
  EXPECT_EQ(services.revealed, std::vector{persistence_.workspacesDirectory()});

  // A desktop without a tray: the switch is off and greyed and says why; the choice is kept.
  tab.trayToggle()->click();
  EXPECT_TRUE(setting.enabled());
  EXPECT_TRUE(tab.noTrayNote()->isHidden());
  tab.setTrayAvailable(false);
  EXPECT_FALSE(tab.trayToggle()->isChecked());
  EXPECT_FALSE(tab.trayToggle()->isEnabled());
  EXPECT_FALSE(tab.noTrayNote()->isHidden());
  EXPECT_TRUE(setting.enabled());
}

// The tray's help names Alt+Space only where the key works; where it could not be taken it says
// so in the very sentence the Shortcuts tab keeps.
TEST_F(Advanced, TrayHelpNamesTheQuickTaskKeyOnlyWhereItWorks) {
  MenuBarExtraSetting setting;
  RecordingUiServices services;
  AdvancedSettingsTab tab(nullptr, services, setting, persistence_);
  ShortcutsSettingsTab shortcuts;
  const QString key = QKeySequence("Alt+Space").toString(QKeySequence::NativeText);
  for (const std::optional<std::string>& refusal :
       {std::optional<std::string>(), std::optional<std::string>("another program already holds Alt+Space")}) {
    SCOPED_TRACE(refusal.value_or("the key works"));
    tab.setQuickKeyRefusal(refusal);
    shortcuts.setQuickKeyRefusal(refusal);
    const QString help = tab.trayHelp()->text();
    if (refusal) {
      EXPECT_FALSE(help.contains("Quick Task (" + key + ")"));
      EXPECT_TRUE(help.endsWith(shortcuts.quickKeyNote()->text())) << help.toStdString();
    } else {
      EXPECT_TRUE(help.contains("Quick Task (" + key + ")"));
    }
  }
}

// A dialog belongs to the window the user works in, so closing it brings that window back to the
// front: the settings window's export chooser must not hand the focus to the main window the
// services were made for.
TEST_F(Advanced, DialogsBelongToTheActiveWindow) {
  QWidget main;
  QWidget settings;
  main.show();
  settings.show();
  DesktopUiServices services(&main);
  const std::pair<const char*, std::function<void()>> opens[] = {
      {"save", [&] { services.chooseSaveFile({"audit.jsonl", "JSON Lines (*.jsonl)", "jsonl"}, [](auto) {}); }},
      {"open", [&] { services.chooseOpenFile("JSON (*.json)", [](auto) {}); }},
      {"open several", [&] { services.chooseOpenFiles([](auto) {}); }},
      {"alert", [&] { services.alert("Title", "Message"); }},
      {"notice", [&] { services.notify("Title", "Message"); }},
      {"choice", [&] { services.choose({"Title", "Text", {"Go", "Cancel"}}, [](auto) {}); }},
      {"prompt", [&] { services.promptText({"Title", "text", "OK", "Cancel"}, [](auto) {}); }},
  };
  for (const auto& [name, open] : opens) {
    SCOPED_TRACE(name);
    QApplication::setActiveWindow(&settings);
    ASSERT_EQ(QApplication::activeWindow(), &settings);
    open();
    QDialog* dialog = settings.findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(main.findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    delete dialog;
  }
}

}  // namespace
}  // namespace velta::testing
