// The Advanced tab's exports and import, by exact bytes and status text, through the tab with a
// recording chooser and the worker, and the tray switch.
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>

#include "platform/atomic_file.h"
#include "safety/policy/audit_log.h"
#include "settings_fixture.h"
#include "support/transfer_gate.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "ui/shell/app_settings.h"
#include "ui/shell/tray.h"
#include "views/settings/shortcuts_settings_tab.h"
#include "views/settings/advanced_settings_tab.h"
#include "views/settings/settings_data_files.h"

namespace velta::testing {
namespace settings_advanced_test {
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

  std::filesystem::path texts() const { return textsFolder(persistence_); }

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
      {"no workspaces", {std::nullopt}, "old", "Export failed \u2014 no audit entries were found in the tasks' workspaces."},
      {"one entry", {one}, one + "\n", "Exported 1 audit entry from 1 task."},
      {"blank-only file", {std::string("\n\n\n")}, "old", "Export failed \u2014 no audit entries were found in the tasks' workspaces."},
      {"inner blanks dropped, last line closed", {"x\n\n\ny\n\n" + one}, "x\ny\n" + one + "\n",
       "Exported 3 audit entries from 1 task."},
      {"empty file skipped", {std::string(), one}, one + "\n", "Exported 1 audit entry from 1 task."},
      {"not UTF-8 left out and named", {std::string("ok\n\xC3\x28\n"), one}, one + "\n",
       "Exported 1 audit entry from 1 task. Not in it: WORKSPACE/.velta/audit.jsonl: not UTF-8 text."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<std::string>> sources;
    for (const auto& log : c.logs) sources.push_back(log ? std::optional(workspace("w" + std::to_string(n++), log)) : std::nullopt);
    const auto out = folder_ / "audit.jsonl";
    writeFile(out, "old");
    const settings::FileOutcome outcome = exportAuditLogs(sources, out);
    EXPECT_EQ(outcome.failed, c.message != "Exported 1 audit entry from 1 task." && !c.message.starts_with("Exported 3"));
    std::string message = c.message;
    if (const size_t at = message.find("WORKSPACE"); at != std::string::npos) message.replace(at, 9, *sources[0]);
    EXPECT_EQ(outcome.message, message);
    EXPECT_EQ(readFile(out), c.bytes);
    if (c.bytes != "old") {
      EXPECT_EQ(modeOf(out), 0600u);
    }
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
  EXPECT_TRUE(outcome.message.starts_with("Exported 1 audit entry from 1 task. Not in it: " + fifo)) << outcome.message;
  EXPECT_NE(outcome.message.find(zero + "/.velta/audit.jsonl"), std::string::npos) << outcome.message;
  EXPECT_EQ(outcome.message.find(missing), std::string::npos) << "a workspace gone has no log to miss";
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
    EXPECT_TRUE(exportAuditLogs(sources, out).message.starts_with("Exported 1 audit entry from 1 task. Not in it: "));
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
  const std::optional<std::string> one = workspace("one", std::string("{}\n"));
  for (const settings::FileOutcome& outcome :
       {exportAuditLogs({one}, folder_), exportAuditLogs({one}, blocked), settings::exportTasks({}, texts(), folder_)}) {
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.message.starts_with("Export failed \u2014 ")) << outcome.message;
    EXPECT_TRUE(outcome.message.ends_with(".")) << outcome.message;
  }
  EXPECT_EQ(readFile(existing), "old\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder_));
}

// An export writes every task it can: one that cannot go in is named with why, the others are
// in the file; when none can, or the disk fills, it fails naming the file and the reason, and the
// file already there stays as it was, with nothing left beside it.
TEST_F(Advanced, AnExportWritesEveryTaskItCanAndNamesTheOthers) {
  constexpr size_t kLimit = 4096;
  AgentTask big = task("big");
  TaskMessage prompt;
  prompt.text = std::string(5000, 'x');
  big.messages.push_back(prompt);
  const AgentTask first = task("first");
  const AgentTask last = task("last");
  const std::string bigSize = std::to_string(settings::exportTasks({big}, texts(), folder_ / "probe.json", 1 << 20).failed ? 0 : std::filesystem::file_size(folder_ / "probe.json") - 4);
  const auto file = folder_ / "tasks.json";
  struct Case {
    const char* name;
    std::vector<AgentTask> tasks;
    bool fullDisk;
    std::string message;
    size_t inFile;  // tasks the file holds afterwards (it holds "old" when the export failed)
  } const cases[] = {
      {"all fit", {first, last}, false, "Exported 2 tasks.", 2},
      {"one too large", {first, big, last}, false,
       "Exported 2 of 3 tasks. 1 task is not in it: \u201cbig\u201d (it would take " + bigSize +
           " bytes, more than the 4096 bytes one task of an export may take).",
       2},
      {"none fits", {big}, false,
       "Export failed \u2014 no task could be written: \u201cbig\u201d (it would take " + bigSize +
           " bytes, more than the 4096 bytes one task of an export may take).",
       0},
      {"a full disk", {first, last}, true, "Export failed \u2014 cannot write " + file.string() + ": " + std::strerror(ENOSPC) + ".", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, "old");
    std::optional<FullDiskUnder> full;
    if (c.fullDisk) full.emplace(folder_);
    const settings::FileOutcome outcome = settings::exportTasks(c.tasks, texts(), file, kLimit);
    full.reset();
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.failed, c.message != "Exported 2 tasks.");
    if (c.inFile == 0) {
      EXPECT_EQ(readFile(file), "old");
    } else {
      const settings::ImportRead read = readTaskExport(file, kLimit);
      ASSERT_TRUE(read.tasks) << read.failure.message;
      EXPECT_EQ(read.tasks->size(), c.inFile);
      EXPECT_EQ(modeOf(file), 0600u);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tasks.json")) << entry.path();
  }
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
    std::string message;
  } cases[] = {
      {write("object.json", "{}"), "Import failed \u2014 not a Velta Agent task export."},
      {write("field.json", Json::array({missingField}).dump()), "Import failed \u2014 not a Velta Agent task export."},
      {write("utf8.json", "[\"\xC3\x28\"]"), "Import failed \u2014 not a Velta Agent task export."},
      {folder_, "Import failed \u2014 " + folder_.string() + ": not a regular file."},
      {folder_ / "absent.json", "Import failed \u2014 " + (folder_ / "absent.json").string() + ": No such file or directory."},
  };
  for (const auto& c : cases) {
    const settings::ImportRead read = readTaskExport(c.file);
    EXPECT_FALSE(read.tasks);
    EXPECT_EQ(read.failure.message, c.message) << c.file;
  }
  // The limit is one task's: a record past it is passed over and said, whatever the file's size,
  // and the others still come in.
  const std::string big = Json::array({record, task(std::string(5000, 'x')).toJSON(), record}).dump();
  const settings::ImportRead limited = readTaskExport(write("big.json", big), 4096);
  ASSERT_TRUE(limited.tasks);
  EXPECT_EQ(limited.tasks->size(), 2u);
  EXPECT_EQ(limited.note, "1 task in the file is larger than 4096 bytes, the most one task may take, and was not read.");
  EXPECT_TRUE(readTaskExport(folder_ / "big.json", 8192).note.empty());
}

// A damaged record is an outcome of its own: one with a byte that is no UTF-8 comes in with that
// byte replaced and is named; one nesting deeper than any task is passed over unparsed, however
// deep; the records around them come in whole.
TEST_F(Advanced, ADamagedRecordLosesNothingElse) {
  const std::string first = task("first").toJSON().dump();
  std::string damaged = task("bad X byte").toJSON().dump();
  damaged.replace(damaged.find("bad X"), 5, "bad \xFF");
  const std::string deep = "{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string last = task("last").toJSON().dump();
  writeFile(folder_ / "damaged.json", "[" + first + "," + damaged + "," + deep + "," + last + "]");
  const settings::ImportRead read = readTaskExport(folder_ / "damaged.json");
  ASSERT_TRUE(read.tasks) << read.failure.message;
  ASSERT_EQ(read.tasks->size(), 3u);
  EXPECT_EQ(read.tasks->at(0).title, "first");
  EXPECT_EQ(read.tasks->at(1).title, "bad \uFFFD byte");
  EXPECT_EQ(read.tasks->at(2).title, "last");
  EXPECT_NE(read.note.find("1 task in the file holds bytes that are not UTF-8 text (\u201cbad \uFFFD byte\u201d)"),
            std::string::npos)
      << read.note;
  EXPECT_NE(read.note.find("1 record of the file nests deeper than 64 levels"), std::string::npos) << read.note;
}

// The import's two readings read the file it opened: a backup saved over it between them changes
// nothing, and one changed in place fails the later reading, saying so, never "Imported 0".
TEST_F(Advanced, TheImportReadsTheFileItOpened) {
  const std::filesystem::path file = folder_ / "opened.json";
  const AgentTask opened = task("opened");
  writeFile(file, Json::array({opened.toJSON()}).dump());
  auto titles = [](const ImportReader& read, ImportReadEnd* end) {
    std::vector<std::string> seen;
    *end = read([&](AgentTask t) { seen.push_back(t.title); });
    return seen;
  };
  ImportReadEnd end;
  const ImportReader replaced = settings::taskExportReader(file);
  EXPECT_EQ(titles(replaced, &end), std::vector<std::string>{"opened"});
  writeFileAtomically(file, Json::array({task("other").toJSON()}).dump());
  EXPECT_EQ(titles(replaced, &end), std::vector<std::string>{"opened"});
  EXPECT_EQ(end.failure, "");

  const ImportReader changed = settings::taskExportReader(file);
  EXPECT_EQ(titles(changed, &end), std::vector<std::string>{"other"});
  {
    std::ofstream more(file, std::ios::app);
    more << "\n";
  }
  EXPECT_TRUE(titles(changed, &end).empty());
  EXPECT_NE(end.failure.find("changed while it was being imported"), std::string::npos) << end.failure;
}

// A file cut anywhere (a full disk, a copy that stopped) brings in every whole task before the
// cut and says where it was cut; judged against where each record of the whole file ends.
TEST_F(Advanced, ACutExportBringsInEveryWholeTaskBeforeTheCut) {
  std::vector<AgentTask> tasks;
  for (int i = 0; i < 4; ++i) {
    AgentTask made = task("t" + std::to_string(i));
    TaskMessage prompt;
    prompt.text = std::string(size_t(40 * i), '}') + "\"]{";
    made.messages.push_back(prompt);
    tasks.push_back(made);
  }
  ASSERT_FALSE(settings::exportTasks(tasks, texts(), folder_ / "whole.json").failed);
  const std::string whole = readFile(folder_ / "whole.json");
  // Where each record ends in the whole file: records are indented by two, and no string holds a
  // raw line feed, so each ends at the next line that is a brace at that depth.
  std::vector<size_t> ends;
  for (size_t at = whole.find("\n  }"); at != std::string::npos; at = whole.find("\n  }", at + 1)) ends.push_back(at + 4);
  ASSERT_EQ(ends.size(), tasks.size());
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    SCOPED_TRACE(cut);
    writeFile(folder_ / "cut.json", whole.substr(0, cut));
    size_t wholeBefore = 0;
    while (wholeBefore < ends.size() && ends[wholeBefore] <= cut) ++wholeBefore;
    const settings::ImportRead read = readTaskExport(folder_ / "cut.json");
    if (wholeBefore == 0) {
      EXPECT_FALSE(read.tasks);
      EXPECT_NE(read.failure.message, "") << "said as a failure";
      if (cut > 0) {
        EXPECT_NE(read.failure.message.find("cut short at byte " + std::to_string(cut)), std::string::npos)
            << read.failure.message;
      }
      continue;
    }
    ASSERT_TRUE(read.tasks) << read.failure.message;
    ASSERT_EQ(read.tasks->size(), wholeBefore);
    for (size_t i = 0; i < wholeBefore; ++i) EXPECT_EQ(read.tasks->at(i).toJSON(), tasks[i].toJSON());
    EXPECT_NE(read.note.find("cut short at byte " + std::to_string(cut)), std::string::npos) << read.note;
  }
  const settings::ImportRead all = readTaskExport(folder_ / "whole.json");
  ASSERT_TRUE(all.tasks);
  EXPECT_EQ(all.tasks->size(), tasks.size());
  EXPECT_EQ(all.note, "");
}

// A task export is read record by record as it streams in; whatever its layout (the program's
// own, older or compact files, a byte-order mark, records across the reader's chunks, texts full
// of brackets, quotes and backslashes), it gives what a whole-file parse gives, and anything that
// is not an array of task records is refused.
TEST_F(Advanced, ImportReadsAnyLayoutOfAnArrayOfTasks) {
  std::vector<AgentTask> tasks;
  const std::string awkward = "{[\"]}\\\"\\\\}\n\t,";
  for (const size_t length : {size_t(0), size_t(7), size_t(3) << 19}) {
    AgentTask made = task("t" + std::to_string(length));
    TaskMessage prompt;
    for (size_t i = 0; prompt.text.size() < length; ++i) prompt.text += awkward[i % awkward.size()];
    made.messages.push_back(prompt);
    tasks.push_back(made);
  }
  Json array = Json::array();
  for (const AgentTask& t : tasks) array.push_back(t.toJSON());
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"the program's own", encodeJSONFile(array)},
      {"compact", array.dump()},
      {"indented by four", array.dump(4)},
      {"byte-order mark", "\xEF\xBB\xBF" + array.dump()},
      {"spaces everywhere", " \r\n\t" + array.dump(1, '\t') + " \n\n"},
      {"empty", "[]"},
      {"empty with spaces", " [ \n ] \n"},
  };
  for (const auto& [name, text] : layouts) {
    SCOPED_TRACE(name);
    writeFile(folder_ / "layout.json", text);
    const settings::ImportRead read = readTaskExport(folder_ / "layout.json");
    ASSERT_TRUE(read.tasks) << read.failure.message;
    const Json whole = Json::parse(text.starts_with("\xEF") ? text.substr(3) : text);
    ASSERT_EQ(read.tasks->size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(read.tasks->at(i).toJSON(), AgentTask::fromJSON(whole[i]).toJSON());
  }
  // Anything else: no export at all, or the tasks read before the file stops being a list.
  const std::string one = tasks[1].toJSON().dump();
  const struct {
    std::string text;
    size_t tasks;          // read before the reading stopped; 0: a failure
    std::string saying;    // found in the failure or the note
  } others[] = {
      {"", 0, "not a Velta Agent task export"},
      {"[", 0, "cut short at byte 1, before its first task"},
      {"[" + one, 1, "cut short at byte " + std::to_string(one.size() + 1) + ", after its last whole task"},
      {"[" + one + ",", 1, "cut short at byte " + std::to_string(one.size() + 2)},
      {"[" + one + ",]", 1, "no list of tasks past byte " + std::to_string(one.size() + 2)},
      {"[," + one + "]", 0, "not a Velta Agent task export"},
      {"[" + one + "]]", 1, "no list of tasks past byte " + std::to_string(one.size() + 2)},
      {"[" + one + "] x", 1, "no list of tasks past byte " + std::to_string(one.size() + 3)},
      {"[" + one + " " + one + "]", 1, "no list of tasks past byte " + std::to_string(one.size() + 2)},
      {"[1]", 0, "not a Velta Agent task export"},
      {"[[]]", 0, "not a Velta Agent task export"},
      {"{\"a\":" + one + "}", 0, "not a Velta Agent task export"},
      {"[" + one.substr(0, one.size() - 1) + "]", 0, "cut short"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.text.substr(0, 80));
    writeFile(folder_ / "bad.json", c.text);
    const settings::ImportRead read = readTaskExport(folder_ / "bad.json");
    EXPECT_EQ(read.tasks.has_value(), c.tasks > 0);
    if (read.tasks) {
      EXPECT_EQ(read.tasks->size(), c.tasks);
    }
    const std::string said = read.tasks ? read.note : read.failure.message;
    EXPECT_NE(said.find(c.saying), std::string::npos) << said;
  }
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
                                   "skipped. 1 task's workspace folder (" + *fresh.workspacePath +
                                   ") lies outside Workspaces: it was imported without one, the folder left as it is, "
                                   "and its next run makes its own. 1 task could not be saved: " +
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


// A run of `steps` steps: a step's text and a tool's output of `bytes` each, all distinct.
TaskMessage runOf(const std::string& tag, int steps, size_t bytes) {
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.text = "done " + tag;
  run.outcome = AgentRunOutcome::completed(run.text);
  std::vector<AgentStep> all;
  for (int i = 1; i <= steps; ++i) {
    const std::string label = tag + "." + std::to_string(i) + " ";
    AgentStep step;
    step.index = i;
    step.status = AgentStepStatus::completed;
    step.text = label + std::string(bytes, 's');
    AgentToolInvocation call;
    call.call = ToolCall{"call-" + label, "run_command", R"({"command":"ls"})", std::nullopt};
    call.result = ToolResult{call.call.id, label + std::string(bytes, 'o'), false};
    step.toolInvocations.push_back(call);
    all.push_back(std::move(step));
  }
  run.steps = std::move(all);
  return run;
}

// What the program exports, it imports: tasks whose saves moved their long texts and whole runs'
// steps out of their files are exported whole, past every cap (the record cap of a task file,
// the limit of one task in an export), and imported, after their workspaces are gone, into
// another data folder, where each comes back under the cap with every message, then again after
// a restart. A text whose file is gone by the time of the export is said; a task that whole would
// pass the limit goes with its notes and is said; every export imports under its own limit.
TEST_F(Advanced, ExportedTasksImportWholeAfterTheirWorkspacesAreGone) {
  constexpr size_t kCap = 1 << 20;    // a task file's
  constexpr size_t kLimit = 4 << 20;  // one task of an export
  TaskStore store(persistence_, {.recordCap = kCap});
  std::vector<AgentTask> held;
  AgentTask longTexts = task("long texts", workspace("long", std::nullopt));
  for (int n = 0; n < 8; ++n) longTexts.messages.push_back(runOf("long " + std::to_string(n), 1, 200'000));
  AgentTask shortSteps = task("short steps", workspace("short", std::nullopt));
  for (int n = 0; n < 60; ++n) shortSteps.messages.push_back(runOf("short " + std::to_string(n), 50, 20));
  AgentTask small = task("small");
  small.messages.push_back(runOf("small", 2, 10));
  held = {longTexts, shortSteps, small};
  for (const AgentTask& t : held) ASSERT_EQ(encodeJSONFile(t.toJSON()).size() > kCap, t.title != "small") << t.title;
  store.setTasks(held);
  for (const AgentTask& t : held) store.update(t, false);
  store.waitForWrites();
  ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
  ASSERT_NE(store.task(longTexts.id)->toJSON(), longTexts.toJSON());  // moved out
  ASSERT_NE(store.task(shortSteps.id)->toJSON(), shortSteps.toJSON());

  const auto messagesOf = [](const std::vector<AgentTask>& tasks, const Uuid& id) {
    for (const AgentTask& t : tasks)
      if (t.id == id) return Json(t.toJSON()["messages"]);
    return Json();
  };
  const auto exportedFrom = [&](const TaskStore& from, const std::filesystem::path& file) {
    const settings::FileOutcome outcome = settings::exportTasks(from.tasks(), from.textsFolder(), file, kLimit);
    EXPECT_EQ(outcome.message, "Exported 3 tasks.");
    EXPECT_GT(std::filesystem::file_size(file), kLimit);
    const settings::ImportRead read = readTaskExport(file, kLimit);
    EXPECT_TRUE(read.tasks) << read.failure.message;
    for (const AgentTask& t : held) EXPECT_EQ(messagesOf(read.tasks.value_or(std::vector<AgentTask>{}), t.id), messagesOf(held, t.id)) << t.title;
    return read.tasks.value_or(std::vector<AgentTask>{});
  };
  const auto exportFile = folder_ / "tasks.json";
  std::vector<AgentTask> incoming = exportedFrom(store, exportFile);

  // Another machine, or "Delete Task & Workspace": the workspaces are gone.
  std::filesystem::remove_all(persistence_.workspacesDirectory());
  PersistenceService other(makeTempFolder("advanced-other") / "VeltaAgent");
  {
    TaskStore there(other, {.recordCap = kCap});
    EXPECT_EQ(there.importTasks(incoming), 3);
    for (const AgentTask& t : held) {
      const auto file = there.tasksFolder() / taskFileName(t.id);
      ASSERT_TRUE(std::filesystem::exists(file)) << t.title;
      EXPECT_LE(std::filesystem::file_size(file), kCap) << t.title;
    }
    exportedFrom(there, folder_ / "again.json");
  }
  TaskStore restarted(other, {.recordCap = kCap});
  ASSERT_EQ(restarted.tasks().size(), 3u);
  exportedFrom(restarted, folder_ / "restarted.json");

  // A task that whole would pass the limit goes with its notes, and that is said; every export
  // imports under its own limit.
  for (const size_t limit : {kLimit, size_t(2) << 20, kCap}) {
    const settings::FileOutcome outcome = settings::exportTasks(restarted.tasks(), restarted.textsFolder(), folder_ / "limited.json", limit);
    EXPECT_EQ(outcome.failed, limit < kLimit) << limit << ": " << outcome.message;
    const settings::ImportRead read = readTaskExport(folder_ / "limited.json", limit);
    ASSERT_TRUE(read.tasks) << limit << ": " << read.failure.message;
    EXPECT_EQ(read.tasks->size(), 3u);
  }
  // An import makes no workspace for the texts it moves: they are the task's own.
  EXPECT_FALSE(std::filesystem::exists(other.workspacesDirectory()) && !std::filesystem::is_empty(other.workspacesDirectory()));
  for (const AgentTask& t : restarted.tasks()) EXPECT_FALSE(t.workspaceMade.value_or(false)) << t.title;
  // A text whose file is gone is in the export only as its note, and that is said.
  const auto gone = restarted.textsFolder() / longTexts.id.toString();
  ASSERT_TRUE(std::filesystem::is_directory(gone));
  std::filesystem::remove_all(gone);
  const settings::FileOutcome outcome = settings::exportTasks(restarted.tasks(), restarted.textsFolder(), folder_ / "short.json", kLimit);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.message.starts_with("Exported 3 tasks. ")) << outcome.message;
  EXPECT_NE(outcome.message.find(" texts of 1 task moved out of its task file are in it only as "
                                 "notes (\u201clong texts\u201d: " + gone.string()),
            std::string::npos)
      << outcome.message;
  EXPECT_TRUE(readTaskExport(folder_ / "short.json", kLimit).tasks);
}

// The notes the export leaves, counted in the file it wrote: every string standing for a moved
// text, and every run whose steps stand as one note.
struct NotesInFile {
  size_t tasks = 0;
  size_t texts = 0;
  size_t runs = 0;
  size_t tasksWithNotes = 0;
};

void countNotes(const Json& value, size_t& texts, size_t& runs) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find("\n\n\u2026 [moved: ") != std::string::npos) ++texts;
    else if (text.starts_with("\u2026 [moved: ") && text.find(" \u2014 the steps are in ") != std::string::npos) ++runs;
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) countNotes(item, texts, runs);
  } else if (value.is_array()) {
    for (const auto& item : value) countNotes(item, texts, runs);
  }
}

NotesInFile notesInFile(const std::filesystem::path& file) {
  NotesInFile seen;
  const Json array = Json::parse(readFile(file));
  for (const Json& record : array) {
    size_t texts = 0;
    size_t runs = 0;
    countNotes(record, texts, runs);
    ++seen.tasks;
    seen.texts += texts;
    seen.runs += runs;
    if (texts + runs > 0) ++seen.tasksWithNotes;
  }
  return seen;
}

// The first number before `after` in `text` (as "12 texts"), 0 when the words are absent.
size_t numberBefore(const std::string& text, const std::string& pattern) {
  std::smatch match;
  const std::regex re("(\\d+)" + pattern);
  return std::regex_search(text, match, re) ? size_t(std::stoul(match[1])) : 0;
}

// The export's summary counts what its file really holds: the tasks in it, and the texts and
// runs' steps that are there only as notes, of how many tasks, whether their files are gone or
// a task whole would pass the limit. Tasks whose saves moved texts one to a file, many short
// texts together, and whole runs' steps, under every way of losing them.
TEST_F(Advanced, ExportCountsAreWhatTheFileHolds) {
  constexpr size_t kCap = 32 << 10;
  constexpr size_t kLimit = 48 << 10;  // the stored tasks fit; most of them whole do not
  struct Case {
    const char* name;
    size_t limit;
    std::function<void(const std::vector<AgentTask>&)> lose;  // what happens to the workspaces
  };
  std::filesystem::path textsRoot;  // the case's store's TaskTexts
  const auto outputsOf = [&](const AgentTask& t) { return textsRoot / t.id.toString(); };
  const auto removeFiles = [&](const AgentTask& t, const std::string& extension) {
    if (!std::filesystem::is_directory(outputsOf(t))) return;
    for (const auto& entry : std::filesystem::directory_iterator(outputsOf(t)))
      if (entry.path().extension() == extension) std::filesystem::remove(entry.path());
  };
  const Case cases[] = {
      {"everything read back", 1 << 30, [](const auto&) {}},
      {"a task's texts gone", 1 << 30, [&](const auto& tasks) { std::filesystem::remove_all(outputsOf(tasks[1])); }},
      {"files of many texts gone", 1 << 30, [&](const auto& tasks) { for (const auto& t : tasks) removeFiles(t, ".json"); }},
      {"single texts gone", 1 << 30, [&](const auto& tasks) { for (const auto& t : tasks) removeFiles(t, ".txt"); }},
      {"whole past the limit", kLimit, [](const auto&) {}},
      {"past the limit and gone", kLimit, [&](const auto& tasks) { std::filesystem::remove_all(outputsOf(tasks[0])); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersistenceService root(makeTempFolder("counts") / "VeltaAgent");
    TaskStore store(root, {.recordCap = kCap});
    textsRoot = store.textsFolder();
    auto made = [&](const std::string& title) {
      const auto dir = root.workspacesDirectory() / title;
      std::filesystem::create_directories(dir / ".velta");
      return task(title, dir.string());
    };
    AgentTask longTexts = made("long");
    for (int n = 0; n < 4; ++n) longTexts.messages.push_back(runOf("long" + std::to_string(n), 1, 16'000));
    AgentTask manyTexts = made("many");
    manyTexts.messages.push_back(runOf("many", 150, 100));
    AgentTask manyRuns = made("runs");
    for (int n = 0; n < 30; ++n) manyRuns.messages.push_back(runOf("runs" + std::to_string(n), 8, 40));
    AgentTask small = task("small");
    small.messages.push_back(runOf("small", 2, 10));
    const std::vector<AgentTask> held = {longTexts, manyTexts, manyRuns, small};
    store.setTasks(held);
    for (const AgentTask& t : held) store.update(t, false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
    const std::vector<AgentTask> listed = store.tasks();
    c.lose(held);

    const auto file = folder_ / "counts.json";
    const settings::FileOutcome outcome = settings::exportTasks(listed, textsRoot, file, c.limit);
    const NotesInFile seen = notesInFile(file);
    const std::string& said = outcome.message;
    EXPECT_EQ(numberBefore(said, " (of \\d+ )?tasks?\\b"), seen.tasks) << said;
    EXPECT_EQ(seen.tasks, held.size());
    EXPECT_EQ(numberBefore(said, " texts? "), seen.texts) << said;
    EXPECT_EQ(numberBefore(said, " run(?:'s|s') steps"), seen.runs) << said;
    EXPECT_EQ(numberBefore(said, " tasks? moved out of"), seen.tasksWithNotes) << said;
    EXPECT_EQ(outcome.failed, seen.tasksWithNotes > 0) << said;
    EXPECT_EQ(said.find("only as") != std::string::npos, seen.tasksWithNotes > 0) << said;
  }
}

// The import's summary counts what it did: the tasks it brought in are those the list and the
// Tasks folder gained, "already present" the records whose task was here, the repeats and the
// tasks that could not be saved what is left of the file's records, and the records read before
// a cut those that were whole. Judged by the store and the folder, over files of every mix.
TEST_F(Advanced, ImportCountsAreWhatCameIn) {
  const auto count = [](const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? size_t(std::stoul(match[1])) : size_t(0);
  };
  struct Case {
    const char* name;
    int present;   // records of tasks already listed
    int fresh;     // records of new tasks
    int repeats;   // records repeating a new task's id
    int inTheWay;  // new tasks whose file name a file the store could not load holds
    bool notATask; // one record that is no task
    bool cut;      // the file cut inside its last record
  };
  const Case cases[] = {
      {"all new", 0, 5, 0, 0, false, false},
      {"some present", 3, 4, 0, 0, false, false},
      {"repeats", 1, 3, 2, 0, false, false},
      {"files in the way", 0, 4, 0, 2, false, false},
      {"a record that is no task", 2, 2, 1, 0, true, false},
      {"cut short", 2, 4, 1, 1, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersistenceService root(makeTempFolder("import-counts") / "VeltaAgent");
    TaskStore store(root);
    std::vector<AgentTask> listed;
    for (int i = 0; i < c.present; ++i) listed.push_back(task("here" + std::to_string(i)));
    store.setTasks(listed);
    for (const AgentTask& t : listed) store.update(t, false);
    store.waitForWrites();
    Json file = Json::array();
    for (const AgentTask& t : listed) file.push_back(t.toJSON());
    std::vector<AgentTask> fresh;
    for (int i = 0; i < c.fresh; ++i) fresh.push_back(task("new" + std::to_string(i)));
    for (const AgentTask& t : fresh) file.push_back(t.toJSON());
    for (int i = 0; i < c.repeats; ++i) file.push_back(fresh[size_t(i)].toJSON());
    for (int i = 0; i < c.inTheWay; ++i) writeFile(store.tasksFolder() / taskFileName(fresh[size_t(i)].id), "not json");
    if (c.notATask) file.push_back(Json::object({{"title", "no task"}}));
    std::string text = encodeJSONFile(file);
    size_t records = file.size();
    if (c.cut) {
      text.resize(text.rfind("\"title\""));
      --records;
    }
    const auto path = folder_ / ("counts" + std::to_string(n++) + ".json");
    writeFile(path, text);
    const size_t filesBefore = size_t(std::distance(std::filesystem::directory_iterator(store.tasksFolder()), {}));
    const size_t listBefore = store.tasks().size();

    RecordingUiServices services;
    AdvancedSettingsTab tab(&store, services, setting_, persistence_);
    const std::string said = throughTab(tab, services, &AdvancedSettingsTab::importTasks, path).toStdString();
    // What came in: the list and the folder gained the same tasks, each file whole.
    const size_t added = store.tasks().size() - listBefore;
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(store.tasksFolder()), {})) - filesBefore, added);
    for (const AgentTask& t : store.tasks()) EXPECT_TRUE(decodeTaskFile(readFile(store.taskFilePath(t.id)))) << t.title;
    size_t freshIn = 0;
    for (const AgentTask& t : fresh) freshIn += store.task(t.id).has_value();
    EXPECT_EQ(freshIn, added);
    // What the summary says of it.
    EXPECT_EQ(count(said, "^Imported (\\d+) tasks?"), added) << said;
    EXPECT_EQ(count(said, "\\((\\d+) already present\\)"), size_t(c.present)) << said;
    EXPECT_EQ(count(said, "(\\d+) records? repeats?"), size_t(c.repeats) - (c.cut ? 1 : 0)) << said;
    EXPECT_EQ(count(said, "(\\d+) tasks? could not be saved"), size_t(c.inTheWay)) << said;
    EXPECT_EQ(count(said, "(\\d+) records? of the file (?:is|are) not a task"), size_t(c.notATask)) << said;
    if (c.cut) {
      EXPECT_EQ(count(said, "the (\\d+) whole tasks? before the cut"), records) << said;
    }
    EXPECT_EQ(added + size_t(c.present) + count(said, "(\\d+) records? repeats?") + size_t(c.inTheWay) + size_t(c.notATask),
              records);
  }
}

// An export that is stopped, wherever it is stopped, writes nothing: the file there before stays
// as it was (or none is made), and nothing is left beside it; one not stopped hears every task.
TEST_F(Advanced, AStoppedExportLeavesNoFileBehind) {
  std::vector<AgentTask> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(task("t" + std::to_string(i)));
  for (const bool existing : {true, false}) {
    for (size_t stopAt = 1; stopAt <= tasks.size() + 1; ++stopAt) {
      SCOPED_TRACE(std::string(existing ? "over a file, " : "no file, ") + "stopped at " + std::to_string(stopAt));
      const auto file = folder_ / "stopped.json";
      std::filesystem::remove(file);
      if (existing) writeFile(file, "old");
      std::stop_source stop;
      std::vector<std::pair<size_t, size_t>> heard;
      TransferWatch watch{stop.get_token(), [&](size_t done, size_t total) {
                            heard.emplace_back(done, total);
                            if (done == stopAt) stop.request_stop();
                          }};
      const settings::FileOutcome outcome = settings::exportTasks(tasks, texts(), file, settings::kTaskRecordLimit, &watch);
      const bool stopped = stopAt <= tasks.size();
      EXPECT_EQ(outcome.cancelled, stopped) << outcome.message;
      EXPECT_FALSE(outcome.failed);
      if (stopped) {
        EXPECT_EQ(outcome.message, existing ? "Export cancelled; " + file.string() + " is as it was."
                                            : std::string("Export cancelled; no file was written."));
        EXPECT_EQ(std::filesystem::exists(file), existing);
        if (existing) {
          EXPECT_EQ(readFile(file), "old");
        }
      } else {
        EXPECT_EQ(outcome.message, "Exported 4 tasks.");
        EXPECT_EQ(heard, (std::vector<std::pair<size_t, size_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
      }
      for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".stopped.json")) << entry.path();
    }
  }
}

// The tab shows the export or import under way, whatever began it, and its Cancel button stops
// it: an export held at its second task is shown so and, cancelled, says so; an import held at its
// third task keeps the two before it, whole, and says how many it left out.
TEST_F(Advanced, TheTabShowsProgressAndCancels) {
  TaskStore store(persistence_);
  RecordingUiServices services;
  AdvancedSettingsTab tab(&store, services, setting_, persistence_);
  tab.show();
  EXPECT_FALSE(tab.progressLabel()->isVisible());

  TransferGate exportGate;
  LetGoOnExit letExportGo{exportGate};
  ASSERT_TRUE(store.beginExport({task("a"), task("b"), task("c")}, [&](const std::vector<AgentTask>& tasks, const TransferWatch& watch) {
    watch.tell(1, tasks.size());
    watch.tell(2, tasks.size());
    exportGate.hold(watch.stop);
    return watch.stopped() ? ExportResult{"Export cancelled; no file was written.", false, true}
                           : ExportResult{"Exported 3 tasks.", false, false};
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.progressLabel()->text() == "Exporting task 2 of 3\u2026"; }, 10'000))
      << tab.progressLabel()->text().toStdString();
  EXPECT_TRUE(tab.progressLabel()->isVisible());
  EXPECT_EQ(tab.progressBar()->maximum(), 3);
  EXPECT_EQ(tab.progressBar()->value(), 2);
  EXPECT_FALSE(tab.taskExportButton()->isEnabled());
  EXPECT_FALSE(tab.taskImportButton()->isEnabled());
  QSignalSpy finished(&tab, &AdvancedSettingsTab::fileWorkFinished);
  QTest::mouseClick(tab.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(tab.progressLabel()->text(), "Cancelling the export\u2026");
  EXPECT_FALSE(tab.cancelButton()->isEnabled());
  ASSERT_TRUE(finished.wait(10'000));
  EXPECT_EQ(tab.statusLabel()->text(), "Export cancelled; no file was written.");
  EXPECT_FALSE(tab.progressLabel()->isVisible());
  EXPECT_TRUE(tab.taskExportButton()->isEnabled());

  std::vector<AgentTask> incoming;
  for (int i = 0; i < 5; ++i) incoming.push_back(task("in" + std::to_string(i)));
  TransferGate importGate;
  LetGoOnExit letImportGo{importGate};
  auto readings = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(store.beginImport([&, readings](const std::function<void(AgentTask)>& each) {
    const bool second = readings->fetch_add(1) == 1;
    for (size_t i = 0; i < incoming.size(); ++i) {
      if (second && i == 2) importGate.hold();
      each(incoming[i]);
    }
    return ImportReadEnd{};
  }));
  // The progress counts tasks written: the two read so far wait, unwritten, for their batch.
  ASSERT_TRUE(QTest::qWaitFor([&] { return importGate.reached() == 1; }, 10'000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.progressLabel()->text() == "Importing\u2026"; }, 10'000))
      << tab.progressLabel()->text().toStdString();
  QTest::mouseClick(tab.cancelButton(), Qt::LeftButton);
  importGate.letGo();
  ASSERT_TRUE(finished.wait(10'000));
  EXPECT_EQ(tab.statusLabel()->text(),
            "Imported 0 tasks (0 already present). The import was cancelled: 5 tasks of the file were not imported.");
  EXPECT_TRUE(store.tasks().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.tasksFolder()), {}), 0);
}

}  // namespace
}  // namespace settings_advanced_test
}  // namespace velta::testing
