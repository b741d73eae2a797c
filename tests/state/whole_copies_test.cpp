// Every copy of a task holds every byte of it: whatever field the size rules cut or moved out of
// the task (the cut of a run's long texts, the record cap's moves), the Markdown transcript and
// the task export read it back whole, an export → delete → import round trip brings every byte
// back, and what cannot be read is named, never counted as copied. Imports read one file by
// identity, weigh batches by what tasks hold, and keep each damaged record's trouble to itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>

#include "model/json_coding.h"
#include "platform/atomic_file.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "state/task_texts.h"
#include "state/transcript_exporter.h"
#include "state_fixtures.h"

namespace velta {
namespace whole_copies_test {
namespace {

using testing::at;
using testing::freshRoot;
using testing::makeTask;
namespace fs = std::filesystem;

constexpr size_t kLimit = 64;      // the cut's limit, injected small
constexpr size_t kCap = 8 << 10;   // the record cap, injected small: whole tasks pass it

// A text well past the limit with what escaping and cutting must get right: quotes, backslashes,
// control characters and characters of several bytes on every side of the cut.
std::string longText(const std::string& tag) {
  std::string text = tag + ": ";
  for (int i = 0; text.size() < 20 * kLimit; ++i) text += "é\"\\\t\n\x01 ∑ " + std::to_string(i) + " ";
  return text;
}

// A finished run whole, with `field` past the limit (every field of the rule when none).
struct Run {
  AgentRunOutcome outcome;
  std::vector<AgentStep> steps;
};

Run wholeRun(std::optional<CutField> field, AgentRunOutcome::Kind kind) {
  auto text = [&](CutField f, const std::string& tag) { return !field || *field == f ? longText(tag) : tag; };
  Run run{{kind, text(CutField::answer, "answer")}, {}};
  AgentStep working;
  working.index = 1;
  working.status = AgentStepStatus::completed;
  working.text = text(CutField::stepText, "working");
  working.thinking = text(CutField::stepThinking, "thinking");
  run.steps.push_back(working);
  AgentStep answer = working;
  answer.index = 2;
  answer.text = run.outcome.text;  // the answer's step holds the answer
  answer.thinking = text(CutField::stepThinking, "thinking again");
  run.steps.push_back(answer);
  return run;
}

TaskMessage message(const Run& run) {
  TaskMessage m;
  m.kind = TaskMessage::Kind::agentRun;
  m.text = runEnding(run.outcome).text;
  m.steps = run.steps;
  m.outcome = run.outcome;
  return m;
}

// The run `whole` as the task keeps it: the rule's cuts made, their whole texts in `texts`.
TaskMessage storedMessage(const TaskTexts& texts, const TaskMessage& whole) {
  const KeptTexts kept = keptTexts(texts, Uuid::random(), *whole.outcome, *whole.steps, kLimit);
  TaskMessage m = whole;
  m.outcome->text = kept.outcome;
  m.text = runEnding(*m.outcome).text;
  m.steps = kept.steps;
  return m;
}

// The export's record of a task (moved texts read back, cuts streamed from their files) and what
// it could not read.
std::string exportedRecord(const AgentTask& task, const fs::path& textsFolder, std::vector<UnreadFile>* unread) {
  const AgentTask whole = withMovedTextsBack(task, textsFolder, kRecordFileCap, nullptr);
  const WholeTextReader reader(whole, textsFolder);
  const WholeRecord record = wholeRecord(whole, reader, unread);
  const std::string encoded = encodeJSONFile(record.json);
  std::string out;
  writeWholeRecord(encoded, record, reader, [&](std::string_view piece) { out += piece; });
  EXPECT_EQ(out.size(), record.wholeSize(encoded));
  return out;
}

std::string transcript(const AgentTask& task, const fs::path& textsFolder, std::vector<std::string>* notIn) {
  std::string out;
  TaskTranscriptExporter::markdown(task, textsFolder, [&](std::string_view piece) { out += piece; }, notIn);
  return out;
}

struct Case {
  std::string name;
  std::optional<CutField> field;
  AgentRunOutcome::Kind kind;
};

// Made from the rule's own list of fields, each alone and all at once, under every outcome that
// keeps a text (a stopped run's message puts its words before the cut reason).
std::vector<Case> cases() {
  std::vector<std::optional<CutField>> fields(std::begin(kCutFields), std::end(kCutFields));
  fields.push_back(std::nullopt);
  std::vector<Case> out;
  for (const auto& field : fields) {
    for (const auto kind : {AgentRunOutcome::Kind::completed, AgentRunOutcome::Kind::failed,
                            AgentRunOutcome::Kind::stoppedByUser}) {
      out.push_back({"field " + (field ? std::to_string(int(*field)) : std::string("all")) + ", outcome " +
                         std::to_string(int(kind)),
                     field, kind});
    }
  }
  return out;
}

TEST(WholeCopies, EveryCopyHoldsEveryFieldTheCutRuleCuts) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const PersistenceService root = freshRoot("whole-copies");
    const fs::path texts = root.rootDirectory() / "TaskTexts";
    AgentTask whole = makeTask("Whole", at(100));
    whole.messages.push_back(message(wholeRun(c.field, c.kind)));
    AgentTask stored = whole;
    stored.messages.back() = storedMessage(TaskTexts(texts, stored.id), whole.messages.back());
    ASSERT_GT(cutNotesIn(stored.toJSON()), 0u) << "the rule cut nothing";

    std::vector<std::string> notIn;
    EXPECT_EQ(transcript(stored, texts, &notIn), TaskTranscriptExporter::markdown(whole));
    EXPECT_TRUE(notIn.empty());
    std::vector<UnreadFile> unread;
    const std::string record = exportedRecord(stored, texts, &unread);
    EXPECT_TRUE(unread.empty());
    EXPECT_EQ(AgentTask::fromJSON(decodeJSONText(record)).toJSON(), whole.toJSON());
  }
}

// A cut whose file is gone, or holds another text now, stays a cut in every copy, named there
// and in what the copy reports; the other texts still come back whole.
TEST(WholeCopies, ACutThatCannotBeReadBackIsNamedNeverCopiedAsWhole) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    const PersistenceService root = freshRoot("whole-copies-gone");
    const fs::path texts = root.rootDirectory() / "TaskTexts";
    AgentTask task = makeTask("Gone", at(100));
    task.messages.push_back(
        storedMessage(TaskTexts(texts, task.id), message(wholeRun(std::nullopt, AgentRunOutcome::Kind::completed))));
    const fs::path answer = [&] {
      for (const auto& entry : fs::directory_iterator(texts / task.id.toString()))
        if (entry.path().filename().string().ends_with("-answer.txt")) return entry.path();
      return fs::path();
    }();
    ASSERT_FALSE(answer.empty());
    if (replaced) {
      writeFileAtomically(answer, std::string(fs::file_size(answer), 'x'));
    } else {
      fs::remove(answer);
    }
    std::vector<std::string> notIn;
    const std::string markdown = transcript(task, texts, &notIn);
    ASSERT_EQ(notIn.size(), 1u);
    EXPECT_TRUE(notIn[0].starts_with(answer.string() + ": ")) << notIn[0];
    EXPECT_NE(markdown.find(std::string(TaskTranscriptExporter::kNotInExport) + answer.string()), std::string::npos);
    EXPECT_NE(markdown.find(longText("working")), std::string::npos);

    std::vector<UnreadFile> unread;
    const AgentTask exported = AgentTask::fromJSON(decodeJSONText(exportedRecord(task, texts, &unread)));
    ASSERT_EQ(unread.size(), 3u);  // the answer, as the message's text, the outcome's and its step's
    for (const UnreadFile& file : unread) EXPECT_EQ(file.file, answer);
    EXPECT_EQ(cutNotesIn(exported.toJSON()), 3u);
    EXPECT_EQ(exported.messages[0].steps->at(0).text, longText("working"));
  }
}

// Export → delete → import, through the store, with both size rules at work: the cut of a run's
// texts and the record cap's moves, at saving and again at importing. Every byte of every field
// comes back, in the list and after a restart.
TEST(WholeCopies, ARoundTripThroughTheStoreKeepsEveryByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const PersistenceService root = freshRoot("whole-round-trip");
    std::optional<TaskStore> store(std::in_place, root, TaskStoreOptions{.recordCap = kCap});
    AgentTask whole = makeTask("Round trip", at(100));
    whole.workspaceMade = false;  // as every import says
    TaskMessage prompt;
    prompt.kind = TaskMessage::Kind::user;
    prompt.text = longText("prompt") + longText("more") + longText("and more") + longText("and still more");
    whole.messages.push_back(prompt);
    whole.messages.push_back(message(wholeRun(c.field, c.kind)));
    whole.messages.push_back(message(wholeRun(c.field, c.kind)));
    AgentTask stored = whole;
    for (size_t i = 1; i < stored.messages.size(); ++i)
      stored.messages[i] = storedMessage(TaskTexts(store->textsFolder(), stored.id), whole.messages[i]);
    ASSERT_GT(cutNotesIn(stored.toJSON()), 0u) << "the rule cut nothing";
    store->setTasks({stored});
    store->save(stored);
    store->waitForWrites();
    ASSERT_TRUE(store->saveFailures().empty());
    ASSERT_GT(movedNotesIn(*store->task(stored.id)).texts, 0u) << "the record cap moved nothing";

    const std::string record = exportedRecord(*store->task(stored.id), store->textsFolder(), nullptr);
    store->delete_(stored.id, false);
    store->waitForWrites();
    ASSERT_FALSE(fs::exists(store->textsFolder() / stored.id.toString()));
    auto [written, end] = TaskStore::importStream(store->importBasis(), [&](const std::function<void(AgentTask)>& each) {
      each(AgentTask::fromJSON(decodeJSONText(record)));
      return ImportReadEnd{};
    });
    ASSERT_EQ(end.failure, "");
    ASSERT_EQ(store->mergeImported(std::move(written)).added, 1);
    EXPECT_EQ(withMovedTextsBack(*store->task(whole.id), store->textsFolder(), kRecordFileCap, nullptr).toJSON(),
              whole.toJSON());
    store.reset();
    TaskStore again(root, {.recordCap = kCap});
    ASSERT_TRUE(again.task(whole.id));
    EXPECT_EQ(withMovedTextsBack(*again.task(whole.id), again.textsFolder(), kRecordFileCap, nullptr).toJSON(),
              whole.toJSON());
  }
}

// A task saved by an earlier version keeps texts in its workspace's .velta/outputs, its notes
// naming them there: they are copied beside the task when it is loaded, before any save, so a
// `git clean -fdx` of the workspace right after the start loses nothing.
TEST(WholeCopies, OlderTextsInAWorkspaceAreCopiedWhenTheTaskIsLoaded) {
  const PersistenceService root = freshRoot("older-texts");
  const fs::path workspace = root.workspacesDirectory() / "older-1a2b3c";
  const fs::path outputs = workspace / ".velta" / "outputs";
  fs::create_directories(outputs);
  AgentTask task = makeTask("Older", at(100));
  task.workspacePath = workspace.string();
  TaskMessage run = message(wholeRun(std::nullopt, AgentRunOutcome::Kind::completed));
  const std::string moved = "task-run-" + run.id.toString() + "-text.txt";
  const std::string cut = "run-2026-01-01T00-00-00Z-answer.txt";
  writeFileAtomically(outputs / moved, run.text);
  writeFileAtomically(outputs / cut, longText("transcript's answer"));
  const std::string whole = run.text;
  run.text = whole.substr(0, 8) + "\n\n… [moved: " + std::to_string(whole.size()) +
             " bytes in all — the full text is in " + (outputs / moved).string() + "]";
  run.steps->front().text = cutLongText(longText("transcript's answer"), "the full text is in " + (outputs / cut).string(), kLimit);
  task.messages.push_back(run);
  fs::create_directories(root.rootDirectory() / "Tasks");
  writeFileAtomically(root.rootDirectory() / "Tasks" / taskFileName(task.id), encodeJSONFile(task.toJSON()));

  TaskStore store(root);
  fs::remove_all(outputs);  // git clean -fdx
  const AgentTask back = withMovedTextsBack(*store.task(task.id), store.textsFolder(), kRecordFileCap, nullptr);
  EXPECT_EQ(back.messages[0].text, whole);
  std::vector<std::string> notIn;
  EXPECT_NE(transcript(*store.task(task.id), store.textsFolder(), &notIn).find(longText("transcript's answer")),
            std::string::npos);
  EXPECT_TRUE(notIn.empty()) << notIn.front();
}

// TaskTexts kept on another disk behind a link is followed: moved texts read and saves move
// texts there. A link that leads nowhere is said at start, and nothing is saved half.
TEST(WholeCopies, ALinkedTaskTextsFolderIsFollowedOrRefusedAtStart) {
  const PersistenceService root = freshRoot("linked-texts");
  const fs::path elsewhere = testing::makeTempFolder("other-disk") / "TaskTexts";
  fs::create_directories(elsewhere);
  fs::create_directories(root.rootDirectory());
  fs::create_directory_symlink(elsewhere, root.rootDirectory() / "TaskTexts");
  {
    TaskStore store(root, {.recordCap = kCap});
    EXPECT_FALSE(store.folderProblem());
    AgentTask task = makeTask("Linked", at(100));
    TaskMessage prompt;
    prompt.kind = TaskMessage::Kind::user;
    prompt.text = std::string(3 * kCap, 'p');
    task.messages.push_back(prompt);
    store.setTasks({task});
    store.save(task);
    store.waitForWrites();
    EXPECT_TRUE(store.saveFailures().empty());
    EXPECT_TRUE(fs::exists(elsewhere / task.id.toString()));
    std::vector<std::string> missing;
    EXPECT_EQ(withMovedTextsBack(*store.task(task.id), store.textsFolder(), kRecordFileCap, &missing).toJSON(),
              task.toJSON());
    EXPECT_TRUE(missing.empty());
  }
  fs::remove_all(elsewhere);  // the disk is not mounted
  TaskStore store(root);
  ASSERT_TRUE(store.folderProblem());
  EXPECT_NE(store.folderProblem()->find("TaskTexts is a symbolic link to " + elsewhere.string()), std::string::npos)
      << *store.folderProblem();
  AgentTask task = makeTask("Not now", at(200));
  store.setTasks({task});
  store.save(task);
  store.waitForWrites();
  EXPECT_EQ(store.saveFailures().size(), 1u);
}

// A task of `steps` steps of a few hundred bytes each.
AgentTask stepsTask(const std::string& title, int steps) {
  AgentTask task = makeTask(title, at(100));
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.steps.emplace();
  for (int i = 1; i <= steps; ++i) {
    AgentStep step;
    step.index = i;
    step.text = std::string(200, 's');
    run.steps->push_back(step);
  }
  task.messages.push_back(run);
  return task;
}

ImportReader readerOf(const std::vector<AgentTask>& file) {
  return [file](const std::function<void(AgentTask)>& each) {
    for (const AgentTask& task : file) each(task);
    return ImportReadEnd{};
  };
}

// A batch is weighed by what its tasks hold, steps included: tasks of many steps and almost no
// message text are written a few at a time, and the progress counts only tasks whose files are
// there when it says so.
TEST(WholeImports, BatchesWeighStepsAndTheProgressCountsTasksWritten) {
  const PersistenceService root = freshRoot("import-weight");
  TaskStore store(root);
  std::vector<AgentTask> file;
  for (int i = 0; i < 6; ++i) file.push_back(stepsTask("steps " + std::to_string(i), 100));
  ASSERT_GT(taskWeight(file[0]), 100u * 200);
  std::vector<std::pair<size_t, size_t>> heard;  // written, and of them on disk
  std::stop_source stop;
  TransferWatch watch{stop.get_token(), [&](size_t done, size_t total) {
                        if (total == 0) return;
                        size_t onDisk = 0;
                        for (const AgentTask& task : file) onDisk += fs::exists(store.tasksFolder() / taskFileName(task.id));
                        heard.emplace_back(done, onDisk);
                      }};
  auto [written, end] = TaskStore::importStream(store.importBasis(), readerOf(file), &watch, 2 * taskWeight(file[0]));
  EXPECT_EQ(written.tasks.size(), 6u);
  const std::vector<std::pair<size_t, size_t>> expected{{0, 0}, {2, 2}, {4, 4}, {6, 6}};
  EXPECT_EQ(heard, expected);
}

// Each record's trouble is its own: messages sharing an id each keep their texts (a move names
// its file after the message), a record on a disk with no room left for it is named while the
// tasks that fit come in, and a file changed between the two readings is a failure, never
// "Imported 0 tasks".
TEST(WholeImports, EachRecordsTroubleIsItsOwn) {
  const PersistenceService root = freshRoot("import-trouble");
  TaskStore store(root, {.recordCap = kCap});
  AgentTask twins = makeTask("Twins", at(100));
  for (const char c : {'a', 'b'}) {
    TaskMessage m;
    m.kind = TaskMessage::Kind::user;
    m.text = std::string(kCap, c);
    twins.messages.push_back(m);
  }
  twins.messages[1].id = twins.messages[0].id;
  AgentTask fits = twins;
  fits.id = Uuid::random();
  fits.title = "Fits";
  fits.messages[1].id = Uuid::random();
  AgentTask noRoom = fits;
  noRoom.id = Uuid::random();
  noRoom.title = "No room";
  {
    FullDiskUnder full(store.textsFolder() / noRoom.id.toString());
    auto [written, end] = TaskStore::importStream(store.importBasis(), readerOf({twins, noRoom, fits}));
    EXPECT_EQ(end.failure, "");
    const ImportOutcome outcome = store.mergeImported(std::move(written));
    EXPECT_EQ(outcome.added, 2);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_NE(outcome.failure.find("No room"), std::string::npos) << outcome.failure;
    EXPECT_EQ(outcome.messagesGivenIDs, 1u);
  }
  const AgentTask back = withMovedTextsBack(*store.task(twins.id), store.textsFolder(), kRecordFileCap, nullptr);
  ASSERT_EQ(back.messages.size(), 2u);
  EXPECT_EQ(back.messages[0].text, std::string(kCap, 'a'));
  EXPECT_EQ(back.messages[1].text, std::string(kCap, 'b'));
  EXPECT_NE(back.messages[0].id, back.messages[1].id);
  EXPECT_TRUE(store.task(fits.id));
  EXPECT_FALSE(store.task(noRoom.id));

  int readings = 0;
  const AgentTask later = makeTask("Later", at(300));
  auto [written, end] = TaskStore::importStream(store.importBasis(), [&](const std::function<void(AgentTask)>& each) {
    if (readings++ == 1) return ImportReadEnd{"Import failed \u2014 the file changed.", {}};
    each(later);
    return ImportReadEnd{};
  });
  EXPECT_EQ(end.failure, "Import failed \u2014 the file changed.");
  EXPECT_TRUE(written.tasks.empty());
}

}  // namespace
}  // namespace whole_copies_test
}  // namespace velta
