// Loading the task files: what is skipped and left on disk, settled statuses, and one task per
// id when several files hold the same id.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "platform/error_line.h"
#include "runtime/transcript.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "state_fixtures.h"
#include "support/error_lines.h"

namespace velta {
namespace task_loading_test {
namespace {

using testing::at;
using testing::freshRoot;
using testing::makeTask;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// The tests both write this text to disk and compare files against it later, so "untouched" means
// equal byte for byte to what was written.
std::string taskText(const AgentTask& task) { return encodeJSONFile(task.toJSON()); }

std::vector<std::string> titles(const std::vector<AgentTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.title);
  return out;
}

// Each case gets its own root, is loaded by constructing a store, and is then judged twice: by the
// titles the store lists and by reading every file back, skipped or not.
TEST(TaskLoading, FilesOfTheTasksFolder) {
  AgentTask good = makeTask("good", at(1'000));
  AgentTask older = makeTask("older", at(500));
  AgentTask running = makeTask("was running", at(800), AgentTaskStatus::running);
  // Both broken records start from a valid one and differ from it in a single key, so a skip can
  // only come from that key.
  Json missingTitle = good.toJSON();
  missingTitle.erase("title");
  Json unknownStatus = good.toJSON();
  unknownStatus["status"] = "paused";

  struct File {
    std::string name;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> titles;  // newest first
  };
  // The dates are 1000 for "good", 800 for "was running" and 500 for "older". In the last case the
  // names a, b, c hold 500, 1000, 800, so neither name order nor its reverse gives the expected
  // list.
  const Case cases[] = {
      {"empty folder", {}, {}},
      {"other names and damaged files are skipped",
       {{taskFileName(good.id), taskText(good)},
        {"readme.txt", taskText(older)},
        {"upper.JSON", taskText(older)},
        {"empty.json", ""},
        {"not-json.json", "{ nope"},
        {"missing-title.json", encodeJSONFile(missingTitle)},
        {"unknown-status.json", encodeJSONFile(unknownStatus)},
        {"array.json", "[]"}},
       {"good"}},
      {"newest first, whatever the names",
       {{"a.json", taskText(older)}, {"b.json", taskText(good)}, {"c.json", taskText(running)}},
       {"good", "was running", "older"}},
  };
  for (const auto& c : cases) {
    PersistenceService root = freshRoot("load");
    fs::path folder = root.rootDirectory() / "Tasks";
    fs::create_directories(folder);
    // The files must be in place before the store is constructed, since tasks() is read right
    // after with no separate load call.
    for (const auto& f : c.files) writeFile(folder / f.name, f.text);
    TaskStore store(root);
    EXPECT_EQ(titles(store.tasks()), c.titles) << c.name;
    // This covers the loaded files too: "was running" is stored in a running state, and its file
    // must still say so after loading.
    for (const auto& f : c.files) EXPECT_EQ(readFile(folder / f.name), f.text) << c.name << ": " << f.name;
  }
}

// Every file loading skips is named, once on standard error and in skippedFiles(), with its
// path and why; none is touched, and nothing that is no regular file is waited on or read.
TEST(TaskLoading, SkippedFilesAreNamed) {
  PersistenceService root = freshRoot("skipped");
  const fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  AgentTask good = makeTask("good", at(1'000));
  writeFile(folder / taskFileName(good.id), taskText(good));
  writeFile(folder / "damaged.json", "{ nope");
  fs::create_directories(folder / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a loader that simply opened every .json name would hang the test.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end, so following this link to read the whole file would
  // not finish.
  fs::create_symlink("/dev/zero", folder / "zero.json");
  // A name without the .json ending is ignored, not reported: it has no row below, and the counts
  // would be five instead of four if it were named.
  writeFile(folder / "notes.txt", "not a task file at all");

  std::vector<std::string> lines;
  std::map<std::string, std::string> reasons;
  {
    // The capture has to exist before the store, because the lines are written while the store is
    // constructed. Declared first, it is also destroyed last, so it covers the store's destruction
    // as well.
    ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
    TaskStore store(root);
    EXPECT_EQ(titles(store.tasks()), std::vector<std::string>{"good"});
    for (const auto& skipped : store.skippedFiles()) reasons[skipped.path.filename().string()] = skipped.reason;
  }
  struct Row {
    const char* file;
    const char* reason;  // a part of it
  };
  const Row rows[] = {
      {"damaged.json", "not a task record"},
      {"folder.json", "directory"},
      {"fifo.json", "regular file"},
      {"zero.json", "link"},
  };
  // The two totals together rule out extra reports. The map is keyed by file name and would hide a
  // repeat, while the list of lines would show it.
  EXPECT_EQ(reasons.size(), std::size(rows));
  EXPECT_EQ(lines.size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // This has to stop the test when the name is absent, because the operator[] used next would
    // insert an empty reason and hide the difference.
    ASSERT_EQ(reasons.count(row.file), 1u);
    EXPECT_NE(reasons[row.file].find(row.reason), std::string::npos) << reasons[row.file];
    const std::string line = "Task file skipped: " + (folder / row.file).string() + ": ";
    // rfind with position 0 matches only at the start of the line, so this counts lines beginning
    // with the prefix. The closing ": " makes the path match as a whole.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }), 1);
  }
  EXPECT_EQ(readFile(folder / "damaged.json"), "{ nope");
  EXPECT_TRUE(fs::is_fifo(folder / "fifo.json"));
  EXPECT_TRUE(fs::is_symlink(folder / "zero.json"));
}

// The first store starts with no Tasks folder and has to create it. The second finds a directory
// whose name ends in .json and must not list it as a task.
TEST(TaskLoading, MissingFolderIsMadeAndAFolderNamedJsonIsSkipped) {
  PersistenceService root = freshRoot("no-folder");
  {
    TaskStore store(root);
    EXPECT_TRUE(store.tasks().empty());
  }
  EXPECT_TRUE(fs::is_directory(root.rootDirectory() / "Tasks"));
  fs::create_directories(root.rootDirectory() / "Tasks" / "folder.json");
  TaskStore again(root);
  EXPECT_TRUE(again.tasks().empty());
}

TEST(TaskLoading, InFlightStatusesSettleInMemoryOnly) {
  PersistenceService root = freshRoot("settle");
  fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  // Each row pairs the status in the file with the one expected in memory. The four in-flight
  // statuses become idle; idle, done and failed stay as they are.
  const std::pair<AgentTaskStatus, AgentTaskStatus> rows[] = {
      {AgentTaskStatus::idle, AgentTaskStatus::idle},
      {AgentTaskStatus::planning, AgentTaskStatus::idle},
      {AgentTaskStatus::running, AgentTaskStatus::idle},
      {AgentTaskStatus::awaitingApproval, AgentTaskStatus::idle},
      {AgentTaskStatus::awaitingInput, AgentTaskStatus::idle},
      {AgentTaskStatus::done, AgentTaskStatus::done},
      {AgentTaskStatus::failed, AgentTaskStatus::failed},
  };
  std::vector<AgentTask> saved;
  for (const auto& [stored, loaded] : rows) {
    saved.push_back(makeTask(std::string(enumName(stored)), at(100)));
    saved.back().status = stored;
    writeFile(folder / taskFileName(saved.back().id), taskText(saved.back()));
  }
  TaskStore store(root);
  // saved was filled in the order of rows, so one index serves both. Looking up by id avoids
  // relying on the list order, as all the dates are equal.
  for (size_t i = 0; i < saved.size(); ++i) {
    auto task = store.task(saved[i].id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, rows[i].second) << saved[i].title;
    EXPECT_EQ(readFile(folder / taskFileName(saved[i].id)), taskText(saved[i])) << "file untouched";
  }
}

// With six equal dates the sort has nothing to decide by, so it must leave the files in the order
// they were listed. An unstable sort could shuffle them.
TEST(TaskLoading, EqualDatesKeepTheListingOrder) {
  PersistenceService root = freshRoot("listing");
  fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  for (int i = 0; i < 6; ++i) {
    AgentTask task = makeTask("task " + std::to_string(i), at(42));
    writeFile(folder / taskFileName(task.id), taskText(task));
  }
  std::vector<std::string> listed;
  // The standard leaves directory order unspecified, so the expected order is read from the folder
  // itself instead of assumed. Nothing may change the folder between this pass and the store's
  // own.
  for (const auto& entry : fs::directory_iterator(folder)) {
    listed.push_back(decodeTaskFile(readFile(entry.path()))->title);
  }
  TaskStore store(root);
  EXPECT_EQ(titles(store.tasks()), listed);
}

// This calls mergeLoadedTasks directly, since a test cannot choose the order in which a real
// folder lists its files, and that order decides one of the ties.
TEST(TaskLoading, OneTaskPerIdentifier) {
  AgentTask base = makeTask("canonical", at(100));
  // Both copies keep the id of base, which makes them duplicates. One is newer, 200 against 100;
  // the other ties at 100 and differs only in its title.
  AgentTask newerCopy = base;
  newerCopy.title = "newer copy";
  newerCopy.updatedAt = at(200);
  AgentTask tiedCopy = base;
  tiedCopy.title = "tied copy";
  AgentTask other = makeTask("other", at(150));
  const std::string canonical = taskFileName(base.id);

  struct Case {
    const char* name;
    std::vector<LoadedTaskFile> files;  // in listing order
    std::vector<std::string> titles;
  };
  // In the first case "newer copy" (200) replaces "canonical" (100) and then sorts before "other"
  // (150). In the ties both dates are 100, so the canonical file name decides, and without one the
  // first listed wins.
  const Case cases[] = {
      {"newest wins", {{canonical, base}, {"copy.json", newerCopy}, {"o.json", other}}, {"newer copy", "other"}},
      {"newest wins listed first", {{"copy.json", newerCopy}, {canonical, base}}, {"newer copy"}},
      {"tie: the canonical name wins", {{"copy.json", tiedCopy}, {canonical, base}}, {"canonical"}},
      {"tie: canonical listed first", {{canonical, base}, {"copy.json", tiedCopy}}, {"canonical"}},
      {"tie without canonical: first listed", {{"x.json", tiedCopy}, {"y.json", base}}, {"tied copy"}},
  };
  for (const auto& c : cases) {
    LoadedTasks loaded = mergeLoadedTasks(c.files);
    EXPECT_EQ(titles(loaded.tasks), c.titles) << c.name;
    // The file that lost is still recorded under the id. Deleting a task depends on knowing every
    // file that holds it.
    EXPECT_EQ(loaded.filesByID[base.id].size(), 2u) << c.name;
  }
}

// Removing just the canonical file would not be enough: the copy dated 300 would bring the task
// back at the next start. The delete must therefore take both files.
TEST(TaskLoading, ADeletedDuplicateNeverReturns) {
  PersistenceService root = freshRoot("dup-delete");
  fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  AgentTask task = makeTask("mine", at(100));
  AgentTask copy = task;
  copy.updatedAt = at(300);
  writeFile(folder / taskFileName(task.id), taskText(task));
  writeFile(folder / "backup copy.json", taskText(copy));
  writeFile(folder / "unrelated.json", taskText(makeTask("unrelated", at(50))));
  {
    TaskStore store(root);
    // Three files give two tasks, because two of them share an id. The merged one comes first, as
    // 300 is newer than 50.
    ASSERT_EQ(store.tasks().size(), 2u);
    EXPECT_EQ(store.tasks()[0].updatedAt, at(300));
    store.delete_(task.id, false);
  }
  EXPECT_FALSE(fs::exists(folder / taskFileName(task.id)));
  EXPECT_FALSE(fs::exists(folder / "backup copy.json"));
  // A second store on the same root stands for the next start, and it must find the unrelated task
  // alone.
  TaskStore again(root);
  ASSERT_EQ(again.tasks().size(), 1u);
  EXPECT_EQ(again.tasks()[0].title, "unrelated");
}

// The file gives a store two reasons to write: a name that is not the canonical one, and a running
// status that settles in memory. Neither may lead to a write at start.
TEST(TaskLoading, StartWritesNothing) {
  PersistenceService root = freshRoot("no-write");
  fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  AgentTask task = makeTask("running", at(100), AgentTaskStatus::running);
  writeFile(folder / "named oddly.json", taskText(task));
  TaskStore store(root);
  EXPECT_EQ(store.tasks().size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Comparing the whole listing catches a renamed file as well as an added one.
  EXPECT_EQ(names, std::vector<std::string>{"named oddly.json"});
}

// A damaged file of a task's own name beside a good copy: changes, a restart and deleting the
// task all leave it byte for byte as it was, and the changes themselves are kept.
TEST(TaskLoading, ADamagedFileBesideAGoodCopyIsNeverWritten) {
  PersistenceService root = freshRoot("damaged-beside");
  const fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  AgentTask task = makeTask("mine", at(100));
  const fs::path damaged = folder / taskFileName(task.id);
  // The text starts with the task's real id and then breaks off, so it is not valid JSON although
  // the id can still be read in it.
  const std::string damagedText = "{ \"id\": \"" + task.id.toString() + "\", cut sh";
  writeFile(damaged, damagedText);
  // The task is loaded from this copy, so the canonical name is taken by a file that must not be
  // overwritten.
  writeFile(folder / "backup copy.json", taskText(task));
  {
    TaskStore store(root);
    ASSERT_EQ(store.tasks().size(), 1u);
    store.rename(task.id, "renamed");
    // The task is fetched after the rename, so the update carries the new title along with the
    // pin. A copy taken earlier would put the old title back.
    AgentTask pinned = *store.task(task.id);
    pinned.pinned = true;
    store.update(pinned, false);
    // Failures are checked only after the pending writes are through; before that, an empty result
    // would prove nothing.
    store.waitForWrites();
    EXPECT_TRUE(store.saveFailures().empty());
  }
  EXPECT_EQ(readFile(damaged), damagedText);
  // This store knows only what is on disk. The new title and the pin therefore had to reach a file
  // other than the damaged one.
  TaskStore again(root);
  ASSERT_EQ(again.tasks().size(), 1u);
  EXPECT_EQ(again.tasks()[0].title, "renamed");
  EXPECT_TRUE(again.tasks()[0].pinned);
  // The damaged file may name moved texts of its own: they stay with it.
  const fs::path moved = root.rootDirectory() / "TaskTexts" / task.id.toString() / "task-run-x-text.txt";
  fs::create_directories(moved.parent_path());
  writeFile(moved, "a moved text");
  again.delete_(task.id, false);
  again.waitForWrites();
  EXPECT_EQ(readFile(damaged), damagedText);
  EXPECT_EQ(readFile(moved), "a moved text");
}

// A start removes what an interrupted write of the store left, and nothing else of the folder.
TEST(TaskLoading, LeftoversOfInterruptedWritesGoAtStart) {
  PersistenceService root = freshRoot("leftovers");
  const fs::path folder = root.rootDirectory() / "Tasks";
  fs::create_directories(folder);
  AgentTask task = makeTask("mine", at(100));
  writeFile(folder / taskFileName(task.id), taskText(task));
  // The recognised pattern is a leading dot, the task's file name, ".tmp-" and six letters or
  // digits.
  const std::string leftover = "." + taskFileName(task.id) + ".tmp-a1B2c3";
  writeFile(folder / leftover, taskText(task).substr(0, 20));
  // Each name misses the pattern in its own way: no .json part, no leading dot, four characters at
  // the end, seven characters, a "!" among the six, and no ".tmp-" ending at all.
  const char* kept[] = {".notes.txt.tmp-a1B2c3", "mine.json.tmp-a1B2c3", ".mine.json.tmp-a1B2", ".mine.json.tmp-a1B2c3d",
                        ".mine.json.tmp-a1B2c!", "my.json.tmp"};
  for (const char* name : kept) writeFile(folder / name, "the user's");
  TaskStore store(root);
  EXPECT_EQ(store.tasks().size(), 1u);
  EXPECT_FALSE(fs::exists(folder / leftover));
  for (const char* name : kept) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(folder / name), "the user's");
  }
}

// A Tasks folder that cannot be made or listed (a file in its place, a link to a drive that is
// not mounted, a link to itself) is said on standard error with the reason, the list is empty, and
// nothing is written in its place: each save fails with the reason instead.
TEST(TaskLoading, AnUnreadableTasksFolderIsSaidAndNothingIsWrittenThere) {
  struct Case {
    const char* name;
    // Puts the obstacle at the path where the folder should be. It runs before the store is
    // constructed.
    std::function<void(const fs::path& tasks)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a file in its place", [](const fs::path& tasks) { writeFile(tasks, "not a folder"); }, "Not a directory"},
      {"a link to a drive not mounted",
       [](const fs::path& tasks) { fs::create_symlink(tasks.parent_path() / "unmounted" / "Tasks", tasks); },
       "No such file or directory"},
      {"a link to itself", [](const fs::path& tasks) { fs::create_symlink(tasks, tasks); }, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersistenceService root = freshRoot("tasks-unreadable");
    const fs::path tasks = root.rootDirectory() / "Tasks";
    c.make(tasks);
    // symlink_status looks at the link itself and does not follow it, so it gives a usable type
    // even for a link that dangles or points to itself.
    const auto before = fs::symlink_status(tasks).type();
    // Held by pointer so that the store can be constructed inside the captured call and still be
    // used after it.
    std::unique_ptr<TaskStore> store;
    const std::vector<std::string> lines = testing::errorLinesOf([&] { store = std::make_unique<TaskStore>(root); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Task folder unreadable: ")) << lines[0];
    EXPECT_NE(lines[0].find(tasks.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    ASSERT_TRUE(store->folderProblem());
    EXPECT_TRUE(store->tasks().empty());

    AgentTask task = makeTask("new", at(1'000));
    // The task is put in the list and then saved, so the failure below comes from the write and
    // not from an unknown task.
    store->setTasks({task});
    store->save(task);
    store->waitForWrites();
    // Waiting for the writes is followed by a round of Qt events, so that results queued for this
    // thread are handled before the failures are read.
    QCoreApplication::processEvents();
    ASSERT_EQ(store->saveFailures().count(task.id), 1u);
    EXPECT_NE(store->saveFailures().at(task.id).find(c.reason), std::string::npos) << store->saveFailures().at(task.id);
    EXPECT_EQ(fs::symlink_status(tasks).type(), before) << "left as it was";
    // Creating missing parent folders through the dangling link would have made this one, so its
    // absence shows that the link was not followed for writing.
    EXPECT_FALSE(fs::exists(root.rootDirectory() / "unmounted")) << "nothing made behind the link";
    // The exit status passed in is 0, and the failed save has to turn it into 1.
    EXPECT_EQ(exitStatusAfterSaving(*store, 0), 1);
  }
}

// A task stored during a run whose app then died (a crash, kill -9): the next start shows the
// run, marked interrupted, with the steps its workspace's transcript kept of it, and only of it.
TEST(TaskLoading, ARunTheAppDidNotLiveToStoreIsShownInterrupted) {
  const Date asked = at(1'800'000'000);
  auto stepOf = [](int64_t index, AgentStepStatus status) {
    AgentStep step;
    step.index = index;
    step.status = status;
    step.text = "step " + std::to_string(index);
    return step;
  };
  // Two steps have ended and two are still open, so one list shows both what is kept and what gets
  // closed. The same step ids are used in the transcript and in the stored earlier run.
  const std::vector<AgentStep> kept = {stepOf(1, AgentStepStatus::completed), stepOf(2, AgentStepStatus::failed),
                                       stepOf(3, AgentStepStatus::executing), stepOf(4, AgentStepStatus::awaitingApproval)};
  struct Case {
    const char* name;
    AgentTaskStatus status;
    // False means that a finished run follows the prompt in the stored task, so there is nothing
    // left to add.
    bool promptLast;
    std::optional<std::string> transcriptTask;  // none: no transcript
    Date startedAt;
    bool interrupted;
    size_t steps;
    bool earlierRunStored = false;  // an earlier run of the same prompt is stored with these steps
    bool transcriptEnded = false;   // the transcript holds its run's outcome
  };
  // The transcript counts when its prompt matches, its steps belong to no stored run, and it is
  // not an ended run from before the prompt. The start time alone does not rule it out: one that
  // is 60 seconds old is refused because its steps are stored or it ended, while one an hour old
  // with neither is accepted.
  const Case cases[] = {
      {"running, its transcript", AgentTaskStatus::running, true, "Sort the photos", asked + std::chrono::seconds(1), true, 4},
      {"begun in the second it was asked", AgentTaskStatus::awaitingApproval, true, "Sort the photos", asked, true, 4},
      {"no transcript yet", AgentTaskStatus::planning, true, std::nullopt, asked, true, 0},
      {"another prompt's transcript", AgentTaskStatus::running, true, "Something else", asked, true, 0},
      {"an earlier run of the same prompt, stored", AgentTaskStatus::awaitingInput, true, "Sort the photos",
       asked - std::chrono::seconds(60), true, 0, true},
      {"an earlier run of the same prompt that ended", AgentTaskStatus::running, true, "Sort the photos",
       asked - std::chrono::seconds(60), true, 0, false, true},
      // Its transcript looks older than its prompt, yet no stored run holds its steps: it is this run.
      {"the clock set back an hour between the prompt and the run", AgentTaskStatus::running, true, "Sort the photos",
       asked - std::chrono::hours(1), true, 4},
      {"not in a run", AgentTaskStatus::done, true, "Sort the photos", asked, false, 0},
      {"its run already stored", AgentTaskStatus::running, false, "Sort the photos", asked, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersistenceService root = freshRoot("interrupted");
    const fs::path workspace = testing::makeTempFolder("interrupted-ws");
    AgentTask task = makeTask("Photos", asked, c.status);
    task.workspacePath = workspace.string();
    TaskMessage prompt;
    prompt.text = "Sort the photos";
    prompt.createdAt = asked;
    if (c.earlierRunStored) {
      TaskMessage earlier = prompt;
      // The earlier prompt is a copy, so it needs a new id, or two messages of the task would
      // share one.
      earlier.id = Uuid();
      TaskMessage run;
      run.kind = TaskMessage::Kind::agentRun;
      run.text = "Done.";
      run.outcome = AgentRunOutcome::completed("Done.");
      // Storing the very steps the transcript holds is what ties that transcript to this earlier
      // run and not to the last prompt.
      run.steps = kept;
      task.messages.push_back(earlier);
      task.messages.push_back(run);
    }
    task.messages.push_back(prompt);
    if (!c.promptLast) {
      TaskMessage run;
      run.kind = TaskMessage::Kind::agentRun;
      run.text = "Done.";
      run.outcome = AgentRunOutcome::completed("Done.");
      task.messages.push_back(run);
    }
    fs::create_directories(root.rootDirectory() / "Tasks");
    writeFile(root.rootDirectory() / "Tasks" / taskFileName(task.id), taskText(task));
    if (c.transcriptTask) {
      TranscriptDocument document;
      document.task = *c.transcriptTask;
      document.workspacePath = workspace.string();
      document.startedAt = c.startedAt;
      document.steps = kept;
      if (c.transcriptEnded) document.outcome = AgentRunOutcome::completed("Done then.");
      fs::create_directories(workspace / ".velta");
      writeFile(workspace / ".velta" / "transcript.json", encodeJSONFile(document.toJSON()));
    }
    TaskStore store(root);
    ASSERT_TRUE(store.task(task.id));
    const AgentTask loaded = *store.task(task.id);
    // The status settles in every case, including the one whose run is already stored and the one
    // with no run in flight.
    EXPECT_EQ(loaded.status, settledStatus(c.status));
    if (!c.interrupted) {
      EXPECT_EQ(loaded.messages.size(), task.messages.size());
      continue;
    }
    // Exactly one message is added, and it is the last one. With no usable transcript it is still
    // added, with an empty list of steps.
    ASSERT_EQ(loaded.messages.size(), task.messages.size() + 1);
    const TaskMessage& run = loaded.messages.back();
    EXPECT_EQ(run.kind, TaskMessage::Kind::agentRun);
    EXPECT_EQ(run.outcome, AgentRunOutcome::failed(std::string(kInterruptedRunText)));
    EXPECT_NE(run.text.find("interrupted"), std::string::npos);
    ASSERT_TRUE(run.steps);
    // This must stop the test on a mismatch, since the loop below indexes the run's steps up to
    // the expected count.
    ASSERT_EQ(run.steps->size(), c.steps);
    for (size_t i = 0; i < c.steps; ++i) {
      EXPECT_EQ((*run.steps)[i].id, kept[i].id);
      EXPECT_EQ((*run.steps)[i].text, kept[i].text);
      // Steps 1 and 2 keep completed and failed. Steps 3 and 4, stored as executing and awaiting
      // approval, must come back as cancelled, since nothing is carrying them on.
      const bool ended = kept[i].status == AgentStepStatus::completed || kept[i].status == AgentStepStatus::failed;
      EXPECT_EQ((*run.steps)[i].status, ended ? kept[i].status : AgentStepStatus::cancelled) << i;
    }
    // The added run exists in memory only; the file still ends with the prompt.
    EXPECT_EQ(readFile(root.rootDirectory() / "Tasks" / taskFileName(task.id)), taskText(task)) << "loading writes nothing";
  }
}

// A call enters the transcript before the gate asks about it. Killed while the task awaited
// approval, its one open call never ran and says so; killed while running, or with several calls
// open (the one asked about unknown), each open call shows as interrupted.
TEST(TaskLoading, ACallStillAwaitingApprovalShowsItNeverRan) {
  const Date asked = at(1'800'000'000);
  // The call is open because it has no result. Loading has to supply one.
  auto openCall = [](const std::string& id) {
    AgentToolInvocation invocation;
    invocation.call.id = id;
    invocation.call.name = "bash";
    invocation.call.argumentsJSON = R"({"command":"rm -r build"})";
    invocation.startedAt = at(1'800'000'002);
    return invocation;
  };
  // A finished call beside the open one shows that only open calls count: with one ended and one
  // open, the one awaiting approval is still unambiguous.
  AgentToolInvocation ended = openCall("done");
  ended.result = ToolResult{"done", "ok", false};
  struct Case {
    const char* name;
    AgentTaskStatus status;
    std::vector<AgentToolInvocation> calls;
    std::string_view shown;
  };
  // The first two cases hold the same calls and differ only in the task's status. The third keeps
  // the status of the first and differs in having two open calls.
  const Case cases[] = {
      {"awaiting approval, one open call", AgentTaskStatus::awaitingApproval, {ended, openCall("a")}, kNotRunCallText},
      {"running, one open call", AgentTaskStatus::running, {ended, openCall("a")}, kInterruptedCallText},
      {"awaiting approval, two open calls", AgentTaskStatus::awaitingApproval, {openCall("a"), openCall("b")},
       kInterruptedCallText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersistenceService root = freshRoot("never-ran");
    const fs::path workspace = testing::makeTempFolder("never-ran-ws");
    AgentTask task = makeTask("Clean", asked, c.status);
    task.workspacePath = workspace.string();
    TaskMessage prompt;
    prompt.text = "Clean the build";
    prompt.createdAt = asked;
    task.messages.push_back(prompt);
    fs::create_directories(root.rootDirectory() / "Tasks");
    writeFile(root.rootDirectory() / "Tasks" / taskFileName(task.id), taskText(task));
    AgentStep step;
    step.index = 1;
    step.status = AgentStepStatus::executing;
    step.toolInvocations = c.calls;
    TranscriptDocument document;
    // The transcript is matched to the task by the prompt's text, so the two must be equal.
    document.task = prompt.text;
    document.workspacePath = workspace.string();
    document.startedAt = asked + std::chrono::seconds(1);
    document.steps = {step};
    fs::create_directories(workspace / ".velta");
    writeFile(workspace / ".velta" / "transcript.json", encodeJSONFile(document.toJSON()));

    TaskStore store(root);
    const AgentTask loaded = *store.task(task.id);
    const TaskMessage& run = loaded.messages.back();
    ASSERT_TRUE(run.steps);
    ASSERT_EQ(run.steps->size(), 1u);
    EXPECT_EQ(run.steps->front().status, AgentStepStatus::cancelled);
    for (const AgentToolInvocation& call : run.steps->front().toolInvocations) {
      ASSERT_TRUE(call.result) << call.call.id;
      // The ended call keeps its own result. Only calls without one are given the text for an
      // interrupted or never-run call, marked as an error.
      if (call.call.id == "done") {
        EXPECT_EQ(call.result->content, "ok");
        continue;
      }
      EXPECT_TRUE(call.result->isError);
      EXPECT_EQ(call.result->content, c.shown) << call.call.id;
    }
  }
}

// A run that ended, but whose last save of its task failed (a full disk): its transcript holds
// how it ended, and the next start shows that, with its steps as they were, never "interrupted".
TEST(TaskLoading, ARunWhoseLastSaveFailedShowsHowItEnded) {
  const Date asked = at(1'800'000'000);
  struct Case {
    AgentRunOutcome outcome;
    std::string text;
    AgentTaskStatus status;
  };
  // Every task is stored as running, which alone would settle to idle. Done and failed therefore
  // have to come from the outcome in the transcript; stopped and cancelled runs end as idle.
  const Case cases[] = {
      {AgentRunOutcome::completed("Sorted 40 photos."), "Sorted 40 photos.", AgentTaskStatus::done},
      {AgentRunOutcome::failed("The model refused."), "The model refused.", AgentTaskStatus::failed},
      {AgentRunOutcome::stoppedByUser("Step limit reached."), "Run stopped — Step limit reached.", AgentTaskStatus::idle},
      {AgentRunOutcome::cancelled(), "Run cancelled.", AgentTaskStatus::idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PersistenceService root = freshRoot("last-save-lost");
    const fs::path workspace = testing::makeTempFolder("last-save-lost-ws");
    AgentTask task = makeTask("Photos", asked, AgentTaskStatus::running);
    task.workspacePath = workspace.string();
    TaskMessage prompt;
    prompt.text = "Sort the photos";
    prompt.createdAt = asked;
    task.messages.push_back(prompt);
    fs::create_directories(root.rootDirectory() / "Tasks");
    writeFile(root.rootDirectory() / "Tasks" / taskFileName(task.id), taskText(task));
    AgentStep step;
    step.index = 1;
    step.status = AgentStepStatus::completed;
    step.text = "Looking";
    TranscriptDocument document;
    document.task = prompt.text;
    document.workspacePath = workspace.string();
    document.startedAt = asked + std::chrono::seconds(1);
    document.finishedAt = asked + std::chrono::seconds(9);
    // The recorded outcome is what separates this from an interrupted run. It starts one second
    // after the prompt, so it is not taken for an earlier run that ended.
    document.outcome = c.outcome;
    document.steps = {step};
    fs::create_directories(workspace / ".velta");
    writeFile(workspace / ".velta" / "transcript.json", encodeJSONFile(document.toJSON()));

    TaskStore store(root);
    const AgentTask loaded = *store.task(task.id);
    EXPECT_EQ(loaded.status, c.status);
    // The prompt plus the run restored from the transcript.
    ASSERT_EQ(loaded.messages.size(), 2u);
    const TaskMessage& run = loaded.messages.back();
    EXPECT_EQ(run.kind, TaskMessage::Kind::agentRun);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.text, c.text);
    ASSERT_TRUE(run.steps);
    ASSERT_EQ(run.steps->size(), 1u);
    // The step comes back with the same id, text and status; a completed step must not be
    // cancelled.
    EXPECT_EQ(run.steps->front().id, step.id);
    EXPECT_EQ(run.steps->front().text, step.text);
    EXPECT_EQ(run.steps->front().status, AgentStepStatus::completed);
  }
}

}  // namespace
}  // namespace task_loading_test
}  // namespace velta
