// A task's moved texts and runs' steps live in the data folder, a folder per task, never in the
// workspace: whatever a failure does to a save (a full disk, a file-size limit, a folder that
// will not take files, a kill between a write and its rename or between the texts and the task
// file), the task reads back whole after a restart, as it was before the save or after it, or
// the reading names exactly the files that are missing, judged against the files really there.
// What the user's own commands do in the workspace (a `git clean -fdx`, `rm -rf .velta`) leaves
// every text readable; a task file written before texts moved there still reads; a note never
// makes the program read a file outside the task's own folders; deleting a task takes its folder;
// an import moves texts there, never into a workspace.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "platform/atomic_file.h"
#include "state/background_work.h"
#include "state/task_store.h"
#include "state/task_texts.h"
#include "state_fixtures.h"
#include "support/process_watch.h"
#include "workspace/workspace_manager.h"

namespace velta {
namespace task_texts_test {
namespace {

using testing::at;
using testing::freshRoot;
using testing::makeTask;
using testing::makeTempFolder;
using testing::readFile;
using testing::SmallDisk;
namespace fs = std::filesystem;

constexpr size_t kCap = 1 << 20;

// A run with a long answer and `steps` steps of values too short to move alone (each run's steps
// then move out together), some long enough to move (those go one to a file).
TaskMessage run(int n, int steps) {
  TaskMessage message;
  message.kind = TaskMessage::Kind::agentRun;
  message.text = "answer " + std::to_string(n) + ": " + std::string(n % 4 == 0 ? 120'000 : 200, 'a' + char(n % 26));
  message.outcome = AgentRunOutcome::completed(message.text);
  std::vector<AgentStep> all;
  static const size_t lengths[] = {8, 40, 120, 200};
  for (int i = 1; i <= steps; ++i) {
    const std::string tag = std::to_string(n) + "." + std::to_string(i) + " ";
    auto value = [&](char c, size_t k) { return tag + std::string(lengths[(size_t(n + i) + k) % 4], c); };
    AgentStep step;
    step.index = i;
    step.status = AgentStepStatus::completed;
    step.text = value('t', 0);
    step.thinking = value('h', 1);
    AgentToolInvocation call;
    call.call = ToolCall{"call-" + tag, "bash", Json{{"command", value('c', 2)}}.dump(), std::nullopt};
    call.result = ToolResult{call.call.id, value('o', 3), false};
    call.exitCode = 0;
    step.toolInvocations.push_back(call);
    all.push_back(std::move(step));
  }
  AgentStep answer;
  answer.index = steps + 1;
  answer.status = AgentStepStatus::completed;
  answer.text = message.text;
  all.push_back(answer);
  message.steps = std::move(all);
  return message;
}

void addRuns(AgentTask& task, int from, int to) {
  for (int n = from; n <= to; ++n) {
    TaskMessage prompt;
    prompt.text = "step " + std::to_string(n);
    task.messages.push_back(prompt);
    task.messages.push_back(run(n, 25));
  }
}

// The files the notes of a stored task name: its moved texts and its runs' steps files, and the
// notes inside those.
void collectNamed(const Json& value, std::set<fs::path>& out) {
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) collectNamed(item, out);
    return;
  }
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  for (const std::string where : {" — the full text is in ", " — the steps are in "}) {
    const size_t at = text.rfind(where);
    if (at == std::string::npos || !text.ends_with("]")) continue;
    std::string file = text.substr(at + where.size(), text.size() - 1 - at - where.size());
    if (const size_t under = file.rfind(", under “"); under != std::string::npos) file.resize(under);
    out.insert(file);
  }
}

bool isRegularFile(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(file, ec));
}

std::set<fs::path> namedFiles(const AgentTask& stored) {
  std::set<fs::path> named;
  collectNamed(stored.toJSON()["messages"], named);
  // The steps files hold notes of their own.
  for (const TaskMessage& message : stored.messages) {
    const std::optional<fs::path> steps = movedStepsFile(message);
    if (!steps || !isRegularFile(*steps)) continue;
    try {
      collectNamed(decodeJSONText(readFile(*steps)), named);
    } catch (const std::exception&) {
    }
  }
  return named;
}

std::set<fs::path> filesOf(const std::vector<std::string>& missing) {
  std::set<fs::path> files;
  for (const std::string& line : missing) files.insert(line.substr(0, line.find(": ")));
  return files;
}

// The oracle: the task as a new store reads it, with its moved texts read back, is one of the
// states it was saved in, whole; or the reading names exactly the files its notes name that are
// not there as regular files, and no other.
void expectReadsBack(const PersistenceService& root, const AgentTask& expected, const std::string& label) {
  SCOPED_TRACE(label);
  TaskStore reloaded(root, {.recordCap = kCap});
  // The start's sweep of what no task names takes nothing the task needs.
  reloaded.sweepLeftovers();
  const std::optional<AgentTask> stored = reloaded.task(expected.id);
  ASSERT_TRUE(stored);
  std::vector<std::string> missing;
  const AgentTask back = withMovedTextsBack(*stored, reloaded.textsFolder(), kRecordFileCap, &missing);
  std::set<fs::path> gone;
  for (const fs::path& file : namedFiles(*stored))
    if (!isRegularFile(file)) gone.insert(file);
  if (gone.empty()) {
    EXPECT_TRUE(missing.empty()) << missing.front();
    EXPECT_EQ(back.toJSON()["messages"], expected.toJSON()["messages"]);
  } else {
    EXPECT_EQ(filesOf(missing), gone);
  }
}

// What a failure point does around the save of the task's next runs: `before` makes it, `after`
// mends it once the save has ended.
struct FailurePoint {
  const char* name;
  std::function<bool(const PersistenceService&, const AgentTask&)> before;  // false: the case cannot be made here
  std::function<void(const PersistenceService&, const AgentTask&)> after = [](auto&, auto&) {};
  bool save = true;  // the save is asked for
  // Whether the save must fail, and say so: the folder's modes stop an ordinary user, not root.
  std::function<bool()> fails = [] { return true; };
};

fs::path taskFolder(const PersistenceService& root, const AgentTask& task) {
  return root.rootDirectory() / "TaskTexts" / task.id.toString();
}

// One moved file of the task's folder, the same each time.
fs::path someMovedFile(const PersistenceService& root, const AgentTask& task) {
  std::set<fs::path> files;
  for (const auto& entry : fs::directory_iterator(taskFolder(root, task))) files.insert(entry.path());
  return files.empty() ? fs::path() : *files.begin();
}

TEST(TaskTexts, EveryFailurePointReadsBackWholeOrNamesWhatIsMissing) {
  std::optional<SmallDisk> disk;
  std::optional<FullDiskUnder> injected;
  rlimit oldLimit{};
  const FailurePoint points[] = {
      {"nothing goes wrong", [](auto&, auto&) { return true; }, [](auto&, auto&) {}, true, [] { return false; }},
      {"a full disk (a small tmpfs holds the data folder)",
       [&](auto&, auto&) {
         if (!disk->mounted()) return false;
         disk->fill();
         return true;
       },
       [&](auto&, auto&) { disk->empty(); }},
      {"a full disk under the task's folder only",
       [&](const PersistenceService& root, const AgentTask& task) {
         injected.emplace(taskFolder(root, task));
         return true;
       },
       [&](auto&, auto&) { injected.reset(); }},
      {"a full disk under Tasks only, after the texts moved",
       [&](const PersistenceService& root, const AgentTask&) {
         injected.emplace(root.rootDirectory() / "Tasks");
         return true;
       },
       [&](auto&, auto&) { injected.reset(); }},
      {"a file-size limit below the files",
       [&](auto&, auto&) {
         ::signal(SIGXFSZ, SIG_IGN);
         ::getrlimit(RLIMIT_FSIZE, &oldLimit);
         rlimit low = oldLimit;
         low.rlim_cur = 16 * 1024;
         return ::setrlimit(RLIMIT_FSIZE, &low) == 0;
       },
       [&](auto&, auto&) { ::setrlimit(RLIMIT_FSIZE, &oldLimit); }},
      {"the task's folder made read-only (root still writes there)",
       [](const PersistenceService& root, const AgentTask& task) {
         fs::permissions(taskFolder(root, task), fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       },
       [](const PersistenceService& root, const AgentTask& task) {
         fs::permissions(taskFolder(root, task), fs::perms::owner_all);
       },
       true, [] { return ::geteuid() != 0; }},
      {"killed between writes and their renames",
       [](const PersistenceService& root, const AgentTask& task) {
         testing::writeFile(taskFolder(root, task) / ".task-run-x-text.txt.tmp-AbC123", "half a text");
         testing::writeFile(root.rootDirectory() / "Tasks" / ("." + task.id.toString() + ".json.tmp-dEf456"), "{\"id\":");
         return true;
       },
       [](auto&, auto&) {}, false},
      {"killed after the texts were renamed in, before the task file",
       [](const PersistenceService& root, const AgentTask& task) {
         AgentTask next = task;
         addRuns(next, 100, 110);
         movedToStore(next, root.rootDirectory() / "TaskTexts", encodeJSONFile(next.toJSON()).size(), kCap);
         return true;
       },
       [](auto&, auto&) {}, false},
      {"the task's folder deleted by hand",
       [](const PersistenceService& root, const AgentTask& task) {
         fs::remove_all(taskFolder(root, task));
         return true;
       },
       [](auto&, auto&) {}, false},
      {"a moved file replaced by a link to a copy",
       [](const PersistenceService& root, const AgentTask& task) {
         const fs::path file = someMovedFile(root, task);
         const fs::path copy = makeTempFolder("texts-copy") / "copy";
         fs::copy_file(file, copy);
         fs::remove(file);
         fs::create_symlink(copy, file);
         return true;
       },
       [](auto&, auto&) {}, false},
  };
  for (const FailurePoint& point : points) {
    SCOPED_TRACE(point.name);
    const bool onDisk = std::string_view(point.name).find("tmpfs") != std::string_view::npos;
    if (onDisk) disk.emplace("texts-disk", 64 * kCap);
    const PersistenceService root =
        onDisk && disk->mounted() ? PersistenceService(disk->root() / "VeltaAgent") : freshRoot("texts");
    AgentTask saved = makeTask("many runs", at(100));
    saved.workspacePath = makeTempFolder("texts-ws").string();
    addRuns(saved, 1, 60);
    AgentTask next = saved;
    addRuns(next, 61, 70);
    bool failed = false;
    std::set<fs::path> savedFiles;  // the task's folder as its first save left it
    {
      TaskStore store(root, {.recordCap = kCap});
      store.setTasks({saved});
      store.update(saved, false);
      store.waitForWrites();
      ASSERT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);
      ASSERT_TRUE(fs::is_directory(taskFolder(root, saved))) << "nothing moved";
      for (const auto& entry : fs::directory_iterator(taskFolder(root, saved))) savedFiles.insert(entry.path());
      if (!point.before(root, saved)) {
        std::cerr << "[ SKIPPED ROW ] " << point.name << ": cannot be made here\n";
        disk.reset();
        continue;
      }
      if (point.save) {
        store.update(next, false);
        store.waitForWrites();
        failed = store.saveFailures().count(saved.id) > 0;
        EXPECT_EQ(failed, point.fails()) << (failed ? store.saveFailures().at(saved.id) : "saved");
        // A failed save leaves the list whole, and nothing it moved behind.
        if (failed) {
          EXPECT_EQ(store.task(saved.id)->toJSON(), next.toJSON());
        }
      }
      point.after(root, saved);
    }
    expectReadsBack(root, point.save && !failed ? next : saved, failed ? "the save failed" : "the save succeeded");
    // A save killed before its task file leaves files no task names: the next start removes them,
    // and only them.
    if (!point.save && fs::is_directory(taskFolder(root, saved))) {
      std::set<fs::path> left;
      for (const auto& entry : fs::directory_iterator(taskFolder(root, saved))) left.insert(entry.path());
      std::set<fs::path> expected;
      for (const fs::path& file : savedFiles)
        if (fs::exists(fs::symlink_status(file))) expected.insert(file);
      EXPECT_EQ(left, expected);
    }
    // What a cut-short write left is gone once the store has loaded.
    for (const fs::path& folder : {root.rootDirectory() / "Tasks", root.rootDirectory() / "TaskTexts"})
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    // Nothing of the task ever lands in its workspace.
    EXPECT_FALSE(fs::exists(fs::path(*saved.workspacePath) / ".velta" / "outputs"));
    disk.reset();
  }
}

// What the user's own commands do to the workspace takes nothing of the task: every moved text
// and every run's steps stay readable.
TEST(TaskTexts, CommandsInTheWorkspaceLeaveEveryMovedTextReadable) {
  const bool haveGit = std::system("git --version > /dev/null 2>&1") == 0;
  const struct {
    const char* name;
    const char* command;
    bool needsGit;
  } commands[] = {
      {"git clean -fdx", "git clean -fdxq", true},
      {"rm -rf .velta", "rm -rf .velta", false},
      {"everything in the workspace deleted", "find . -mindepth 1 -delete", false},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    if (c.needsGit && !haveGit) {
      std::cerr << "[ SKIPPED ROW ] " << c.name << ": no git here\n";
      continue;
    }
    const PersistenceService root = freshRoot("commands");
    const fs::path workspace = makeTempFolder("commands-ws") / "project";
    WorkspaceManager::prepare(workspace);
    ASSERT_EQ(std::system(("cd '" + workspace.string() + "' && git init -q . 2>/dev/null || true").c_str()), 0);
    testing::writeFile(workspace / "main.c", "int main(void) { return 0; }\n");
    AgentTask held = makeTask("project", at(100));
    held.workspacePath = workspace.string();
    addRuns(held, 1, 60);
    {
      TaskStore store(root, {.recordCap = kCap});
      store.setTasks({held});
      store.update(held, false);
      store.waitForWrites();
      ASSERT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);
    }
    ASSERT_EQ(std::system(("cd '" + workspace.string() + "' && " + c.command).c_str()), 0);
    ASSERT_FALSE(fs::exists(workspace / ".velta"));
    TaskStore reloaded(root, {.recordCap = kCap});
    const AgentTask stored = *reloaded.task(held.id);
    ASSERT_FALSE(namedFiles(stored).empty());
    std::vector<std::string> missing;
    const AgentTask back = withMovedTextsBack(stored, reloaded.textsFolder(), kRecordFileCap, &missing);
    EXPECT_TRUE(missing.empty()) << missing.front();
    EXPECT_EQ(back.toJSON()["messages"], held.toJSON()["messages"]);
  }
}

// A note is read only from the task's own folder, or, as written before texts moved there, from
// its own workspace's .velta/outputs: a task file of that older form reads back whole, and its
// next save past the cap writes only to the task's folder, keeping copies of the older files
// there, so that it still reads whole once the workspace's records are gone. A note naming anything else (a file
// outside, another task's folder, a way out through "..") stays a note, named as missing, and
// the file it names is never read.
TEST(TaskTexts, OlderNotesInTheWorkspaceStillReadAndNoNoteReadsElsewhere) {
  const PersistenceService root = freshRoot("older");
  const fs::path workspace = makeTempFolder("older-ws") / "ws";
  const fs::path outputs = workspace / ".velta" / "outputs";
  fs::create_directories(outputs);
  AgentTask held = makeTask("older", at(100));
  held.workspacePath = workspace.string();
  addRuns(held, 1, 3);
  AgentTask older = held;
  // As the older form wrote them: a long text to a file of its own, a shorter one in a message's
  // file under its place, and a run's steps whole.
  TaskMessage& first = older.messages[1];
  const std::string prefix = "task-run-" + first.id.toString() + "-";
  const std::string answer = first.text;
  testing::writeFile(outputs / (prefix + "text.txt"), answer);
  first.text = answer.substr(0, 10) + "\n\n… [moved: " + std::to_string(answer.size()) +
               " bytes in all — the full text is in " + (outputs / (prefix + "text.txt")).string() + "]";
  TaskMessage& second = older.messages[3];
  const std::string secondPrefix = "task-run-" + second.id.toString() + "-";
  const std::string outcome = second.outcome->text;
  testing::writeFile(outputs / (secondPrefix + "texts-1.json"), encodeJSONFile(Json{{"outcome-text", outcome}}));
  second.outcome->text = outcome.substr(0, 8) + "\n\n… [moved: " + std::to_string(outcome.size()) +
                         " bytes in all — the full text is in " + (outputs / (secondPrefix + "texts-1.json")).string() +
                         ", under “outcome-text”]";
  Json steps = Json::array();
  for (const AgentStep& step : *second.steps) steps.push_back(step.toJSON());
  const std::string stepsText = encodeJSONFile(steps);
  testing::writeFile(outputs / (secondPrefix + "steps-1.json"), stepsText);
  AgentStep note;
  note.index = 1;
  note.status = AgentStepStatus::completed;
  note.text = "… [moved: " + std::to_string(second.steps->size()) + " steps, " + std::to_string(stepsText.size()) +
              " bytes — the steps are in " + (outputs / (secondPrefix + "steps-1.json")).string() + "]";
  second.steps = std::vector<AgentStep>{note};
  fs::create_directories(root.rootDirectory() / "Tasks");
  testing::writeFile(root.rootDirectory() / "Tasks" / taskFileName(older.id), encodeJSONFile(older.toJSON()));
  AgentTask next;
  {
    TaskStore store(root, {.recordCap = kCap});
    const AgentTask stored = *store.task(held.id);
    std::vector<std::string> missing;
    EXPECT_EQ(withMovedTextsBack(stored, store.textsFolder(), kRecordFileCap, &missing).toJSON()["messages"],
              held.toJSON()["messages"]);
    EXPECT_TRUE(missing.empty()) << missing.front();
    const auto back = movedStepsBack(stored, stored.messages[3], store.textsFolder(), kRecordFileCap);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), held.messages[3].steps->size());

    // Its next save past the cap writes to the task's folder only.
    const std::string before = testing::everyFileUnder(workspace);
    next = stored;
    addRuns(next, 4, 60);
    store.update(next, false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);
    EXPECT_EQ(testing::everyFileUnder(workspace), before);
    EXPECT_TRUE(fs::is_directory(store.textsFolder() / held.id.toString()));
  }
  // That save kept copies of the older files beside the task: the workspace's records may go.
  fs::remove_all(workspace / ".velta");
  {
    TaskStore store(root, {.recordCap = kCap});
    AgentTask expected = held;
    expected.messages.insert(expected.messages.end(), next.messages.begin() + 6, next.messages.end());
    std::vector<std::string> missing;
    const AgentTask back = withMovedTextsBack(*store.task(held.id), store.textsFolder(), kRecordFileCap, &missing);
    EXPECT_TRUE(missing.empty()) << missing.front();
    ASSERT_EQ(back.messages.size(), expected.messages.size());
    for (size_t i = 0; i < back.messages.size(); ++i)
      EXPECT_TRUE(back.messages[i].toJSON() == expected.messages[i].toJSON()) << "message " << i;
  }

  // Notes that name anything but the task's own folders. The text each names is there, whole.
  const AgentTask other = makeTask("other", at(50));
  const fs::path outside = makeTempFolder("older-outside") / "secret.txt";
  const fs::path othersFolder = root.rootDirectory() / "TaskTexts" / other.id.toString();
  const std::string text = "a text that only looks moved, long enough";
  fs::create_directories(othersFolder);
  fs::create_directories(workspace / "elsewhere");
  testing::writeFile(outside, text);
  testing::writeFile(othersFolder / "task-run-x-text.txt", text);
  testing::writeFile(workspace / "elsewhere" / "t.txt", text);
  const fs::path ownFolder = root.rootDirectory() / "TaskTexts" / held.id.toString();
  const std::vector<fs::path> elsewhere = {
      outside,
      othersFolder / "task-run-x-text.txt",
      ownFolder / ".." / other.id.toString() / "task-run-x-text.txt",
      outputs / ".." / ".." / "elsewhere" / "t.txt",
      fs::path("TaskTexts") / held.id.toString() / "relative.txt",
  };
  for (const fs::path& file : elsewhere) {
    SCOPED_TRACE(file.string());
    AgentTask crafted = makeTask("crafted", at(10));
    crafted.id = held.id;
    crafted.workspacePath = workspace.string();
    TaskMessage message;
    message.text = text.substr(0, 6) + "\n\n… [moved: " + std::to_string(text.size()) +
                   " bytes in all — the full text is in " + file.string() + "]";
    crafted.messages = {message};
    std::vector<std::string> missing;
    const AgentTask back = withMovedTextsBack(crafted, root.rootDirectory() / "TaskTexts", kRecordFileCap, &missing);
    EXPECT_EQ(back.messages[0].text, message.text);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].starts_with(file.string() + ": ")) << missing[0];
  }
}

// Deleting a task takes its folder of moved texts, once its write has ended, and leaves every
// other task's; an import that must move texts writes them to the task's own folder, makes no
// workspace, and takes them away again when the task's file cannot be written.
TEST(TaskTexts, DeletingAndImportingKeepTheFoldersToTheirTasks) {
  const PersistenceService root = freshRoot("texts-delete");
  AgentTask gone = makeTask("gone", at(100));
  addRuns(gone, 1, 60);
  AgentTask kept = makeTask("kept", at(90));
  addRuns(kept, 1, 60);
  TaskStore store(root, {.recordCap = kCap});
  store.setTasks({gone, kept});
  store.update(gone, false);
  store.update(kept, false);
  store.waitForWrites();
  ASSERT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);
  ASSERT_TRUE(fs::is_directory(store.textsFolder() / gone.id.toString()));
  store.delete_(gone.id, true);
  store.waitForWrites();
  EXPECT_FALSE(fs::exists(store.textsFolder() / gone.id.toString()));
  EXPECT_TRUE(fs::is_directory(store.textsFolder() / kept.id.toString()));

  const PersistenceService other = freshRoot("texts-import");
  TaskStore there(other, {.recordCap = kCap});
  AgentTask whole = makeTask("imported", at(80));
  addRuns(whole, 1, 60);
  {
    FullDiskUnder full(there.tasksFolder());
    EXPECT_EQ(there.importTasks({whole}), 0);
  }
  EXPECT_FALSE(fs::exists(there.textsFolder() / whole.id.toString()));
  EXPECT_EQ(there.importTasks({whole}), 1);
  const AgentTask stored = *there.task(whole.id);
  EXPECT_FALSE(stored.workspacePath);
  EXPECT_FALSE(stored.workspaceMade.value_or(false));
  EXPECT_TRUE(fs::is_empty(other.workspacesDirectory()));
  std::vector<std::string> missing;
  EXPECT_EQ(withMovedTextsBack(stored, there.textsFolder(), kRecordFileCap, &missing).toJSON()["messages"],
            whole.toJSON()["messages"]);
  EXPECT_TRUE(missing.empty()) << missing.front();
}

}  // namespace
}  // namespace task_texts_test
}  // namespace velta
