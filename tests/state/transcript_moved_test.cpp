// A task saved past its size cap keeps notes in its file where long texts and whole runs' steps
// were moved out to the data folder. Its transcript export holds exactly what exporting the task
// before that save would have held; where a moved file cannot be read, the transcript says so
// right below the note and the result names the file and why, and everything else is still whole.
// A moved run's note counts the steps the user will see, the answer apart; older notes still read.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "state/state_fixtures.h"
#include "state/task_file_writer.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "state/transcript_exporter.h"

namespace velta::testing {
namespace transcript_moved_test {
namespace {

namespace fs = std::filesystem;
namespace Exporter = TaskTranscriptExporter;

constexpr size_t kCap = 128 * 1024;

// A run of `steps` tool steps whose values are too short to move one by one (so its steps move
// out together), ending with its answer when it completed; `longResult` puts a text long enough
// to move on its own into its first step's result.
TaskMessage run(int n, int steps, AgentRunOutcome outcome, size_t longResult = 0) {
  TaskMessage message;
  message.kind = TaskMessage::Kind::agentRun;
  message.steps.emplace();
  for (int i = 1; i <= steps; ++i) {
    AgentStep step;
    step.index = i;
    step.status = AgentStepStatus::completed;
    step.text = "Run " + std::to_string(n) + ", checking module " + std::to_string(i) + ".";
    step.thinking = "thinking " + std::to_string(i);
    AgentToolInvocation call;
    call.call = {"call-" + std::to_string(i), "bash", R"({"command":"make check"})", std::nullopt};
    std::string result = "ok " + std::to_string(i);
    if (i == 1 && longResult) result += "\n" + std::string(longResult, char('a' + n % 26));
    call.result = ToolResult{call.call.id, result, false};
    step.toolInvocations.push_back(call);
    message.steps->push_back(step);
  }
  if (outcome.kind == AgentRunOutcome::Kind::completed) {
    message.text = "Done with run " + std::to_string(n) + ".";
    AgentStep answer;
    answer.index = steps + 1;
    answer.status = AgentStepStatus::completed;
    answer.text = message.text;
    message.steps->push_back(answer);
    outcome = AgentRunOutcome::completed(message.text);
  }
  message.outcome = outcome;
  return message;
}

TaskMessage prompt(const std::string& text) {
  TaskMessage message;
  message.text = text;
  return message;
}

struct Saved {
  PersistenceService root;
  AgentTask stored;  // as the task file now holds it
  fs::path texts;
};

// Saves the task as a store does once it passes the cap, and reads it back as after a restart.
Saved saveAndReload(const AgentTask& task, const std::string& label) {
  const PersistenceService root = freshRoot(label);
  {
    TaskStore store(root, {.recordCap = kCap});
    store.setTasks({task});
    store.update(task, false);
    store.waitForWrites();
    EXPECT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);
  }
  TaskStore reloaded(root, {.recordCap = kCap});
  return {root, *reloaded.task(task.id), reloaded.textsFolder()};
}

size_t movedRuns(const AgentTask& task) {
  return size_t(std::count_if(task.messages.begin(), task.messages.end(),
                              [](const TaskMessage& message) { return movedStepsFile(message).has_value(); }));
}

std::string exported(const AgentTask& task, const fs::path& texts, std::vector<std::string>* notIn) {
  std::string text;
  Exporter::markdown(task, texts, [&](std::string_view piece) { text += piece; }, notIn);
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The export without its kNotInExport lines, and what each of those says after its start, with
// the line above it.
struct GapLines {
  std::string rest;
  std::vector<std::string> said;
  std::vector<std::string> above;
};
GapLines gapLines(const std::string& text) {
  GapLines out;
  const std::vector<std::string> lines = linesOf(text);
  bool first = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(Exporter::kNotInExport)) {
      out.said.push_back(lines[i].substr(Exporter::kNotInExport.size()));
      out.above.push_back(i > 0 ? lines[i - 1] : "");
      continue;
    }
    if (!first) out.rest += '\n';
    first = false;
    out.rest += lines[i];
  }
  return out;
}

std::set<std::string> filesOf(const std::vector<std::string>& lines) {
  std::set<std::string> files;
  for (const std::string& line : lines) files.insert(line.substr(0, line.find(": ")));
  return files;
}

// Every file the save moved out, steps and texts alike.
std::vector<fs::path> movedFiles(const Saved& saved) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(saved.texts / saved.stored.id.toString(), ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

// Whether long texts moved out, in the task file or inside a moved run's steps.
bool movedTexts(const Saved& saved) {
  const auto files = movedFiles(saved);
  return std::any_of(files.begin(), files.end(), [](const fs::path& file) {
    const std::string name = file.filename().string();
    return name.ends_with(".txt") || name.find("-texts-") != std::string::npos;
  });
}

void replaceWithLink(const fs::path& file) {
  const fs::path copy = makeTempFolder("moved-link") / file.filename();
  fs::copy_file(file, copy);
  fs::remove(file);
  fs::create_symlink(copy, file);
}

TEST(TranscriptOfMovedTask, HoldsWhatTheTaskHeldBeforeItsSaveMovedAnything) {
  struct Row {
    const char* name;
    std::function<AgentTask()> task;
    size_t minMovedRuns;
    size_t maxMovedRuns;
    bool movedTexts;
  };
  const Row rows[] = {
      {"nothing moved",
       [] {
         AgentTask task = makeTask("Small", at(100));
         task.messages = {prompt("Build it"), run(1, 5, AgentRunOutcome::completed(""))};
         return task;
       },
       0, 0, false},
      {"one moved run",
       [] {
         AgentTask task = makeTask("One", at(100));
         task.messages = {prompt("Build it"), run(1, 400, AgentRunOutcome::completed("")), prompt("Again")};
         return task;
       },
       1, 1, false},
      {"several moved runs, of every ending",
       [] {
         AgentTask task = makeTask("Several", at(100));
         task.workspacePath = "/home/me/project";
         task.messages = {prompt("One"),   run(1, 150, AgentRunOutcome::completed("")),
                          prompt("Two"),   run(2, 150, AgentRunOutcome::failed("The model refused.")),
                          prompt("Three"), run(3, 150, AgentRunOutcome::cancelled()),
                          prompt("Four"),  run(4, 150, AgentRunOutcome::stoppedByUser("Step limit")),
                          prompt("Five"),  run(5, 2, AgentRunOutcome::completed(""))};
         return task;
       },
       2, 5, false},
      {"moved long texts",
       [] {
         AgentTask task = makeTask("Long texts", at(100));
         task.messages = {prompt("Read it all"), run(1, 3, AgentRunOutcome::completed(""), 90'000),
                          prompt(std::string(70'000, 'p')), run(2, 3, AgentRunOutcome::completed(""), 50'000)};
         return task;
       },
       0, 0, true},
      {"moved runs holding moved long texts",
       [] {
         AgentTask task = makeTask("Both", at(100));
         task.messages = {prompt("One"), run(1, 300, AgentRunOutcome::completed(""), 60'000), prompt("Two"),
                          run(2, 300, AgentRunOutcome::completed(""), 60'000), prompt("Three"),
                          run(3, 2, AgentRunOutcome::completed(""))};
         return task;
       },
       1, 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AgentTask whole = row.task();
    const Saved saved = saveAndReload(whole, "transcript-moved");
    const size_t moved = movedRuns(saved.stored);
    ASSERT_GE(moved, row.minMovedRuns) << "the fixture moves too few runs";
    ASSERT_LE(moved, row.maxMovedRuns) << "the fixture moves too many runs";
    ASSERT_EQ(movedTexts(saved), row.movedTexts) << "the fixture's texts did not move as meant";

    std::vector<std::string> notIn;
    EXPECT_EQ(exported(saved.stored, saved.texts, &notIn), Exporter::markdown(whole));
    EXPECT_TRUE(notIn.empty()) << notIn.front();

    // The written file, either format.
    const fs::path out = makeTempFolder("transcript-moved-out");
    const auto markdown = Exporter::writeTranscript(out / "t.md", saved.stored, saved.texts, Exporter::Format::markdown);
    EXPECT_FALSE(markdown.failure) << *markdown.failure;
    EXPECT_TRUE(markdown.notIn.empty());
    EXPECT_EQ(readFile(out / "t.md"), Exporter::markdown(whole));
    const auto pdf = Exporter::writeTranscript(out / "t.pdf", saved.stored, saved.texts, Exporter::Format::pdf);
    EXPECT_FALSE(pdf.failure) << *pdf.failure;
    EXPECT_EQ(readFile(out / "t.pdf").substr(0, 5), "%PDF-");
  }
}

// Any moved file spoiled, one at a time or all together: the export is the readable task with a
// line below each note whose file it lacks, naming that file, and the result names exactly the
// files spoiled that the transcript shows; the written file is the same text.
TEST(TranscriptOfMovedTask, NamesEachMovedFileItCannotReadWhereItBelongs) {
  AgentTask whole = makeTask("Spoiled", at(100));
  whole.messages = {prompt("One"),   run(1, 300, AgentRunOutcome::completed(""), 60'000),
                    prompt("Two"),   run(2, 200, AgentRunOutcome::failed("The model refused.")),
                    prompt("Three"), run(3, 3, AgentRunOutcome::completed(""), 40'000)};
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  } spoils[] = {
      {"deleted", [](const fs::path& file) { fs::remove(file); }},
      {"a link in its place", replaceWithLink},
      {"written over", [](const fs::path& file) { writeFile(file, "[]x"); }},
  };
  const std::vector<fs::path> files = movedFiles(saveAndReload(whole, "transcript-count"));
  ASSERT_GE(files.size(), 3u) << "the fixture moves too little";
  // Each file alone, then all of them.
  std::vector<std::vector<size_t>> choices;
  for (size_t i = 0; i < files.size(); ++i) choices.push_back({i});
  choices.emplace_back();
  for (size_t i = 0; i < files.size(); ++i) choices.back().push_back(i);
  for (const auto& spoil : spoils) {
    for (const auto& chosen : choices) {
      const Saved saved = saveAndReload(whole, "transcript-spoiled");
      const std::vector<fs::path> now = movedFiles(saved);
      ASSERT_EQ(now.size(), files.size());
      std::set<std::string> spoiled;
      for (const size_t i : chosen) {
        spoil.spoil(now[i]);
        spoiled.insert(now[i].string());
      }
      SCOPED_TRACE(std::string(spoil.name) + ": " + *spoiled.begin() + (chosen.size() > 1 ? " and more" : ""));

      std::vector<std::string> notIn;
      const std::string text = exported(saved.stored, saved.texts, &notIn);
      const GapLines gaps = gapLines(text);
      // What could be read is whole, every note of a file it could not read left in place.
      std::vector<std::string> readable;
      const AgentTask back = withMovedTextsBack(saved.stored, saved.texts, kRecordFileCap, &readable);
      EXPECT_EQ(gaps.rest, Exporter::markdown(back));
      // Something lacking is said; every file named is one spoiled, once in the result.
      if (gaps.rest != Exporter::markdown(whole)) {
        EXPECT_FALSE(notIn.empty());
      }
      const std::set<std::string> named = filesOf(notIn);
      EXPECT_EQ(named.size(), notIn.size());
      for (const std::string& file : named) EXPECT_TRUE(spoiled.contains(file)) << file;
      EXPECT_EQ(filesOf(gaps.said), named);
      // Each line sits right below the note naming its file, or below the tool block holding it.
      for (size_t i = 0; i < gaps.said.size(); ++i) {
        const std::string file = gaps.said[i].substr(0, gaps.said[i].find(": "));
        EXPECT_TRUE(gaps.above[i].find(file) != std::string::npos || gaps.above[i] == "```") << gaps.above[i];
      }

      const fs::path out = makeTempFolder("transcript-spoiled-out");
      const auto written = Exporter::writeTranscript(out / "t.md", saved.stored, saved.texts, Exporter::Format::markdown);
      EXPECT_FALSE(written.failure);
      EXPECT_EQ(written.notIn, notIn);
      EXPECT_EQ(readFile(out / "t.md"), text);
      const auto pdf = Exporter::writeTranscript(out / "t.pdf", saved.stored, saved.texts, Exporter::Format::pdf);
      EXPECT_FALSE(pdf.failure);
      EXPECT_EQ(pdf.notIn, notIn);
    }
  }
}

// Random tasks, saved past the cap: the export always equals the task's before the save.
TEST(TranscriptOfMovedTask, RandomTasksExportAsBeforeTheirSave) {
  std::mt19937 random(7);
  const AgentRunOutcome endings[] = {AgentRunOutcome::completed(""), AgentRunOutcome::failed("Refused."),
                                     AgentRunOutcome::cancelled(), AgentRunOutcome::stoppedByUser("Limit")};
  size_t moved = 0;
  for (int t = 0; t < 12; ++t) {
    AgentTask whole = makeTask("Random " + std::to_string(t), at(100));
    const int runs = 1 + int(random() % 6);
    for (int r = 1; r <= runs; ++r) {
      whole.messages.push_back(prompt(random() % 5 == 0 ? std::string(20'000 + random() % 60'000, 'q') : "Go on"));
      const size_t longResult = random() % 3 == 0 ? 10'000 + random() % 80'000 : 0;
      whole.messages.push_back(run(r, 1 + int(random() % 250), endings[random() % 4], longResult));
    }
    SCOPED_TRACE(whole.title);
    const Saved saved = saveAndReload(whole, "transcript-random");
    moved += movedRuns(saved.stored);
    std::vector<std::string> notIn;
    EXPECT_EQ(exported(saved.stored, saved.texts, &notIn), Exporter::markdown(whole));
    EXPECT_TRUE(notIn.empty());
  }
  EXPECT_GT(moved, 0u) << "no random task moved a run";
}

// A PDF is laid out from the whole text: past its limit it is not written, and the failure says
// to export Markdown, which the same task still gets whole.
TEST(TranscriptOfMovedTask, APdfPastItsLimitFailsAndSaysSo) {
  AgentTask whole = makeTask("Huge", at(100));
  whole.messages = {prompt("One"), run(1, 400, AgentRunOutcome::completed("")), prompt("Two")};
  const Saved saved = saveAndReload(whole, "transcript-pdf-limit");
  ASSERT_EQ(movedRuns(saved.stored), 1u);
  const fs::path out = makeTempFolder("transcript-pdf-limit-out");
  const size_t limit = Exporter::markdown(saved.stored).size() * 2;
  ASSERT_LT(limit, Exporter::markdown(whole).size());
  const auto pdf = Exporter::writeTranscript(out / "t.pdf", saved.stored, saved.texts, Exporter::Format::pdf, limit);
  ASSERT_TRUE(pdf.failure);
  EXPECT_THAT(*pdf.failure, ::testing::HasSubstr("export it as Markdown"));
  EXPECT_TRUE(fs::is_empty(out));
  const auto markdown =
      Exporter::writeTranscript(out / "t.md", saved.stored, saved.texts, Exporter::Format::markdown, limit);
  EXPECT_FALSE(markdown.failure);
  EXPECT_EQ(readFile(out / "t.md"), Exporter::markdown(whole));
}

// The note's count is the steps shown as steps; notes of every form still name their file.
TEST(MovedStepsNote, CountsTheStepsShownAndReadsOlderNotes) {
  // Saved now: the count is what the page shows, whatever the run's ending and length.
  AgentTask whole = makeTask("Counted", at(100));
  whole.messages = {prompt("One"),   run(1, 60, AgentRunOutcome::completed("")),
                    prompt("Two"),   run(2, 1, AgentRunOutcome::completed("")),
                    prompt("Three"), run(3, 60, AgentRunOutcome::failed("Refused.")),
                    prompt("Four"),  run(4, 300, AgentRunOutcome::cancelled()),
                    prompt("Five"),  run(5, 2, AgentRunOutcome::completed(""))};
  const Saved saved = saveAndReload(whole, "transcript-note-count");
  ASSERT_GE(movedRuns(saved.stored), 3u);
  for (size_t i = 0; i < whole.messages.size(); ++i) {
    const TaskMessage& stored = saved.stored.messages[i];
    if (!movedStepsFile(stored)) continue;
    const TaskMessage& before = whole.messages[i];
    const size_t shown = before.steps->size() - (endsWithAnswerStep(before) ? 1 : 0);
    EXPECT_EQ(movedStepsCount(stored), shown) << stored.steps->front().text;
  }

  const std::string file = "/data/TaskTexts/ID/task-run-x-steps-1.json";
  auto note = [&](const std::string& said, AgentRunOutcome outcome) {
    TaskMessage message;
    message.kind = TaskMessage::Kind::agentRun;
    AgentStep step;
    step.index = 1;
    step.status = AgentStepStatus::completed;
    step.text = "… [moved: " + said + " — the steps are in " + file + "]";
    message.steps = std::vector<AgentStep>{step};
    message.outcome = outcome;
    return message;
  };
  const struct {
    const char* said;
    AgentRunOutcome outcome;
    bool parses;
    std::optional<size_t> count;
  } notes[] = {
      {"60 steps and the answer, 900 bytes", AgentRunOutcome::completed("x"), true, 60},
      {"1 step and the answer, 900 bytes", AgentRunOutcome::completed("x"), true, 1},
      {"1 step, 900 bytes", AgentRunOutcome::failed("x"), true, 1},
      {"61 steps, 900 bytes", AgentRunOutcome::failed("x"), true, 61},
      // Written before the count left the answer out: it cannot tell how many show.
      {"61 steps, 900 bytes", AgentRunOutcome::completed("x"), true, std::nullopt},
      {"steps, 900 bytes", AgentRunOutcome::failed("x"), false, std::nullopt},
      {"61 apples, 900 bytes", AgentRunOutcome::failed("x"), false, std::nullopt},
      {"61 steps", AgentRunOutcome::failed("x"), false, std::nullopt},
      {"9999999999999 steps, 900 bytes", AgentRunOutcome::failed("x"), false, std::nullopt},
  };
  for (const auto& n : notes) {
    SCOPED_TRACE(n.said);
    const TaskMessage message = note(n.said, n.outcome);
    EXPECT_EQ(movedStepsFile(message).has_value(), n.parses);
    EXPECT_EQ(movedStepsFile(message).value_or(fs::path()), n.parses ? fs::path(file) : fs::path());
    EXPECT_EQ(movedStepsCount(message), n.count);
  }
}

}  // namespace
}  // namespace transcript_moved_test
}  // namespace velta::testing
