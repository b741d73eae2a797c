// A task stays savable whatever grows in it: every field of a prompt or a run, alone or all at
// once, in plain text or in control characters (six bytes each once stored), saved after each of
// thirty runs; in every state of the place its texts go (the task's folder of the data folder: a
// full disk, a file or a link where a folder belongs; the workspace gone or none), with the cap
// reached by one value or by many; and the realistic
// case of 5,000 steps of a few KB each. The oracle compares every string of the file with what
// the task really held: the same, or a stand-in whose named file holds it whole; a save that
// cannot keep everything fails, is said, and leaves the task whole in the list.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <iostream>
#include <map>

#include "platform/atomic_file.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "state_fixtures.h"

namespace velta {
namespace task_size_test {
namespace {

using testing::at;
using testing::freshRoot;
using testing::makeTask;
using testing::makeTempFolder;
using testing::readFile;
using testing::SmallDisk;
namespace fs = std::filesystem;

// A small cap keeps the test quick; the rule scales with it (see movedToStore).
constexpr size_t kCap = 256 * 1024;
constexpr size_t kValueBytes = 12 * 1024;
constexpr int kRuns = 30;

// One run's records: the prompt and the run, with nothing large yet.
struct Turn {
  TaskMessage prompt;
  TaskMessage run;
};

Turn plainTurn(int n) {
  Turn turn;
  turn.prompt.kind = TaskMessage::Kind::user;
  turn.prompt.text = "Write the file " + std::to_string(n);
  turn.run.kind = TaskMessage::Kind::agentRun;
  turn.run.text = "Done " + std::to_string(n);
  turn.run.outcome = AgentRunOutcome::completed(turn.run.text);
  AgentStep step;
  step.index = 1;
  step.status = AgentStepStatus::completed;
  step.text = "Writing it.";
  AgentToolInvocation call;
  call.call = ToolCall{"call-" + std::to_string(n), "write_file", R"({"path":"out.txt","content":"x"})", std::nullopt};
  call.result = ToolResult{call.call.id, "Wrote 1 byte", false};
  call.exitCode = 0;
  call.policyDecision = PolicyDecisionRecord{PolicyDecisionRecord::Ruling::autoAllowed, "low", "inside the workspace"};
  step.toolInvocations.push_back(call);
  AgentStep answer;
  answer.index = 2;
  answer.status = AgentStepStatus::completed;
  answer.text = turn.run.text;
  turn.run.steps = std::vector<AgentStep>{step, answer};
  turn.run.plan = TaskPlan{{PlanItem{Uuid(), "Write it", PlanItemStatus::done, "ok"}}, at(100)};
  return turn;
}

using Grow = std::function<void(Turn&, const std::string&)>;

// Every place of a task that holds text a user or a model can make long.
const std::vector<std::pair<std::string, Grow>>& fields() {
  static const std::vector<std::pair<std::string, Grow>> all = {
      {"prompt", [](Turn& t, const std::string& v) { t.prompt.text = v; }},
      {"answer",
       [](Turn& t, const std::string& v) {
         t.run.text = v;
         t.run.outcome = AgentRunOutcome::completed(v);
         t.run.steps->back().text = v;
       }},
      {"error", [](Turn& t, const std::string& v) { t.run.outcome = AgentRunOutcome::failed(v); }},
      {"step text", [](Turn& t, const std::string& v) { t.run.steps->front().text = v; }},
      {"thinking", [](Turn& t, const std::string& v) { t.run.steps->front().thinking = v; }},
      {"tool arguments",
       [](Turn& t, const std::string& v) {
         t.run.steps->front().toolInvocations[0].call.argumentsJSON = Json{{"path", "out.txt"}, {"content", v}}.dump();
       }},
      {"tool output", [](Turn& t, const std::string& v) { t.run.steps->front().toolInvocations[0].result->content = v; }},
      {"edited command", [](Turn& t, const std::string& v) { t.run.steps->front().toolInvocations[0].editedPayload = v; }},
      {"policy rationale",
       [](Turn& t, const std::string& v) { t.run.steps->front().toolInvocations[0].policyDecision->rationale = v; }},
      {"thought signature",
       [](Turn& t, const std::string& v) { t.run.steps->front().toolInvocations[0].call.thoughtSignature = v; }},
      {"plan note", [](Turn& t, const std::string& v) { t.run.plan->items[0].note = v; }},
  };
  return all;
}

std::string largeValue(const std::string& label, bool control) {
  std::string value = label + ": ";
  for (size_t i = 0; value.size() < kValueBytes; ++i)
    value += control ? char(1 + i % 31) : "lorem ipsum dolor "[i % 18];
  return value;
}

// The message's record with every text in its own place: written once or not is the file's
// business, not what it holds.
Json spelledOut(const TaskMessage& message) {
  Json json = message.toJSON();
  if (message.outcome) json["outcome"] = message.outcome->toJSON();
  for (size_t i = 0; message.steps && i < message.steps->size(); ++i) json["steps"][i] = (*message.steps)[i].toJSON();
  json.erase("textAlsoIn");
  return json;
}

// A moved text's stand-in, taken apart: its head, the length of the whole text and where that is
// (a file of its own, or a place in a file of its message's texts).
struct StandIn {
  std::string head;
  size_t bytes = 0;
  fs::path file;
  std::optional<std::string> place;
};

std::optional<StandIn> parseStandIn(const std::string& text) {
  const std::string mark = "\n\n… [moved: ";
  const std::string where = " bytes in all — the full text is in ";
  const std::string under = ", under “";
  const std::string close = "”";
  const size_t at = text.find(mark);
  if (at == std::string::npos || !text.ends_with("]")) return std::nullopt;
  const size_t sizeAt = at + mark.size();
  const size_t whereAt = text.find(where, sizeAt);
  if (whereAt == std::string::npos) return std::nullopt;
  StandIn standIn{text.substr(0, at), std::stoull(text.substr(sizeAt, whereAt - sizeAt)), {}, std::nullopt};
  std::string rest = text.substr(whereAt + where.size(), text.size() - 1 - whereAt - where.size());
  if (const size_t u = rest.rfind(under); u != std::string::npos && rest.ends_with(close)) {
    standIn.place = rest.substr(u + under.size(), rest.size() - close.size() - u - under.size());
    rest.resize(u);
  }
  standIn.file = rest;
  return standIn;
}

// The files stand-ins name, each read once.
struct MovedFiles {
  std::map<fs::path, std::string> texts;
  std::map<fs::path, Json> groups;

  std::optional<std::string> whole(const StandIn& standIn) {
    try {
      if (!standIn.place) {
        auto it = texts.find(standIn.file);
        if (it == texts.end()) it = texts.emplace(standIn.file, readFile(standIn.file)).first;
        return it->second;
      }
      auto it = groups.find(standIn.file);
      if (it == groups.end()) it = groups.emplace(standIn.file, decodeJSONText(readFile(standIn.file))).first;
      if (!it->second.contains(*standIn.place)) return std::nullopt;
      return it->second.at(*standIn.place).get<std::string>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

// Every string of `stored` is the one of `held` at its place, or the stand-in of it whose file
// holds it whole.
void expectKept(const Json& held, const Json& stored, const std::string& place, MovedFiles& files) {
  ASSERT_EQ(held.type(), stored.type()) << place;
  if (held.is_object()) {
    ASSERT_EQ(held.size(), stored.size()) << place;
    for (const auto& [key, value] : held.items()) {
      ASSERT_TRUE(stored.contains(key)) << place << "/" << key;
      expectKept(value, stored.at(key), place + "/" + key, files);
    }
  } else if (held.is_array()) {
    ASSERT_EQ(held.size(), stored.size()) << place;
    for (size_t i = 0; i < held.size(); ++i) expectKept(held[i], stored[i], place + "/" + std::to_string(i), files);
  } else if (held.is_string() && held != stored) {
    const std::string& text = stored.get_ref<const std::string&>();
    const std::string& whole = held.get_ref<const std::string&>();
    const std::optional<StandIn> standIn = parseStandIn(text);
    ASSERT_TRUE(standIn) << place << ": " << text.substr(0, 300);
    EXPECT_TRUE(whole.starts_with(standIn->head)) << place;
    EXPECT_EQ(standIn->bytes, whole.size()) << place;
    const std::optional<std::string> kept = files.whole(*standIn);
    EXPECT_TRUE(kept && *kept == whole) << place << ": " << standIn->file << " " << standIn->place.value_or("");
  } else {
    EXPECT_EQ(held, stored) << place;
  }
}

// A run whose steps moved out together keeps one step naming their file:
// "… [moved: <k> steps and the answer, <n> bytes — the steps are in <file>]", <k> the steps shown
// as steps. The run as that file gives it back.
std::optional<TaskMessage> withStepsBack(const TaskMessage& message, const TaskMessage& held) {
  const size_t heldSteps = held.steps->size();
  if (!message.steps || message.steps->size() != 1) return std::nullopt;
  const std::string& text = message.steps->front().text;
  const std::string mark = "… [moved: ";
  const std::string where = " — the steps are in ";
  const size_t at = text.find(where);
  if (!text.starts_with(mark) || at == std::string::npos || !text.ends_with("]")) return std::nullopt;
  const bool answer = endsWithAnswerStep(held);
  const size_t shown = heldSteps - (answer ? 1 : 0);
  EXPECT_TRUE(text.starts_with(mark + std::to_string(shown) + (shown == 1 ? " step" : " steps") +
                               (answer ? " and the answer, " : ", ")))
      << text;
  const fs::path file = text.substr(at + where.size(), text.size() - 1 - at - where.size());
  TaskMessage back = message;
  back.steps = coding::decode<std::vector<AgentStep>>(decodeJSONText(readFile(file)));
  return back;
}

void expectKept(const std::vector<TaskMessage>& held, const std::vector<TaskMessage>& stored) {
  ASSERT_EQ(stored.size(), held.size());
  MovedFiles files;
  for (size_t i = 0; i < held.size(); ++i) {
    const size_t heldSteps = held[i].steps ? held[i].steps->size() : 0;
    const std::optional<TaskMessage> back = heldSteps > 0 ? withStepsBack(stored[i], held[i]) : std::nullopt;
    expectKept(spelledOut(held[i]), spelledOut(back ? *back : stored[i]), "messages/" + std::to_string(i), files);
  }
}

TEST(TaskSize, EveryFieldLargeStaysSavableOverThirtyRuns) {
  struct Case {
    std::string name;
    std::vector<size_t> grown;  // indexes into fields()
  };
  std::vector<Case> cases;
  std::vector<size_t> all;
  for (size_t i = 0; i < fields().size(); ++i) {
    cases.push_back({fields()[i].first, {i}});
    all.push_back(i);
  }
  cases.push_back({"all at once", all});
  for (const Case& c : cases) {
    for (const bool control : {false, true}) {
      SCOPED_TRACE(c.name + (control ? ", control characters" : ", plain text"));
      PersistenceService root = freshRoot("task-size");
      TaskStore store(root, {.recordCap = kCap});
      AgentTask held = makeTask("large", at(100));
      held.workspacePath = makeTempFolder("task-size-ws").string();
      store.setTasks({held});
      const fs::path file = store.tasksFolder() / taskFileName(held.id);
      for (int run = 0; run < kRuns; ++run) {
        Turn turn = plainTurn(run);
        for (size_t field : c.grown)
          fields()[field].second(turn, largeValue("run " + std::to_string(run) + " " + fields()[field].first, control));
        AgentTask listed = *store.task(held.id);
        for (TaskMessage* message : {&turn.prompt, &turn.run}) {
          held.messages.push_back(*message);
          listed.messages.push_back(*message);
        }
        store.update(listed, true);
        store.waitForWrites();
        ASSERT_TRUE(store.saveFailures().empty()) << "run " << run << ": " << store.saveFailures().begin()->second;
        ASSERT_LE(fs::file_size(file), kCap) << "run " << run;
      }
      const std::optional<AgentTask> stored = decodeTaskFile(readFile(file));
      ASSERT_TRUE(stored);
      expectKept(held.messages, stored->messages);
      // The list holds the file's form, so the next save does not move anything again.
      const AgentTask listed = *store.task(held.id);
      for (size_t i = 0; i < held.messages.size(); ++i)
        EXPECT_EQ(listed.messages[i].toJSON(), stored->messages[i].toJSON()) << i;
    }
  }
}

// Where a task's moved texts go (its folder in the data folder's TaskTexts), and whether they can
// get there. The workspace plays no part any more: gone or absent, the texts still move.
enum class Place { fine, workspaceGone, noWorkspace, fullDisk, textsIsFile, taskFolderIsFile, taskFolderIsLink };

// Makes the place unable to take a moved text, as `place` says.
void breakPlace(Place place, const fs::path& workspace, const fs::path& taskFolder, std::optional<SmallDisk>& disk) {
  switch (place) {
    case Place::workspaceGone: fs::remove_all(workspace); break;
    case Place::fullDisk: disk->fill(); break;
    case Place::textsIsFile:
      fs::remove_all(taskFolder.parent_path());
      testing::writeFile(taskFolder.parent_path(), "not a folder");
      break;
    case Place::taskFolderIsFile:
      fs::remove_all(taskFolder);
      fs::create_directories(taskFolder.parent_path());
      testing::writeFile(taskFolder, "not a folder");
      break;
    case Place::taskFolderIsLink: {
      fs::remove_all(taskFolder);
      fs::create_directories(taskFolder.parent_path());
      const fs::path elsewhere = makeTempFolder("place-elsewhere");
      fs::create_directory_symlink(elsewhere, taskFolder);
      break;
    }
    default: break;
  }
}

// Mends what breakPlace did; the folder a link pointed to got nothing.
void mendPlace(Place place, const fs::path& taskFolder, std::optional<SmallDisk>& disk) {
  switch (place) {
    case Place::fullDisk: disk->empty(); break;
    case Place::textsIsFile: fs::remove(taskFolder.parent_path()); break;
    case Place::taskFolderIsFile: fs::remove(taskFolder); break;
    case Place::taskFolderIsLink:
      EXPECT_TRUE(fs::is_empty(fs::read_symlink(taskFolder))) << "written through a link";
      fs::remove(taskFolder);
      break;
    default: break;
  }
}

struct PlaceCase {
  const char* name;
  Place place;
  bool textsCanMove;
};

const PlaceCase kPlaces[] = {
    {"the task's folder", Place::fine, true},
    {"the workspace gone", Place::workspaceGone, true},
    {"no workspace", Place::noWorkspace, true},
    {"a full disk", Place::fullDisk, false},
    {"a file in the place of TaskTexts", Place::textsIsFile, false},
    {"a file in the place of the task's folder", Place::taskFolderIsFile, false},
    {"a link in the place of the task's folder", Place::taskFolderIsLink, false},
};

// The data folder of a place's case: on a small disk for the full disk.
PersistenceService placeRoot(const PlaceCase& where, std::optional<SmallDisk>& disk, size_t bytes) {
  if (where.place != Place::fullDisk) return freshRoot("place");
  disk.emplace("place-disk", bytes);
  return PersistenceService(disk->root() / "VeltaAgent");
}

// Every field, every place, the cap passed by one value or by many: a save either keeps every
// text (whole, or moved to a file that holds it whole) or fails, is said, and leaves both the
// task in the list and the file on disk as they were; once the place can take the texts, the next
// save keeps them.
TEST(TaskSize, EveryFieldInEveryPlaceIsKeptWholeOrTheSaveFailsAndIsSaid) {
  struct Amount {
    const char* name;
    int turns;
    size_t bytes;  // each value's
  };
  const Amount amounts[] = {{"one value past the cap", 1, kCap + kCap / 4}, {"many values adding up", 8, 40 * 1024}};
  for (const PlaceCase& where : kPlaces) {
    for (const Amount& amount : amounts) {
      for (size_t field = 0; field < fields().size(); ++field) {
        SCOPED_TRACE(std::string(where.name) + ", " + amount.name + ", " + fields()[field].first);
        std::optional<SmallDisk> disk;
        const fs::path workspace = makeTempFolder("place-ws") / "ws";
        PersistenceService root = placeRoot(where, disk, 4 * kCap);
        if (disk && !disk->mounted()) {
          std::cerr << "No tmpfs can be mounted here: the full disk is left out.\n";
          continue;
        }
        fs::create_directories(workspace / ".velta");
        TaskStore store(root, {.recordCap = kCap});
        AgentTask held = makeTask("placed", at(100));
        if (where.place != Place::noWorkspace) held.workspacePath = workspace.string();
        Turn first = plainTurn(0);
        held.messages = {first.prompt, first.run};
        store.setTasks({held});
        store.update(held, false);
        store.waitForWrites();
        ASSERT_TRUE(store.saveFailures().empty());
        const fs::path file = store.tasksFolder() / taskFileName(held.id);
        const std::string before = readFile(file);
        const fs::path taskFolder = store.textsFolder() / held.id.toString();

        breakPlace(where.place, workspace, taskFolder, disk);
        for (int n = 1; n <= amount.turns; ++n) {
          Turn turn = plainTurn(n);
          std::string value = "turn " + std::to_string(n) + " " + fields()[field].first + ": ";
          for (size_t i = 0; value.size() < amount.bytes; ++i) value += "lorem ipsum dolor "[i % 18];
          fields()[field].second(turn, value);
          held.messages.push_back(turn.prompt);
          held.messages.push_back(turn.run);
        }
        store.update(held, false);
        store.waitForWrites();

        if (where.textsCanMove) {
          ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
        } else {
          // Said, with why; nothing of it cut, in the list or on disk.
          ASSERT_EQ(store.saveFailures().count(held.id), 1u);
          EXPECT_NE(store.saveFailures().at(held.id).find("a task may hold"), std::string::npos)
              << store.saveFailures().at(held.id);
          EXPECT_NE(unsavedTasksText(store).find(store.saveFailures().at(held.id)), std::string::npos);
          EXPECT_EQ(store.task(held.id)->toJSON(), held.toJSON());
          EXPECT_EQ(readFile(file), before);
          // The place mended, the next change keeps it all.
          mendPlace(where.place, taskFolder, disk);
          store.update(*store.task(held.id), false);
          store.waitForWrites();
          ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
        }
        ASSERT_LE(fs::file_size(file), kCap);
        const std::optional<AgentTask> stored = decodeTaskFile(readFile(file));
        ASSERT_TRUE(stored);
        expectKept(held.messages, stored->messages);
        expectKept(held.messages, store.task(held.id)->messages);
      }
    }
  }
}

constexpr std::string_view kWords = R"(ls "src" -la; )";

// A run of `steps` steps, each with four values of a few KB times `scale` (none long enough to
// move on its own under the cap they are meant for), all distinct.
Turn stepsRun(int n, int steps, double scale) {
  auto filler = [scale](const std::string& label, size_t bytes) {
    std::string text = label;
    for (size_t i = 0; text.size() < size_t(double(bytes) * scale); ++i)
      text += (i % 61 == 60) ? '\n' : kWords[i % kWords.size()];
    return text;
  };
  Turn turn = plainTurn(n);
  const AgentToolInvocation plainCall = turn.run.steps->front().toolInvocations[0];
  std::vector<AgentStep> all;
  for (int i = 1; i <= steps; ++i) {
    const std::string tag = "run " + std::to_string(n) + " step " + std::to_string(i) + " ";
    AgentStep step;
    step.index = i;
    step.status = AgentStepStatus::completed;
    step.text = filler(tag + "text: ", 2'500);
    step.thinking = filler(tag + "thinking: ", 2'000);
    AgentToolInvocation call = plainCall;
    call.call.id = "call-" + std::to_string(n) + "-" + std::to_string(i);
    call.call.argumentsJSON = Json{{"path", "out.txt"}, {"content", filler(tag + "content: ", 3'000)}}.dump();
    call.result = ToolResult{call.call.id, filler(tag + "output: ", 4'000), false};
    step.toolInvocations = {call};
    all.push_back(std::move(step));
  }
  turn.run.steps = std::move(all);
  return turn;
}

// Many short values past a cap: moved together, a run's in one file, where the task's folder
// takes them; where it cannot, the save fails, is said, and the task stays whole, in the list and
// on disk, until the next save once the place is mended.
TEST(TaskSize, ShortValuesAddingUpMoveTogetherOrTheSaveFails) {
  constexpr size_t kShortCap = 4 << 20;  // values of about 1 KB are short here, as a few KB are under 64 MB
  for (const PlaceCase& where : kPlaces) {
    SCOPED_TRACE(where.name);
    std::optional<SmallDisk> disk;
    const fs::path workspace = makeTempFolder("short-ws") / "ws";
    PersistenceService root = placeRoot(where, disk, 4 * kShortCap);
    if (disk && !disk->mounted()) continue;
    fs::create_directories(workspace / ".velta");
    TaskStore store(root, {.recordCap = kShortCap});
    AgentTask held = makeTask("short values", at(100));
    if (where.place != Place::noWorkspace) held.workspacePath = workspace.string();
    store.setTasks({held});
    store.update(held, false);
    store.waitForWrites();
    const fs::path file = store.tasksFolder() / taskFileName(held.id);
    const std::string before = readFile(file);
    const fs::path taskFolder = store.textsFolder() / held.id.toString();
    breakPlace(where.place, workspace, taskFolder, disk);
    for (int n = 1; n <= 30; ++n) {
      Turn turn = stepsRun(n, 50, 0.2);
      held.messages.push_back(std::move(turn.prompt));
      held.messages.push_back(std::move(turn.run));
    }
    ASSERT_GT(encodeJSONFile(held.toJSON()).size(), kShortCap);
    if (where.place == Place::fine) {
      // The texts move, but the task's own file cannot be written (a folder in its place): the
      // files written for it go again, and the task stays whole.
      fs::remove(file);
      fs::create_directory(file);
      store.update(held, false);
      store.waitForWrites();
      ASSERT_EQ(store.saveFailures().count(held.id), 1u);
      EXPECT_EQ(store.task(held.id)->toJSON(), held.toJSON());
      EXPECT_FALSE(fs::exists(taskFolder));
      fs::remove(file);
    }
    store.update(held, false);
    store.waitForWrites();
    if (!where.textsCanMove) {
      ASSERT_EQ(store.saveFailures().count(held.id), 1u);
      EXPECT_NE(store.saveFailures().at(held.id).find("a task may hold"), std::string::npos);
      EXPECT_EQ(store.task(held.id)->toJSON(), held.toJSON());
      EXPECT_EQ(readFile(file), before);
      mendPlace(where.place, taskFolder, disk);
      store.update(*store.task(held.id), false);
      store.waitForWrites();
    }
    ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
    ASSERT_LE(fs::file_size(file), kShortCap);
    expectKept(held.messages, decodeTaskFile(readFile(file))->messages);
    expectKept(held.messages, store.task(held.id)->messages);
    size_t files = 0;
    std::string names;
    for (const auto& entry : fs::directory_iterator(taskFolder)) {
      ++files;
      names += entry.path().filename().string() + "\n";
    }
    // The notes name the data folder's longer paths: a run may need its steps moved as well.
    EXPECT_LE(files, 60u) << "a file of texts and one of steps per run at most\n" << names;
    EXPECT_GT(files, 0u);
  }
}

// 100 runs of 50 steps, every value a few KB (none long enough to move on its own): together past
// the 64 MB cap, they are moved, largest first and a run's at a time, until the record is well
// below it; the task saves, reloads with every run and step, and takes the next run too.
TEST(TaskSize, FiveThousandStepsOfAFewKilobytesStaySavableAndReloadWhole) {
  auto run = [](int n) { return stepsRun(n, 50, 1); };
  PersistenceService root = freshRoot("five-thousand");
  AgentTask held = makeTask("many steps", at(100));
  held.workspacePath = makeTempFolder("five-thousand-ws").string();
  for (int n = 1; n <= 100; ++n) {
    Turn turn = run(n);
    held.messages.push_back(std::move(turn.prompt));
    held.messages.push_back(std::move(turn.run));
  }
  const fs::path file = root.rootDirectory() / "Tasks" / taskFileName(held.id);
  {
    TaskStore store(root);
    ASSERT_GT(encodeJSONFile(held.toJSON()).size(), kRecordFileCap);
    store.setTasks({held});
    store.update(held, false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
    EXPECT_LE(fs::file_size(file), kRecordFileCap);
  }
  TaskStore reloaded(root);
  ASSERT_TRUE(reloaded.task(held.id));
  expectKept(held.messages, reloaded.task(held.id)->messages);
  // A run's shorter texts share one file: a few hundred files, not one per value.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root.rootDirectory() / "TaskTexts" / held.id.toString())) ++files;
  EXPECT_LE(files, 200u);

  AgentTask next = *reloaded.task(held.id);
  Turn turn = run(101);
  next.messages.push_back(turn.prompt);
  next.messages.push_back(turn.run);
  held.messages.push_back(turn.prompt);
  held.messages.push_back(turn.run);
  reloaded.update(next, false);
  reloaded.waitForWrites();
  ASSERT_TRUE(reloaded.saveFailures().empty()) << reloaded.saveFailures().begin()->second;
  const std::optional<AgentTask> stored = decodeTaskFile(readFile(file));
  ASSERT_TRUE(stored);
  expectKept(held.messages, stored->messages);
}

}  // namespace
}  // namespace task_size_test
}  // namespace velta

namespace velta {
namespace task_size_test {
namespace {

// A run of 50 steps whose every value is shorter than the note that would stand for it (the
// output of an `ls` or a `git status`): lengths from one byte to just under what moves alone.
Turn shortStepsRun(int n, const std::vector<size_t>& lengths) {
  Turn turn = plainTurn(n);
  const AgentToolInvocation plainCall = turn.run.steps->front().toolInvocations[0];
  std::vector<AgentStep> all;
  size_t k = size_t(n);
  auto filler = [&](const std::string& tag) {
    std::string text = tag;
    text.resize(std::max(lengths[k++ % lengths.size()], tag.size()), 'x');
    return text;
  };
  for (int i = 1; i <= 50; ++i) {
    const std::string tag = std::to_string(n) + "." + std::to_string(i);
    AgentStep step;
    step.index = i;
    step.status = AgentStepStatus::completed;
    step.text = filler("t" + tag);
    step.thinking = filler("h" + tag);
    AgentToolInvocation call = plainCall;
    call.call.id = "call-" + tag;
    call.call.argumentsJSON = filler("a" + tag);
    call.result = ToolResult{call.call.id, filler("o" + tag), false};
    step.toolInvocations = {call};
    all.push_back(std::move(step));
  }
  turn.run.steps = std::move(all);
  return turn;
}

// 400 runs of 50 steps, each value too short for a note to make room: no text can be moved to
// bring the task under its cap, so whole runs' steps go, each run's to one file. The task saves,
// reloads with every run and step (through the files the notes name) and takes one more run.
TEST(TaskSize, FourHundredRunsOfShortStepsStaySavableAndReloadWhole) {
  constexpr size_t kShortCap = 4 << 20;  // moves alone from 1 KB, as 16 KB under 64 MB
  const std::vector<size_t> lengths = {1, 12, 60, 180, 400, 1000};
  PersistenceService root = freshRoot("short-steps");
  AgentTask held = makeTask("short steps", at(100));
  held.workspacePath = makeTempFolder("short-steps-ws").string();
  for (int n = 1; n <= 400; ++n) {
    Turn turn = shortStepsRun(n, lengths);
    held.messages.push_back(std::move(turn.prompt));
    held.messages.push_back(std::move(turn.run));
  }
  const fs::path file = root.rootDirectory() / "Tasks" / taskFileName(held.id);
  {
    TaskStore store(root, {.recordCap = kShortCap});
    store.setTasks({held});
    store.update(held, false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
    EXPECT_LE(fs::file_size(file), kShortCap);
  }
  TaskStore reloaded(root, {.recordCap = kShortCap});
  ASSERT_TRUE(reloaded.task(held.id));
  expectKept(held.messages, reloaded.task(held.id)->messages);

  AgentTask next = *reloaded.task(held.id);
  Turn turn = shortStepsRun(401, lengths);
  for (const TaskMessage& message : {turn.prompt, turn.run}) {
    next.messages.push_back(message);
    held.messages.push_back(message);
  }
  reloaded.update(next, false);
  reloaded.waitForWrites();
  ASSERT_TRUE(reloaded.saveFailures().empty()) << reloaded.saveFailures().begin()->second;
  EXPECT_LE(fs::file_size(file), kShortCap);
  const std::optional<AgentTask> stored = decodeTaskFile(readFile(file));
  ASSERT_TRUE(stored);
  expectKept(held.messages, stored->messages);
}

// A save that moves texts out and then cannot write the task's file (its disk full) takes away
// every file it made: the task's folder holds what it held before, nothing that no record names.
// Once the disk has room, the same save keeps everything. For each way texts move.
TEST(TaskSize, AFailedSaveTakesAwayWhatItMoved) {
  const struct {
    const char* name;
    std::function<Turn(int)> turn;
  } ways[] = {
      {"one long text", [](int n) {
         Turn turn = plainTurn(n);
         turn.run.text = std::string(kCap, 'x') + std::to_string(n);
         return turn;
       }},
      {"many short values of one run", [](int n) { return stepsRun(n, 60, 0.2); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const fs::path workspace = makeTempFolder("failed-save-ws");
    fs::create_directories(workspace / ".velta" / "outputs");
    PersistenceService root = freshRoot("failed-save");
    TaskStore store(root, {.recordCap = kCap});
    AgentTask held = makeTask("held", at(100));
    held.workspacePath = workspace.string();
    Turn first = way.turn(1);
    held.messages = {first.prompt, first.run};
    store.setTasks({held});
    store.update(held, false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
    const fs::path taskFolder = store.textsFolder() / held.id.toString();
    const auto before = testing::everyFileUnder(taskFolder);
    held = *store.task(held.id);
    for (int n = 2; n <= 4; ++n) {
      Turn turn = way.turn(n);
      held.messages.push_back(turn.prompt);
      held.messages.push_back(turn.run);
    }
    {
      FullDiskUnder full(store.tasksFolder());
      store.update(held, false);
      store.waitForWrites();
    }
    ASSERT_EQ(store.saveFailures().count(held.id), 1u);
    EXPECT_EQ(testing::everyFileUnder(taskFolder), before);
    store.update(*store.task(held.id), false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty()) << store.saveFailures().begin()->second;
    const std::optional<AgentTask> stored = decodeTaskFile(readFile(store.tasksFolder() / taskFileName(held.id)));
    ASSERT_TRUE(stored);
    expectKept(held.messages, stored->messages);
  }
}

}  // namespace
}  // namespace task_size_test
}  // namespace velta
