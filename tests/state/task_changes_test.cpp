// Changing the task list: update, rename, delete (with the workspace folder rules) and import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/error_line.h"
#include "state/background_work.h"
#include "state/task_store.h"
#include "state_fixtures.h"
#include "support/process_watch.h"
#include "support/transfer_gate.h"
#include "support/error_lines.h"
#include "model/json_coding.h"

namespace velta {
namespace task_changes_test {
namespace {

using testing::at;
using testing::fileMode;
using testing::freshRoot;
using testing::makeTask;
using testing::makeTempFolder;
using testing::readFile;
using testing::SetClock;
using testing::SmallDisk;
using testing::waitUntil;
using testing::writeFile;
namespace fs = std::filesystem;

fs::path taskFile(const TaskStore& store, const Uuid& id) { return store.tasksFolder() / taskFileName(id); }

// A store over a fresh root holding `tasks`, each saved to its file.
struct Fixture {
  explicit Fixture(const std::string& label, std::vector<AgentTask> tasks = {})
      : root(freshRoot(label)), store(root, {.clock = &clock}) {
    for (const auto& t : tasks) store.save(t);
    store.setTasks(std::move(tasks));
    store.waitForWrites();
  }
  SetClock clock;
  PersistenceService root;
  TaskStore store;
};

TEST(TaskChanges, UpdateKeepsThePlaceAndTouchMovesItUpTheFilter) {
  AgentTask a = makeTask("a", at(300));
  AgentTask b = makeTask("b", at(200));
  Fixture f("update", {a, b});
  int changes = 0;
  QObject::connect(&f.store, &TaskStore::tasksChanged, [&] { ++changes; });

  b.pinned = true;
  f.store.update(b, false);
  f.store.waitForWrites();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.store.tasks()[1].updatedAt, at(200));
  EXPECT_TRUE(decodeTaskFile(readFile(taskFile(f.store, b.id)))->pinned);

  f.clock.current = at(1'000);
  f.store.update(b, true);
  EXPECT_EQ(f.store.tasks()[1].id, b.id) << "keeps its index";
  EXPECT_EQ(f.store.tasks()[1].updatedAt, at(1'000));
  EXPECT_EQ(f.store.filteredTasks().front()->id, b.id);

  AgentTask stranger = makeTask("stranger", at(5));
  f.store.update(stranger, true);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(fs::exists(taskFile(f.store, stranger.id)));
}

TEST(TaskChanges, Rename) {
  struct Case {
    const char* name;
    std::string title;
    std::string stored;
    bool writes;
  };
  const Case cases[] = {
      {"plain", "Sort photos", "Sort photos", true},
      {"trimmed both ends", "  Sort photos\n", "Sort photos", true},
      {"spaces only", "   ", "old", false},
      {"empty", "", "old", false},
      {"line breaks only", "\n\r\n", "old", false},
  };
  for (const auto& c : cases) {
    AgentTask task = makeTask("old", at(10));
    Fixture f("rename");
    f.store.setTasks({task});
    f.clock.current = at(99);
    f.store.rename(task.id, c.title);
    f.store.waitForWrites();
    EXPECT_EQ(f.store.tasks()[0].title, c.stored) << c.name;
    EXPECT_EQ(f.store.tasks()[0].updatedAt, c.writes ? at(99) : at(10)) << c.name;
    EXPECT_EQ(fs::exists(taskFile(f.store, task.id)), c.writes) << c.name;
  }
}

TEST(TaskChanges, DeleteAndTheSelection) {
  AgentTask a = makeTask("a", at(3));
  AgentTask b = makeTask("b", at(2));
  Fixture f("delete-selection", {a, b});
  f.store.setSelectedID(a.id);
  f.store.delete_(b.id, false);
  EXPECT_EQ(f.store.selectedID(), a.id);
  EXPECT_FALSE(fs::exists(taskFile(f.store, b.id)));
  f.store.delete_(a.id, false);
  EXPECT_EQ(f.store.selectedID(), std::nullopt);
  EXPECT_TRUE(f.store.tasks().empty());

  // An unknown id removes nothing, not even a file of its name.
  AgentTask ghost = makeTask("ghost", at(1));
  f.store.save(ghost);
  f.store.delete_(ghost.id, true);
  f.store.waitForWrites();
  EXPECT_TRUE(fs::exists(taskFile(f.store, ghost.id)));
}

TEST(TaskChanges, DeleteWorkspaceOnlyInsideWorkspaces) {
  struct Case {
    const char* name;
    // Makes folders under the root and the sandbox; returns the stored workspace path.
    std::function<std::string(const fs::path& workspaces, const fs::path& outside)> setup;
    std::vector<std::string> gone;  // relative to the root's parent ("W/…" = Workspaces, "O/…" = outside)
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"directly inside",
       [](const fs::path& w, const fs::path&) {
         fs::create_directories(w / "task-1" / "src");
         return (w / "task-1").string();
       },
       {"W/task-1"},
       {"W"}},
      {"nested inside",
       [](const fs::path& w, const fs::path&) {
         fs::create_directories(w / "a" / "b");
         return (w / "a" / "b").string();
       },
       {"W/a/b"},
       {"W/a"}},
      {"the user's own folder",
       [](const fs::path&, const fs::path& o) {
         fs::create_directories(o / "project");
         return (o / "project").string();
       },
       {},
       {"O/project"}},
      {"leaves through ..",
       [](const fs::path& w, const fs::path& o) {
         fs::create_directories(o / "project");
         return (w / ".." / ".." / o.filename() / "project").string();
       },
       {},
       {"O/project"}},
      {"Workspaces itself", [](const fs::path& w, const fs::path&) { return w.string(); }, {}, {"W"}},
      {"Workspaces with a dot", [](const fs::path& w, const fs::path&) { return (w / ".").string() + "/"; }, {}, {"W"}},
      {"Workspaces through a child and ..",
       [](const fs::path& w, const fs::path&) {
         fs::create_directories(w / "child");
         return (w / "child" / "..").string();
       },
       {},
       {"W", "W/child"}},
      {"a link inside, then ..",
       [](const fs::path& w, const fs::path& o) {
         fs::create_directories(o / "deep" / "er");
         fs::create_directories(o / "deep" / "victim");
         fs::create_directories(w / "victim");
         fs::create_symlink(o / "deep" / "er", w / "link");
         return (w / "link" / ".." / "victim").string();
       },
       {},
       {"O/deep/victim", "W/victim"}},
      {"a link inside to a folder elsewhere",
       [](const fs::path& w, const fs::path& o) {
         fs::create_directories(o / "elsewhere");
         fs::create_symlink(o / "elsewhere", w / "out");
         return (w / "out").string();
       },
       {},
       {"O/elsewhere"}},
      {"links in the workspace are not followed",
       [](const fs::path& w, const fs::path& o) {
         fs::create_directories(o / "precious");
         writeFile(o / "precious" / "keep.txt", "x");
         fs::create_directories(w / "task-2");
         fs::create_symlink(o / "precious", w / "task-2" / "link");
         return (w / "task-2").string();
       },
       {"W/task-2"},
       {"O/precious/keep.txt"}},
      {"Workspaces a link to a data disk: a folder of the disk not spelled through it",
       [](const fs::path& w, const fs::path& o) {
         fs::create_directories(o / "disk" / "Photos");
         fs::remove(w);
         fs::create_symlink(o / "disk", w);
         return (o / "disk" / "Photos").string();
       },
       {},
       {"O/disk/Photos"}},
      {"Workspaces a link to a data disk: a workspace through it",
       [](const fs::path& w, const fs::path& o) {
         fs::create_directories(o / "disk" / "task-3");
         fs::remove(w);
         fs::create_symlink(o / "disk", w);
         return (w / "task-3").string();
       },
       {"O/disk/task-3"},
       {"O/disk"}},
      {"relative path",
       [](const fs::path& w, const fs::path&) {
         fs::create_directories(w / "rel");
         return std::string("Workspaces/rel");
       },
       {},
       {"W/rel"}},
  };
  for (const auto& c : cases) {
    fs::path base = makeTempFolder("ws");
    PersistenceService root(base / "VeltaAgent");
    fs::path outside = base / "outside";
    fs::create_directories(outside);
    SetClock clock;
    TaskStore store(root, {.clock = &clock});
    AgentTask task = makeTask("t", at(1));
    task.workspacePath = c.setup(root.workspacesDirectory(), outside);
    task.workspaceMade = true;
    store.setTasks({task});
    store.delete_(task.id, true);
    BackgroundWork::instance().waitForAll();  // the folder goes on a worker
    auto resolve = [&](const std::string& rel) {
      return (rel[0] == 'W' ? root.workspacesDirectory() : outside) / rel.substr(rel.size() > 1 ? 2 : 1);
    };
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(resolve(g))) << c.name << ": " << g;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(resolve(k))) << c.name << ": " << k;
    EXPECT_TRUE(store.tasks().empty()) << c.name;
  }
}

// Only a folder the app made for the task goes with it: the record says so when the app made it,
// an import's word for it is never taken, and a record from before it was kept is believed only
// for a folder shaped as the app makes one. Judged by what is on disk after the delete, and the
// delete dialog offers exactly the folders that go.
TEST(TaskChanges, OnlyAFolderTheAppMadeForTheTaskGoesWithIt) {
  struct Case {
    const char* name;
    std::string folder;  // in Workspaces
    bool records;        // holds the app's `.velta`
    std::optional<bool> made;
    bool imported;
    bool goes;
    bool workspacesOnDataDisk = false;
  } const cases[] = {
      {"made by the app", "report-1a2b3c", true, true, false, true},
      {"made by the app, renamed since", "My Report", true, true, false, true},
      {"adopted by the app", "report-1a2b3c", true, false, false, false},
      {"older record, the app's shape", "report-1a2b3c", true, std::nullopt, false, true},
      {"older record, no records folder", "report-1a2b3c", false, std::nullopt, false, false},
      {"older record, the user's folder", "Music", true, std::nullopt, false, false},
      {"older record, upper case", "Report-1A2B3C", true, std::nullopt, false, false},
      {"older record, too short a suffix", "report-1a2b3", true, std::nullopt, false, false},
      {"older record, nested", "music/report-1a2b3c", true, std::nullopt, false, false},
      {"imported, saying made", "Music", true, true, true, false},
      {"imported, the app's shape", "report-1a2b3c", true, true, true, false},
      {"imported, older record", "report-1a2b3c", true, std::nullopt, true, false},
      {"imported onto a data disk", "Music", false, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = makeTempFolder("made-by-app");
    PersistenceService root(base / "VeltaAgent");
    if (c.workspacesOnDataDisk) {
      fs::create_directories(base / "disk");
      fs::create_directories(root.rootDirectory());
      fs::remove(root.workspacesDirectory());
      fs::create_directory_symlink(base / "disk", root.workspacesDirectory());
    }
    const fs::path folder = root.workspacesDirectory() / c.folder;
    fs::create_directories(folder);
    writeFile(folder / "song.flac", "the user's");
    if (c.records) fs::create_directories(folder / ".velta");
    AgentTask task = makeTask("t", at(1));
    task.workspacePath = folder.string();
    task.workspaceMade = c.made;
    fs::create_directories(root.rootDirectory() / "Tasks");
    if (!c.imported) writeFile(root.rootDirectory() / "Tasks" / taskFileName(task.id), encodeJSONFile(task.toJSON()));
    SetClock clock;
    TaskStore store(root, {.clock = &clock});
    if (c.imported) {
      ASSERT_EQ(store.importTasks({task}), 1);
    }
    ASSERT_TRUE(store.task(task.id));
    EXPECT_EQ(store.workspaceToRemove(task.id).has_value(), c.goes) << "offered";
    store.delete_(task.id, true);
    BackgroundWork::instance().waitForAll();
    EXPECT_EQ(fs::exists(folder / "song.flac"), !c.goes);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
}

TEST(TaskChanges, KeepWorkspaceWhenNotAsked) {
  Fixture f("keep-ws");
  fs::path folder = f.root.workspacesDirectory() / "task";
  fs::create_directories(folder);
  AgentTask task = makeTask("t", at(1));
  task.workspacePath = folder.string();
  f.store.setTasks({task});
  f.store.delete_(task.id, false);
  EXPECT_TRUE(fs::exists(folder));
}

// A task deleted while its file is being written: the delete returns at once (the window never
// waits on the disk), and the folder and the file go only once that write has ended, which may
// be moving long texts out (the task is past its cap) and would otherwise bring the file back, or
// leave texts that no record names. Both ways the app deletes: the store's own, and the task
// row's (the folder after the run, the task at once).
TEST(TaskChanges, ADeleteDuringTheTasksWriteWaitsForNothingAndRemovesAfterIt) {
  struct Way {
    const char* name;
    std::function<void(TaskStore&, const AgentTask&)> remove;
  } const ways[] = {
      {"delete with workspace", [](TaskStore& s, const AgentTask& t) { s.delete_(t.id, true); }},
      {"folder, then the task",
       [](TaskStore& s, const AgentTask& t) {
         s.removeWorkspaceFolder(t);
         s.delete_(t.id, false);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    PersistenceService root = freshRoot("write-then-remove");
    const fs::path folder = root.workspacesDirectory() / "busy";
    fs::create_directories(folder / ".velta" / "outputs");
    AgentTask task = makeTask("t", at(1));
    task.workspacePath = folder.string();
    task.workspaceMade = true;
    TaskMessage large;
    large.text = std::string(200'000, 'x');
    task.messages.push_back(large);
    std::promise<void> begun;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false}, goneWhileWriting{false}, releasedLate{false};
    SetClock clock;
    TaskStore store(root, {.clock = &clock, .recordCap = 64 * 1024, .writing = [&, released](const Uuid& id) {
                             if (id != task.id || held.exchange(true)) return;
                             begun.set_value();
                             // Bounded only so that a delete that waits for the writer fails, not hangs.
                             if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready) releasedLate = true;
                             goneWhileWriting = !fs::exists(folder);
                           }});
    store.setTasks({task});
    store.save(task);
    begun.get_future().wait();
    way.remove(store, task);
    EXPECT_FALSE(releasedLate) << "the delete waited for the write";
    EXPECT_FALSE(store.task(task.id));
    EXPECT_TRUE(fs::exists(folder)) << "removed while its task's file was being written";
    release.set_value();
    store.waitForWrites();
    EXPECT_FALSE(goneWhileWriting);
    EXPECT_FALSE(fs::exists(taskFile(store, task.id))) << "the ended write brought the file back";
    EXPECT_FALSE(fs::exists(store.textsFolder() / task.id.toString())) << "the ended write left its moved texts";
    EXPECT_TRUE(waitUntil(
        [&] {
          QCoreApplication::processEvents();
          return !fs::exists(folder);
        },
        std::chrono::seconds(10)));  // on a worker
    EXPECT_TRUE(store.saveFailures().empty());
  }
}

// A folder belongs to one task. However another task names it (another spelling, a link to it,
// a folder inside it or around it), deleting a task with its workspace never takes a folder
// another task uses, and the delete dialog is not offered it; once no other task uses it, it is.
TEST(TaskChanges, DeletingNeverTakesAnotherTasksFolder) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& shared)> other;  // the other task's workspace
  } const cases[] = {
      {"the same path", [](const fs::path& w) { return w.string(); }},
      {"a trailing slash", [](const fs::path& w) { return w.string() + "/"; }},
      {"through . and ..", [](const fs::path& w) { return (w.parent_path() / "." / "x" / ".." / w.filename()).string(); }},
      {"a link to it",
       [](const fs::path& w) {
         fs::create_symlink(w, w.parent_path() / "alias");
         return (w.parent_path() / "alias").string();
       }},
      {"a folder inside it",
       [](const fs::path& w) {
         fs::create_directories(w / "inner");
         return (w / "inner").string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f("shared-folder");
    const fs::path shared = f.root.workspacesDirectory() / "report";
    fs::create_directories(shared);
    writeFile(shared / "precious-report.md", "keep me");
    AgentTask owner = makeTask("owner", at(2));
    owner.workspacePath = shared.string();
    owner.workspaceMade = true;
    AgentTask other = makeTask("other", at(1));
    other.workspaceMade = true;
    other.workspacePath = c.other(shared);
    f.store.setTasks({owner, other});
    for (const AgentTask& t : {owner, other}) {
      EXPECT_EQ(f.store.workspaceToRemove(t.id), std::nullopt) << t.title;
      f.store.removeWorkspaceFolder(t);
    }
    f.store.delete_(other.id, true);
    BackgroundWork::instance().waitForAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(readFile(shared / "precious-report.md"), "keep me");
    // Alone with it now, the owner may take its folder.
    EXPECT_EQ(f.store.workspaceToRemove(owner.id), fs::weakly_canonical(shared));
    f.store.delete_(owner.id, true);
    BackgroundWork::instance().waitForAll();
    EXPECT_FALSE(fs::exists(shared));
  }
}

// Makes `file` impossible to unlink for this process (a folder without write permission, or for
// root the immutable flag); undone when it goes. False when this file system allows neither.
class Unremovable {
 public:
  explicit Unremovable(fs::path file) : file_(std::move(file)) {
    if (::geteuid() != 0) {
      fs::permissions(file_.parent_path(), fs::perms(0500));
      held_ = true;
      return;
    }
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      held_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~Unremovable() {
    if (!held_) return;
    if (::geteuid() != 0) {
      fs::permissions(file_.parent_path(), fs::perms(0700));
      return;
    }
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool held() const { return held_; }

 private:
  fs::path file_;
  bool held_ = false;
};

// Asked to go with its task, a folder that stays is said, with the file system's reason; the task
// goes all the same. One that goes says nothing.
TEST(TaskChanges, AWorkspaceFolderThatCannotBeDeletedIsSaid) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "free");
    Fixture f("undeletable");
    const fs::path folder = f.root.workspacesDirectory() / "task";
    fs::create_directories(folder / "inner");
    writeFile(folder / "inner" / "kept.txt", "x");
    AgentTask task = makeTask("t", at(1));
    task.workspacePath = folder.string();
    task.workspaceMade = true;
    f.store.setTasks({task});
    std::vector<std::pair<QString, QString>> said;
    QObject::connect(&f.store, &TaskStore::workspaceNotRemoved,
                     [&](const QString& where, const QString& reason) { said.emplace_back(where, reason); });
    std::optional<Unremovable> lock;
    if (locked) {
      lock.emplace(folder / "inner" / "kept.txt");
      if (!lock->held()) GTEST_SKIP() << "this file system lets every file be removed";
    }
    f.store.delete_(task.id, true);
    BackgroundWork::instance().waitForAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.store.tasks().empty());
    if (!locked) {
      EXPECT_TRUE(said.empty());
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].first.toStdString(), fs::weakly_canonical(folder).string());
    EXPECT_FALSE(said[0].second.isEmpty());
    EXPECT_TRUE(fs::exists(folder / "inner" / "kept.txt"));
  }
}

// A "Delete Task & Workspace" killed midway (after the task's file went, before its folder had)
// leaves a record: the next start finishes removing that folder and says so, unless a task still
// uses it (the app ended before the task went). A finished delete leaves no record, and nothing
// but a recorded folder inside Workspaces is ever taken: a user's folder there stays.
TEST(TaskChanges, ADeleteCutShortIsFinishedAtTheNextStart) {
  {
    Fixture f("delete-record");
    const fs::path folder = f.root.workspacesDirectory() / "done-1a2b3c";
    fs::create_directories(folder / ".velta");
    AgentTask task = makeTask("t", at(1));
    task.workspacePath = folder.string();
    task.workspaceMade = true;
    f.store.setTasks({task});
    f.store.delete_(task.id, true);
    BackgroundWork::instance().waitForAll();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(f.store.unfinishedFolder())) << "no record outlives its delete";
  }
  const struct {
    const char* name;
    bool stillATask;     // the task that named it is still listed
    bool recorded = true;
    bool gone;
  } cases[] = {
      {"killed after the task went", false, true, true},
      {"killed before the task went", true, true, false},
      {"a user's folder nobody recorded", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PersistenceService root = freshRoot("delete-cut");
    const fs::path folder = fs::weakly_canonical(root.workspacesDirectory()) / "half-4d5e6f";
    fs::create_directories(folder / "src");
    writeFile(folder / "src" / "left.txt", "what the kill left");
    const fs::path unfinished = root.rootDirectory() / "Unfinished";
    fs::create_directories(unfinished);
    if (c.recorded) writeFile(unfinished / "removal-1", folder.string());
    if (c.stillATask) {
      AgentTask task = makeTask("still here", at(1));
      task.workspacePath = folder.string();
      fs::create_directories(root.rootDirectory() / "Tasks");
      writeFile(root.rootDirectory() / "Tasks" / taskFileName(task.id), encodeJSONFile(task.toJSON()));
    }
    TaskStore store(root);
    const std::vector<std::string> lines = testing::errorLinesOf([&] {
      store.sweepLeftovers();
      BackgroundWork::instance().waitForAll();
    });
    EXPECT_EQ(!fs::exists(folder), c.gone);
    EXPECT_EQ(lines.size(), c.gone ? 1u : 0u);
    if (c.gone) {
      EXPECT_NE(lines[0].find(folder.string()), std::string::npos) << lines[0];
    }
    EXPECT_FALSE(fs::exists(unfinished / "removal-1")) << "the record is done with";
  }
}

// A task file loading left aside still names its task's folder: deleting another task that names
// it too never takes it, and an import never gives it away.
TEST(TaskChanges, AFolderOfATaskLeftAsideStaysItsTasks) {
  const PersistenceService root = freshRoot("skipped-folder");
  const fs::path shared = root.workspacesDirectory() / "report";
  fs::create_directories(shared);
  writeFile(shared / "precious-report.md", "keep me");
  fs::create_directories(root.rootDirectory() / "Tasks");
  writeFile(root.rootDirectory() / "Tasks" / "from-a-newer-app.json",
            Json{{"title", "Newer"}, {"workspacePath", shared.string()}, {"messages", "not a list"}}.dump());
  AgentTask listed = makeTask("listed", at(2));
  listed.workspacePath = shared.string();
  SetClock clock;
  TaskStore store(root, {.clock = &clock});
  ASSERT_EQ(store.skippedFiles().size(), 1u);
  store.setTasks({listed});

  EXPECT_EQ(store.workspaceToRemove(listed.id), std::nullopt);
  AgentTask incoming = makeTask("incoming", at(3));
  incoming.workspacePath = shared.string();
  ImportPlan plan = store.planImport({incoming});
  ASSERT_EQ(plan.tasks.size(), 1u);
  EXPECT_EQ(plan.tasks[0].workspacePath, std::nullopt);
  store.delete_(listed.id, true);
  BackgroundWork::instance().waitForAll();
  EXPECT_EQ(readFile(shared / "precious-report.md"), "keep me");
}

TEST(TaskChanges, FilesAreWrittenPrivate) {
  AgentTask task = makeTask("t", at(1));
  Fixture f("modes");
  fs::path file = taskFile(f.store, task.id);
  writeFile(file, "old");
  fs::permissions(file, fs::perms(0644));
  f.store.setTasks({task});
  f.store.update(task, false);
  f.store.waitForWrites();
  EXPECT_EQ(fileMode(file), 0600u);
  EXPECT_EQ(decodeTaskFile(readFile(file)), task);
}

// A task whose file would pass the cap it is read back with is not saved as it is: the next
// start must load every file the store wrote. Where its texts cannot move (a file in the place of
// its folder of moved texts) the save fails; an import of such a task moves its text into its
// own folder, with no workspace made for it.
TEST(TaskChanges, NothingIsWrittenThatTheStoreCannotReadBack) {
  auto huge = [] {
    AgentTask task = makeTask("huge", at(200));
    TaskMessage message;
    message.kind = TaskMessage::Kind::agentRun;
    message.text = std::string(size_t(11'600'000), '\x01');  // six bytes each in JSON
    message.outcome = AgentRunOutcome::completed(message.text);
    task.messages = {message};
    return task;
  };
  AgentTask small = makeTask("small", at(100));
  AgentTask saved = huge();
  Fixture f("record_size", {small});
  fs::create_directories(f.store.textsFolder());
  testing::writeFile(f.store.textsFolder() / saved.id.toString(), "not a folder");
  f.store.setTasks({saved, small});
  f.store.save(saved);
  const AgentTask imported = huge();
  EXPECT_EQ(f.store.importTasks({imported}), 1);
  f.store.waitForWrites();
  EXPECT_EQ(f.store.saveFailures().count(saved.id), 1u);
  ASSERT_TRUE(f.store.task(imported.id));
  EXPECT_FALSE(f.store.task(imported.id)->workspacePath);
  EXPECT_TRUE(fs::is_directory(f.store.textsFolder() / imported.id.toString()));

  TaskStore reloaded(f.root);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(f.store.tasksFolder())) files += entry.path().extension() == ".json";
  EXPECT_EQ(reloaded.tasks().size(), files);
  EXPECT_TRUE(reloaded.task(small.id));
  EXPECT_TRUE(reloaded.task(imported.id));
}

// A task past the cap is saved with its largest texts moved to its own folder of the data folder,
// the list taking the same form, whether it has a workspace or not.
TEST(TaskChanges, ATaskPastTheCapMovesItsLargestTextsOut) {
  const std::string answer(size_t(1) << 20, '\x01');  // six bytes each in JSON
  const std::string thinking(40'000, 't');
  for (const bool withWorkspace : {true, false}) {
    SCOPED_TRACE(withWorkspace);
    AgentTask task = makeTask("long", at(100));
    if (withWorkspace) task.workspacePath = makeTempFolder("moved-out").string();
    for (int run = 0; run < 12; ++run) {
      TaskMessage message;
      message.kind = TaskMessage::Kind::agentRun;
      message.text = answer;
      message.outcome = AgentRunOutcome::completed(answer);
      AgentStep step;
      step.text = answer;
      step.thinking = thinking;
      message.steps = std::vector<AgentStep>{step};
      task.messages.push_back(message);
    }
    Fixture f(withWorkspace ? "moved-out" : "not-moved", {makeTask("other", at(50))});
    f.store.setTasks({task});
    f.store.update(task, false);
    f.store.waitForWrites();
    // With a workspace or without, the texts go to the task's own folder of the data folder.
    EXPECT_TRUE(f.store.saveFailures().empty()) << unsavedTasksText(f.store);

    TaskStore reloaded(f.root);
    ASSERT_TRUE(reloaded.task(task.id));
    const AgentTask again = *reloaded.task(task.id);
    ASSERT_EQ(again.messages.size(), 12u);
    const AgentTask listed = *f.store.task(task.id);
    for (size_t i = 0; i < again.messages.size(); ++i) {
      // The list took the file's form.
      EXPECT_EQ(again.messages[i].text, listed.messages[i].text) << i;
      EXPECT_EQ(again.messages[i].steps->front().thinking, listed.messages[i].steps->front().thinking) << i;
    }
    const TaskMessage& newest = again.messages.back();
    EXPECT_EQ(newest.text, answer);
    EXPECT_EQ(newest.outcome->text, answer);
    EXPECT_EQ(newest.steps->front().text, answer);
    const TaskMessage& oldest = again.messages.front();
    EXPECT_LT(oldest.text.size(), 4000u);
    EXPECT_EQ(oldest.outcome->text, oldest.text);
    EXPECT_EQ((*oldest.steps)[0].text, oldest.text);
    // The answers made room enough: the smaller thinking stays where it was.
    EXPECT_EQ(oldest.steps->front().thinking, thinking);
    const std::string note = "the full text is in ";
    const size_t at = oldest.text.find(note);
    ASSERT_NE(at, std::string::npos) << oldest.text.substr(oldest.text.size() - 200);
    std::string file = oldest.text.substr(at + note.size());
    file.pop_back();
    EXPECT_EQ(fs::path(file).parent_path(), f.store.textsFolder() / task.id.toString());
    EXPECT_EQ(readFile(file), answer);
    EXPECT_EQ(testing::fileMode(file), 0600u);
    if (withWorkspace) {
      EXPECT_FALSE(fs::exists(fs::path(*task.workspacePath) / ".velta" / "outputs"));
    }
  }
}

// A write that fails keeps the change in memory and the old file, names the task with the
// reason until a later write succeeds, and every later write tries the task again; each failed
// write is news.
TEST(TaskChanges, FailedWritesAreNamedAndRetried) {
  SmallDisk disk("full_disk");
  SetClock clock;
  PersistenceService root(disk.root() / "VeltaAgent");
  TaskStore store(root, {.clock = &clock});
  AgentTask a = makeTask("a", at(300));
  AgentTask b = makeTask("b", at(200));
  store.setTasks({a, b});
  store.save(a);
  store.save(b);
  store.waitForWrites();
  ASSERT_TRUE(store.saveFailures().empty());
  int notices = 0;
  QObject::connect(&store, &TaskStore::saveFailuresChanged, [&] { ++notices; });

  // A full disk where the machine lets a test mount one; a folder in the file's place elsewhere.
  auto breakWrites = [&] {
    if (disk.mounted()) return disk.fill();
    fs::remove(taskFile(store, a.id));
    fs::create_directory(taskFile(store, a.id));
  };
  auto mendWrites = [&] {
    if (disk.mounted()) return disk.empty();
    fs::remove(taskFile(store, a.id));
  };
  const std::string before = disk.mounted() ? readFile(taskFile(store, a.id)) : std::string();
  breakWrites();
  a.pinned = true;
  store.update(a, false);
  store.waitForWrites();
  EXPECT_TRUE(store.task(a.id)->pinned) << "the change stays in memory";
  ASSERT_EQ(store.saveFailures().count(a.id), 1u);
  EXPECT_FALSE(store.saveFailures().at(a.id).empty());
  if (disk.mounted()) {
    EXPECT_NE(store.saveFailures().at(a.id).find("No space left on device"), std::string::npos)
        << store.saveFailures().at(a.id);
    EXPECT_EQ(readFile(taskFile(store, a.id)), before) << "the old file stays whole";
  }
  EXPECT_EQ(notices, 1);
  store.update(a, false);
  store.waitForWrites();
  EXPECT_EQ(notices, 2) << "each failure is news, so that each can be said";

  mendWrites();
  b.title = "b, renamed";
  store.update(b, false);  // writes b and tries a again
  store.waitForWrites();
  EXPECT_TRUE(store.saveFailures().empty());
  EXPECT_EQ(notices, 3);
  EXPECT_TRUE(decodeTaskFile(readFile(taskFile(store, a.id)))->pinned);
  EXPECT_EQ(decodeTaskFile(readFile(taskFile(store, b.id)))->title, "b, renamed");

  breakWrites();
  a.pinned = false;
  store.update(a, false);
  ASSERT_FALSE(store.retryFailedSaves());
  {
    std::vector<std::string> lines;
    ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(exitStatusAfterSaving(store, 0), 1) << "quitting names what is lost";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("“a” (" + taskFile(store, a.id).string() + "): ", 0), 0u) << lines[1];
  }
  mendWrites();
  EXPECT_TRUE(store.retryFailedSaves());
  EXPECT_FALSE(decodeTaskFile(readFile(taskFile(store, a.id)))->pinned);

  breakWrites();
  store.update(a, true);
  store.delete_(a.id, false);
  EXPECT_TRUE(store.saveFailures().empty()) << "a deleted task is no longer owed a file";
  mendWrites();
}

// Files are written away from the caller and in order: the latest of several changes is what
// stays, a task deleted while its write waits gets no file back, a write's outcome reaches the
// store through the event loop, and a store that goes writes what was still queued first.
TEST(TaskChanges, WritesLeaveTheCallerAndKeepTheirOrder) {
  AgentTask a = makeTask("a", at(2));
  AgentTask b = makeTask("b", at(1));
  PersistenceService root = freshRoot("writer_order");
  {
    TaskStore store(root);
    store.setTasks({a, b});
    for (int i = 1; i <= 50; ++i) {
      a.title = "a" + std::to_string(i);
      store.update(a, false);
    }
    store.update(b, false);
    store.delete_(b.id, false);

    AgentTask c = makeTask("c", at(3));
    fs::create_directories(taskFile(store, c.id));  // a folder where its file belongs
    store.setTasks({a, c});
    int notices = 0;
    QObject::connect(&store, &TaskStore::saveFailuresChanged, [&] { ++notices; });
    store.update(c, false);
    EXPECT_TRUE(testing::waitUntil(
        [&] {
          QCoreApplication::processEvents();
          return notices == 1;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(store.saveFailures().count(c.id), 1u);
    fs::remove(taskFile(store, c.id));
  }
  TaskStore reloaded(root);
  ASSERT_EQ(reloaded.tasks().size(), 1u) << "b was deleted; c never written";
  EXPECT_EQ(reloaded.tasks()[0].title, "a50");
}

TEST(TaskImport, AllKnownWritesNothing) {
  AgentTask a = makeTask("a", at(2));
  AgentTask b = makeTask("b", at(1));
  Fixture f("import-known", {a, b});
  std::string before = readFile(taskFile(f.store, a.id));
  AgentTask changed = a;
  changed.title = "changed elsewhere";
  EXPECT_EQ(f.store.importTasks({changed, b}), 0);
  EXPECT_EQ(f.store.tasks(), (std::vector<AgentTask>{a, b}));
  EXPECT_EQ(readFile(taskFile(f.store, a.id)), before);
}

TEST(TaskImport, WhatIsAddedAndStored) {
  Fixture f("import");
  AgentTask known = makeTask("known", at(50));
  f.store.save(known);
  f.store.setTasks({known});
  fs::path inside = f.root.workspacesDirectory() / "imported";
  fs::create_directories(inside);

  AgentTask running = makeTask("running", at(10), AgentTaskStatus::running);
  AgentTask twinOld = makeTask("twin old", at(20));
  AgentTask twinNew = twinOld;
  twinNew.title = "twin new";
  twinNew.updatedAt = at(90);
  AgentTask foreign = makeTask("foreign", at(30));
  foreign.workspacePath = "/home/someone/project";
  AgentTask local = makeTask("local", at(40));
  local.workspacePath = inside.string();
  AgentTask root = makeTask("root", at(41));
  root.workspacePath = f.root.workspacesDirectory().string();
  AgentTask unwritable = makeTask("unwritable", at(60));
  fs::create_directories(taskFile(f.store, unwritable.id));  // a folder where its file belongs

  int added = f.store.importTasks({running, twinOld, known, foreign, twinNew, local, root, unwritable});
  EXPECT_EQ(added, 5);
  std::vector<std::string> titles;
  for (const auto& t : f.store.tasks()) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"twin new", "known", "root", "local", "foreign", "running"}));

  auto stored = [&](const AgentTask& t) { return decodeTaskFile(readFile(taskFile(f.store, t.id))); };
  EXPECT_EQ(stored(running)->status, AgentTaskStatus::idle);
  EXPECT_EQ(stored(twinOld)->title, "twin new");
  EXPECT_EQ(stored(foreign)->workspacePath, std::nullopt);
  EXPECT_EQ(stored(local)->workspacePath, inside.string());
  EXPECT_EQ(stored(root)->workspacePath, std::nullopt);
  EXPECT_EQ(f.store.task(unwritable.id), std::nullopt);
  EXPECT_EQ(fileMode(taskFile(f.store, running.id)), 0600u);
}

TEST(TaskImport, FilesWrittenAwayFromTheStoreMergeAgainstTheListOfThen) {
  AgentTask known = makeTask("known", at(50));
  Fixture f("import-split", {known});
  AgentTask a = makeTask("a", at(10));
  AgentTask b = makeTask("b", at(20));
  ImportPlan plan = f.store.planImport({known, a, b});

  // While the files are written the main thread stores a task of b's id itself.
  AgentTask here = b;
  here.title = "b here";
  f.store.save(here);
  f.store.setTasks({known, here});
  f.store.waitForWrites();
  int changes = 0;
  QObject::connect(&f.store, &TaskStore::tasksChanged, [&] { ++changes; });
  ImportWritten written = TaskStore::writeImport(std::move(plan));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(f.store.tasks(), (std::vector<AgentTask>{known, here}));
  ASSERT_EQ(written.tasks.size(), 1u);
  EXPECT_EQ(written.tasks[0].id, a.id);
  EXPECT_EQ(decodeTaskFile(readFile(taskFile(f.store, b.id)))->title, "b here");

  // Also with its file written, an id that reached the list meanwhile keeps the list's task.
  written.tasks.push_back(b);
  const ImportOutcome outcome = f.store.mergeImported(std::move(written));
  EXPECT_EQ(outcome.added, 1);
  EXPECT_EQ(outcome.alreadyPresent, 2u) << "known, and b that came meanwhile";
  std::vector<std::string> titles;
  for (const auto& t : f.store.tasks()) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"known", "b here", "a"}));
}

// An import counts only what it wrote: on a full disk nothing is added and every task is a
// failure with its reason; an id repeated inside the file is not "already present".
TEST(TaskImport, CountsOnlyWhatItWrote) {
  SmallDisk disk("import_full", 1024 * 1024);
  PersistenceService root(disk.root() / "VeltaAgent");
  TaskStore store(root);
  AgentTask known = makeTask("known", at(50));
  store.save(known);
  store.setTasks({known});
  store.waitForWrites();
  AgentTask a = makeTask("a", at(10));
  AgentTask b = makeTask("b", at(20));
  AgentTask twin = a;
  twin.title = "a again";

  if (disk.mounted()) {
    disk.fill();
  } else {
    for (const AgentTask& t : {a, b}) fs::create_directories(taskFile(store, t.id));
  }
  ImportOutcome full = store.mergeImported(TaskStore::writeImport(store.planImport({a, known, b, twin})));
  EXPECT_EQ(full.added, 0);
  EXPECT_EQ(full.alreadyPresent, 1u);
  EXPECT_EQ(full.repeated, 1u);
  EXPECT_EQ(full.failed, 2u);
  EXPECT_FALSE(full.failure.empty());
  EXPECT_EQ(store.tasks().size(), 1u);

  if (disk.mounted()) {
    disk.empty();
  } else {
    for (const AgentTask& t : {a, b}) fs::remove(taskFile(store, t.id));
  }
  ImportOutcome room = store.mergeImported(TaskStore::writeImport(store.planImport({a, known, b, twin})));
  EXPECT_EQ(room.added, 2);
  EXPECT_EQ(room.alreadyPresent, 1u);
  EXPECT_EQ(room.repeated, 1u);
  EXPECT_EQ(room.failed, 0u);
  TaskStore reloaded(root);
  EXPECT_EQ(reloaded.tasks().size(), 3u);
}

// An imported task never gets a folder another task uses, here or earlier in the same import,
// however the record spells it: it comes without one and the outcome counts it. Deleting it with
// its workspace then leaves the other task's files, and its own.
TEST(TaskImport, AFolderBelongsToOneTask) {
  Fixture f("import-folders");
  const fs::path w = f.root.workspacesDirectory();
  fs::create_directories(w / "report");
  writeFile(w / "report" / "precious-report.md", "keep me");
  fs::create_symlink(w / "report", w / "alias");
  fs::create_directories(w / "fresh");
  AgentTask here = makeTask("here", at(100));
  here.workspacePath = (w / "report").string();
  AgentTask nested = makeTask("nested", at(101));
  nested.workspacePath = (w / "nest" / "inner").string();
  for (const AgentTask& t : {here, nested}) f.store.save(t);
  f.store.setTasks({here, nested});

  struct Claim {
    const char* name;
    fs::path path;
    bool kept;
  } const claims[] = {
      {"the folder of a task here", w / "report", false},
      {"it with a trailing slash", (w / "report").string() + "/", false},
      {"it through ..", w / "fresh" / ".." / "report", false},
      {"a link to it", w / "alias", false},
      {"a folder inside it", w / "report" / "sub", false},
      {"a folder of its own", w / "fresh", true},
      {"that folder again, later in the import", w / "fresh" / ".", false},
      {"a folder around one of a task here", w / "nest", false},
      {"the Workspaces folder itself (no workspace at all)", w, false},
  };
  std::vector<AgentTask> incoming;
  for (const Claim& claim : claims) {
    AgentTask task = makeTask(claim.name, at(10 + int(incoming.size())));
    task.workspacePath = claim.path.string();
    incoming.push_back(task);
  }
  const ImportOutcome outcome = f.store.mergeImported(TaskStore::writeImport(f.store.planImport(incoming)));
  EXPECT_EQ(outcome.added, int(std::size(claims)));
  EXPECT_EQ(outcome.workspaceTaken, std::size(claims) - 2) << "all but the fresh one; the Workspaces folder itself is no workspace";
  for (size_t i = 0; i < std::size(claims); ++i) {
    SCOPED_TRACE(claims[i].name);
    const auto listed = f.store.task(incoming[i].id);
    ASSERT_TRUE(listed);
    const auto stored = decodeTaskFile(readFile(taskFile(f.store, incoming[i].id)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->workspacePath, listed->workspacePath);
    EXPECT_EQ(listed->workspacePath.has_value(), claims[i].kept);
    f.store.delete_(incoming[i].id, true);
  }
  // A folder goes after its task file's last write, through a call posted to this thread.
  f.store.waitForWrites();
  QCoreApplication::sendPostedEvents();
  BackgroundWork::instance().waitForAll();
  EXPECT_EQ(readFile(w / "report" / "precious-report.md"), "keep me");
  // Even its own folder stays: the app did not make it for that task here.
  EXPECT_TRUE(fs::exists(w / "fresh")) << "an imported task's folder went with it";
  EXPECT_TRUE(f.store.task(here.id));
}

// Many tasks at once: each id is looked up once, and all of them arrive.
TEST(TaskImport, TwentyThousandTasks) {
  Fixture f("import_many");
  std::vector<AgentTask> incoming;
  for (int i = 0; i < 20'000; ++i) incoming.push_back(makeTask("t" + std::to_string(i), at(i)));
  incoming.push_back(incoming.front());
  const ImportOutcome outcome = f.store.mergeImported(TaskStore::writeImport(f.store.planImport(incoming)));
  EXPECT_EQ(outcome.added, 20'000);
  EXPECT_EQ(outcome.repeated, 1u);
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_EQ(f.store.tasks().front().title, "t19999");
}

// The app's import reads its file record by record, twice, and writes a few tasks at a time; it
// must bring in what reading the whole file at once would: the same tasks in the same form, the
// same counts (ids already here, ids repeated in the file with the newest kept, folders taken or
// outside Workspaces). Judged against the whole-file import over one case of each.
TEST(TaskImport, ReadingRecordByRecordImportsWhatTheWholeFileWould) {
  Fixture whole("import-whole");
  Fixture streamed("import-streamed");
  std::vector<AgentTask> incoming;
  const AgentTask known = makeTask("known", at(1));
  for (Fixture* f : {&whole, &streamed}) f->store.setTasks({known});
  incoming.push_back(known);
  for (int i = 0; i < 300; ++i) incoming.push_back(makeTask("t" + std::to_string(i), at(10 + i)));
  AgentTask newer = incoming[5];
  newer.title = "newer";
  newer.updatedAt = at(1000);
  incoming.push_back(newer);
  incoming.push_back(incoming[6]);  // the same again: the first is kept
  incoming[7].workspacePath = "/home/someone/project";
  incoming[8].workspacePath = "Workspaces/relative";
  incoming[9].status = AgentTaskStatus::running;
  incoming[10].workspaceMade = true;
  for (Fixture* f : {&whole, &streamed}) {
    const fs::path w = f->root.workspacesDirectory();
    fs::create_directories(w / "shared");
    fs::create_directories(w / "own");
  }
  auto placed = [&](Fixture& f) {
    std::vector<AgentTask> tasks = incoming;
    tasks[11].workspacePath = (f.root.workspacesDirectory() / "shared").string();
    tasks[12].workspacePath = (f.root.workspacesDirectory() / "shared" / ".").string();
    tasks[13].workspacePath = (f.root.workspacesDirectory() / "own").string();
    return tasks;
  };
  const ImportOutcome expected = whole.store.mergeImported(TaskStore::writeImport(whole.store.planImport(placed(whole))));

  const std::vector<AgentTask> file = placed(streamed);
  size_t readings = 0;
  auto [written, end] = TaskStore::importStream(streamed.store.importBasis(), [&](const std::function<void(AgentTask)>& each) {
    ++readings;
    for (const AgentTask& task : file) each(task);
    return ImportReadEnd{};
  });
  EXPECT_EQ(readings, 2u);
  EXPECT_EQ(end.failure, "");
  const ImportOutcome outcome = streamed.store.mergeImported(std::move(written));
  EXPECT_EQ(outcome.added, expected.added);
  EXPECT_EQ(outcome.alreadyPresent, expected.alreadyPresent);
  EXPECT_EQ(outcome.repeated, expected.repeated);
  EXPECT_EQ(outcome.workspaceTaken, expected.workspaceTaken);
  EXPECT_EQ(outcome.workspaceOutside, expected.workspaceOutside);
  EXPECT_EQ(outcome.workspaceOutside, 2u);
  EXPECT_EQ(outcome.outsideExample, expected.outsideExample);
  EXPECT_EQ(outcome.failed, 0u);
  ASSERT_EQ(streamed.store.tasks().size(), whole.store.tasks().size());
  for (const AgentTask& task : whole.store.tasks()) {
    SCOPED_TRACE(task.title);
    auto other = streamed.store.task(task.id);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->title, task.title);
    EXPECT_EQ(other->status, task.status);
    EXPECT_EQ(other->workspaceMade, task.workspaceMade);
    EXPECT_EQ(other->workspacePath.has_value(), task.workspacePath.has_value());
    if (task.id != known.id) {
      EXPECT_TRUE(fs::exists(taskFile(streamed.store, task.id)));
    }
  }
  EXPECT_EQ(streamed.store.task(newer.id)->title, "newer");
}

// An import stopped at any record, in either reading, leaves the store as the summary says: none
// of its tasks when stopped in the first reading; else exactly the first tasks of the file it had
// reached in the second, each in a whole file, and its counts add up to the file's records. Judged
// against which record of each id the whole file's import takes, over every stopping point.
TEST(TaskImport, AStoppedImportKeepsWholeTasksAndCountsTheRest) {
  const AgentTask known = makeTask("known", at(1));
  std::vector<AgentTask> file;
  for (int i = 0; i < 9; ++i) file.push_back(makeTask("t" + std::to_string(i), at(10 + i)));
  file.insert(file.begin() + 3, known);
  AgentTask newer = file[1];
  newer.title = "newer";
  newer.updatedAt = at(500);
  file.push_back(newer);            // the same id again, newer: this record is the one taken
  file.insert(file.begin() + 6, file[4]);  // the same again, no newer: the first is taken
  // The records taken, in file order, as the whole file's import picks them.
  std::vector<Uuid> taken;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i].id == known.id) continue;
    bool best = true;
    for (size_t j = 0; j < file.size(); ++j) {
      if (j == i || file[j].id != file[i].id) continue;
      if (file[j].updatedAt > file[i].updatedAt || (file[j].updatedAt == file[i].updatedAt && j < i)) best = false;
    }
    if (best) taken.push_back(file[i].id);
  }
  ASSERT_EQ(taken.size(), 9u);

  struct Stop {
    bool firstReading;
    size_t at;  // the task whose progress asks to stop
  };
  std::vector<Stop> stops;
  for (size_t k = 1; k <= file.size(); ++k) stops.push_back({true, k});
  for (size_t k = 0; k <= taken.size(); ++k) stops.push_back({false, k});
  for (const Stop& stopAt : stops) {
    SCOPED_TRACE(std::string(stopAt.firstReading ? "first" : "second") + " reading, at " + std::to_string(stopAt.at));
    Fixture f("import-stopped", {known});
    std::stop_source stop;
    std::vector<size_t> heard;  // the second reading's tasks
    TransferWatch watch{stop.get_token(), [&](size_t done, size_t total) {
                          if (total > 0) heard.push_back(done);
                          if ((total == 0) == stopAt.firstReading && done == stopAt.at) stop.request_stop();
                        }};
    auto [written, end] = TaskStore::importStream(
        f.store.importBasis(),
        [&](const std::function<void(AgentTask)>& each) {
          for (const AgentTask& task : file) each(task);
          return ImportReadEnd{};
        },
        &watch, 1);  // each task a batch of its own: the progress then counts every one written
    const ImportOutcome outcome = f.store.mergeImported(std::move(written));
    const size_t reached = stopAt.firstReading ? 0 : stopAt.at;
    EXPECT_EQ(end.cancelled, stopAt.firstReading || reached < taken.size());
    EXPECT_EQ(size_t(outcome.added), reached);
    EXPECT_EQ(outcome.failed, 0u);
    if (!stopAt.firstReading) {
      EXPECT_EQ(end.notReached, taken.size() - reached);
      EXPECT_EQ(size_t(outcome.added) + outcome.alreadyPresent + outcome.repeated + outcome.failed + end.notReached,
                file.size());
      std::vector<size_t> counted;  // none written, then each task as it is written
      for (size_t k = 0; k <= reached; ++k) counted.push_back(k);
      EXPECT_EQ(heard, counted);
    }
    // The list and the folder hold the same tasks: the first `reached` taken, each file whole.
    ASSERT_EQ(f.store.tasks().size(), reached + 1);
    for (size_t k = 0; k < taken.size(); ++k) {
      EXPECT_EQ(f.store.task(taken[k]).has_value(), k < reached) << k;
      const fs::path path = taskFile(f.store, taken[k]);
      EXPECT_EQ(fs::exists(path), k < reached) << k;
      if (k < reached) {
        EXPECT_EQ(decodeTaskFile(readFile(path))->toJSON(), f.store.task(taken[k])->toJSON()) << k;
      }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(f.store.tasksFolder()), {}), std::ptrdiff_t(reached + 1));
  }
}

// The app's export runs on a worker as the store's: its progress reaches the store's state, a
// second export or import is refused meanwhile, and cancelling stops it through its watch; the
// export's end comes back once, with what it said.
TEST(TaskExport, RunsAsTheStoresAndStopsWhenCancelled) {
  Fixture f("export-run", {makeTask("a", at(1)), makeTask("b", at(2))});
  testing::TransferGate gate;
  testing::LetGoOnExit letGo{gate};
  int ends = 0;
  QObject::connect(&f.store, &TaskStore::exportRunningChanged, [&] { ends += !f.store.exportRunning(); });
  std::atomic<bool> sawStop{false};
  ASSERT_TRUE(f.store.beginExport(f.store.tasks(), [&](const std::vector<AgentTask>& tasks, const TransferWatch& watch) {
    for (size_t i = 1; i <= tasks.size(); ++i) watch.tell(i, tasks.size());
    gate.hold(watch.stop);
    sawStop = watch.stopped();
    return ExportResult{"Export cancelled; no file was written.", false, watch.stopped()};
  }));
  EXPECT_TRUE(f.store.exportRunning());
  EXPECT_FALSE(f.store.beginExport({}, [](const auto&, const auto&) { return ExportResult{}; }));
  EXPECT_FALSE(f.store.beginImport([](const auto&) { return ImportReadEnd{}; }));
  ASSERT_TRUE(waitUntil(
      [&] {
        QCoreApplication::processEvents();
        return gate.reached() == 1 && f.store.transfer() && f.store.transfer()->done == 2;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(f.store.transfer()->total, 2u);
  EXPECT_EQ(transferProgressText(*f.store.transfer()), "Exporting task 2 of 2\u2026");
  f.store.cancelTransfer();
  EXPECT_EQ(transferProgressText(*f.store.transfer()), "Cancelling the export\u2026");
  ASSERT_TRUE(waitUntil(
      [&] {
        QCoreApplication::processEvents();
        return !f.store.exportRunning();
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(f.store.transfer());
  ASSERT_TRUE(f.store.lastExport());
  EXPECT_TRUE(f.store.lastExport()->cancelled);
}

TEST(TaskExport, ProgressTexts) {
  using Kind = TransferProgress::Kind;
  const struct {
    TransferProgress progress;
    const char* text;
  } cases[] = {
      {{Kind::exporting, 0, 12, false}, "Exporting\u2026"},
      {{Kind::exporting, 3, 12, false}, "Exporting task 3 of 12\u2026"},
      {{Kind::exporting, 3, 12, true}, "Cancelling the export\u2026"},
      {{Kind::importing, 0, 0, false}, "Reading the file\u2026"},
      {{Kind::importing, 1, 0, false}, "Reading the file: 1 task so far\u2026"},
      {{Kind::importing, 40, 0, false}, "Reading the file: 40 tasks so far\u2026"},
      {{Kind::importing, 2, 5, false}, "Importing task 2 of 5\u2026"},
      {{Kind::importing, 2, 5, true}, "Cancelling the import\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(transferProgressText(c.progress), c.text);
}

}  // namespace
}  // namespace task_changes_test
}  // namespace velta
