// The run transcript through one run's life: creation, usage, steps, plans, compactions, the
// end; its file format, reading back, and failed saves.
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "platform/error_line.h"
#include "platform/file_access.h"
#include "platform/iso_date.h"
#include "runtime/internal_files.h"
#include "runtime/transcript.h"
#include "support/test_support.h"

namespace velta {
namespace transcript_test {
namespace {

using testing::makeTempFolder;
using testing::readFile;
using testing::writeFile;

// Drives Transcript from begin() through its updates to finish() and compares the JSON on disk,
// the document in memory and what read() gives back. Updates are saved at once, so a test can look
// at the file straight after a call. A failed save does not throw: it prints a line, which tests
// collect through ErrorLineCapture, and the document in memory goes on, so a later save can still
// write it all. The last tests use texts sized against kLongTextBytes and kRecordFileCap, where
// long texts move to files of their own or the save is refused.
AIModel testModel() {
  AIModel model;
  model.id = "gpt-test";
  model.provider = ProviderID::openai;
  return model;
}

// Parses the file afresh on each call; a Json taken earlier does not follow later saves, so tests
// call this again after a change.
Json fileJSON(const std::filesystem::path& workspace) {
  return decodeJSONText(readFile(Transcript::fileFor(workspace)));
}

// The id is left as AgentStep makes it. Upserting two of these must give two steps, so to replace
// a step a test has to keep the object and pass it again.
AgentStep finishedStep(int64_t index, std::string text) {
  AgentStep step;
  step.index = index;
  step.status = AgentStepStatus::completed;
  step.text = std::move(text);
  step.finishedAt = now();
  return step;
}

TEST(Transcript, Lifecycle) {
  auto workspace = makeTempFolder("lifecycle");  // no .velta yet: the first save makes it
  Transcript transcript = Transcript::begin(workspace, "Sort the photos", testModel());

  Json json = fileJSON(workspace);
  EXPECT_EQ(json["version"], 1);
  EXPECT_EQ(json["task"], "Sort the photos");
  EXPECT_EQ(json["modelID"], "gpt-test");
  EXPECT_EQ(json["provider"], "openai");
  EXPECT_EQ(json["workspacePath"], workspace.string());
  EXPECT_EQ(json["steps"], Json::array());
  // No reasoningTokens key appears until some usage reports a count.
  EXPECT_EQ(json["totalUsage"], Json::parse(R"({"inputTokens":0,"outputTokens":0})"));
  // A run still going has no end keys at all, rather than null ones.
  EXPECT_FALSE(json.contains("finishedAt"));
  EXPECT_FALSE(json.contains("outcome"));

  transcript.addUsage({100, 20, std::nullopt});
  transcript.addUsage({50, 5, 7});
  // The sums are 100 + 50 and 20 + 5; the missing reasoning count adds nothing, which leaves 7.
  EXPECT_EQ(fileJSON(workspace)["totalUsage"], Json::parse(R"({"inputTokens":150,"outputTokens":25,"reasoningTokens":7})"));

  AgentStep first = finishedStep(1, "first draft");
  transcript.upsert(first);
  transcript.upsert(finishedStep(2, "second"));
  first.text = "first, final";
  transcript.upsert(first);  // same id: replaced in place
  json = fileJSON(workspace);
  ASSERT_EQ(json["steps"].size(), 2u);
  EXPECT_EQ(json["steps"][0]["text"], "first, final");
  EXPECT_EQ(json["steps"][1]["index"], 2);

  TaskPlan plan{{{{}, "Sort", PlanItemStatus::active}}};
  transcript.appendPlanSnapshot({2, now(), plan});
  CompactionRecord record;
  record.summary = "digest";
  transcript.appendCompaction(record);
  json = fileJSON(workspace);
  EXPECT_EQ(json["planSnapshots"][0]["stepIndex"], 2);
  EXPECT_EQ(json["planSnapshots"][0]["plan"]["items"][0]["title"], "Sort");
  EXPECT_EQ(json["compactions"][0]["summary"], "digest");

  transcript.finish(AgentRunOutcome::completed("Done.\n\"ok\" ✓"));
  json = fileJSON(workspace);
  EXPECT_TRUE(json.contains("finishedAt"));
  // The outcome is an object whose single key names the case; quotes, the line break and the
  // non-ASCII sign must survive the encoding.
  EXPECT_EQ(json["outcome"], Json::parse(R"({"completed":{"finalAnswer":"Done.\n\"ok\" ✓"}})"));

  auto read = Transcript::read(Transcript::fileFor(workspace));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->steps.size(), 2u);
  EXPECT_EQ(read->steps[0].id, first.id);
  EXPECT_EQ(read->steps[0].text, "first, final");
  EXPECT_EQ(read->outcome, transcript.document().outcome);
  EXPECT_EQ(read->planSnapshots[0].plan.items, plan.items);
  EXPECT_EQ(read->compactions[0].id, record.id);
  // Whole seconds on disk.
  auto drift = transcript.document().startedAt - read->startedAt;
  // Seconds are cut, not rounded: a start at 12.9 s is stored as 12 s, a drift of 0.9 s. Rounding
  // up to 13 s would make the drift negative.
  EXPECT_GE(drift.count(), 0);
  EXPECT_LT(drift, std::chrono::seconds(1));
}

TEST(Transcript, FileTextIsThePrettyPrintedDocument) {
  // The writer keeps each step's text; whatever the steps hold, the file must equal a plain
  // encoding of the whole document.
  auto workspace = makeTempFolder("file_text");
  Transcript transcript = Transcript::begin(workspace, "t \"quoted\"\nsecond line", testModel());
  EXPECT_EQ(readFile(Transcript::fileFor(workspace)), encodeJSONFile(transcript.document().toJSON()));

  // The text imitates the file's own "steps" line, so a writer that searched the text for the
  // place to put its steps would be caught.
  AgentStep tricky = finishedStep(1, "text with\n  \"steps\": [] inside, and é");
  tricky.thinking = "multi\nline";
  AgentToolInvocation printed;  // named, not braced in place: g++ 12 at -O3 warns falsely on that
  printed.call = {"c1", "bash", R"({"command":"printf '\\n'"})"};
  printed.result = ToolResult{"c1", "a\nb\n", true};
  tricky.toolInvocations.push_back(std::move(printed));
  transcript.upsert(tricky);
  // An empty text, and a second step behind the first, so that the replacement below has a
  // neighbour that must stay as it is.
  transcript.upsert(finishedStep(2, ""));
  tricky.text = "replaced";
  // The text kept for the first step is now out of date; if it were reused, the file would still
  // hold the old wording and differ from the plain encoding.
  transcript.upsert(tricky);
  transcript.appendPlanSnapshot({2, now(), TaskPlan{{{{}, "Sort", PlanItemStatus::active, "n"}}}});
  transcript.finish(AgentRunOutcome::failed("why"));
  EXPECT_EQ(readFile(Transcript::fileFor(workspace)), encodeJSONFile(transcript.document().toJSON()));
}

TEST(Transcript, RunEndingBeforeItsFirstStep) {
  auto workspace = makeTempFolder("cancelled");
  Transcript transcript = Transcript::begin(workspace, "t", testModel());
  transcript.finish(AgentRunOutcome::cancelled());
  Json json = fileJSON(workspace);
  // The empty array has to be written, since read() refuses a file that lacks "steps".
  EXPECT_EQ(json["steps"], Json::array());
  EXPECT_EQ(json["outcome"], Json::parse(R"({"cancelled":{}})"));
  EXPECT_TRUE(json.contains("finishedAt"));
}

TEST(Transcript, ANewRunReplacesTheEarlierFile) {
  auto workspace = makeTempFolder("replace");
  {
    Transcript earlier = Transcript::begin(workspace, "old task", testModel());
    earlier.upsert(finishedStep(1, "old"));
    earlier.finish(AgentRunOutcome::failed("x"));
  }
  // The returned object is dropped at once, so begin() alone must have replaced the old file,
  // steps and outcome included.
  Transcript::begin(workspace, "new task", testModel());
  Json json = fileJSON(workspace);
  EXPECT_EQ(json["task"], "new task");
  EXPECT_EQ(json["steps"], Json::array());
  EXPECT_FALSE(json.contains("outcome"));
}

TEST(Transcript, FileKeysAreSortedAndDatesWholeSeconds) {
  auto workspace = makeTempFolder("format");
  Transcript transcript = Transcript::begin(workspace, "t", testModel());
  transcript.finish(AgentRunOutcome::stoppedByUser("Reached the step limit (50 steps)."));
  std::string text = readFile(Transcript::fileFor(workspace));
  const std::vector<std::string> order{"compactions", "finishedAt", "modelID", "outcome", "planSnapshots", "provider",
                                       "startedAt",   "steps",      "task",    "totalUsage", "version", "workspacePath"};
  // Zero works as a start because the text opens with a brace, which puts the first match at 1 or
  // later.
  size_t last = 0;
  for (const auto& key : order) {
    // A line break and exactly two spaces match top-level keys only; nested keys are indented
    // further, so a "task" deeper down could not be taken for this one.
    size_t at = text.find("\n  \"" + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  const std::string startedAt = fileJSON(workspace)["startedAt"];
  EXPECT_TRUE(parseISO8601(startedAt)) << startedAt;
  // Text such as 2026-03-01T00:30:00Z has 20 characters; a fraction of a second would make it
  // longer.
  EXPECT_EQ(startedAt.size(), 20u);
}

TEST(Transcript, ReadingTreatsUndecodableFilesAsAbsent) {
  auto workspace = makeTempFolder("reading");
  Transcript::begin(workspace, "t", testModel()).finish(AgentRunOutcome::cancelled());
  Json good = fileJSON(workspace);
  // Each change works on a fresh copy of the good file, so a row differs from it in one respect
  // only.
  auto withChange = [&](const std::function<void(Json&)>& change) {
    Json copy = good;
    change(copy);
    return encodeJSONFile(copy);
  };
  struct Row {
    const char* name;
    std::string text;
    bool readable;
  };
  // The row without an end is what a run leaves on disk while it is going, so it must stay
  // readable. "two_outcome_keys" adds "failed" beside the "cancelled" already there, which leaves
  // the case undecided, and "OpenAI" fails because the stored name is "openai".
  for (const Row& row : {
           Row{"as_written", encodeJSONFile(good), true},
           Row{"extra_key", withChange([](Json& j) { j["extra"] = 1; }), true},
           Row{"running_without_end", withChange([](Json& j) { j.erase("outcome"); j.erase("finishedAt"); }), true},
           Row{"no_steps", withChange([](Json& j) { j.erase("steps"); }), false},
           Row{"two_outcome_keys", withChange([](Json& j) { j["outcome"]["failed"] = {{"reason", "r"}}; }), false},
           Row{"bad_date", withChange([](Json& j) { j["startedAt"] = "2026-01-01 00:00"; }), false},
           Row{"unknown_provider", withChange([](Json& j) { j["provider"] = "OpenAI"; }), false},
           Row{"not_json", "{\"version\":", false},
       }) {
    writeFile(Transcript::fileFor(workspace), row.text);
    EXPECT_EQ(Transcript::read(Transcript::fileFor(workspace)).has_value(), row.readable) << row.name;
  }
  EXPECT_FALSE(Transcript::read(workspace / "missing.json"));
}

TEST(Transcript, FailedSavesPrintOneLineAndTheNextSaveWritesEverything) {
  auto workspace = makeTempFolder("failing");
  std::vector<std::string> lines;
  ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
  // A plain file where the folder belongs makes each save fail until it is removed below.
  writeFile(workspace / ".velta", "in the way");

  Transcript transcript = Transcript::begin(workspace, "t", testModel());
  transcript.upsert(finishedStep(1, "kept in memory"));
  // One line for begin() and one for upsert(): each failed save reports once.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("Transcript save failed: ", 0), 0u) << line;
  EXPECT_EQ(transcript.document().steps.size(), 1u);

  std::filesystem::remove(workspace / ".velta");
  transcript.finish(AgentRunOutcome::completed("ok"));
  // No third line: finish() could make the folder, and it wrote the step whose own save had failed
  // along with the outcome.
  EXPECT_EQ(lines.size(), 2u);
  Json json = fileJSON(workspace);
  EXPECT_EQ(json["steps"][0]["text"], "kept in memory");
  EXPECT_EQ(json["outcome"], Json::parse(R"({"completed":{"finalAnswer":"ok"}})"));
}

TEST(Transcript, LinkedVeltaFolderIsNotWrittenThrough) {
  auto workspace = makeTempFolder("linked");
  auto elsewhere = makeTempFolder("linked_elsewhere");
  std::filesystem::create_directory_symlink(elsewhere, workspace / ".velta");
  std::vector<std::string> lines;
  ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
  Transcript::begin(workspace, "t", testModel());
  EXPECT_EQ(lines.size(), 1u);
  // Checking for an empty folder, not just for a missing transcript, also rules out a temporary
  // file left behind the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// An answer of control characters grows six-fold in JSON: stored whole, step and outcome
// together would pass the cap the file is read back with, and the run's steps would be lost.
// Memory holds what the file holds; an answer that is the named step's text is kept once.
TEST(Transcript, LongTextsAreCutSoTheFileReadsBack) {
  // JSON stores this character as a six-byte escape, so 11,600,000 of them take 69,600,000 bytes,
  // past the 64 MB cap even in a single copy.
  const std::string answer(size_t(11'600'000), '\x01');
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "the answer's step named" : "no step named");
    auto workspace = makeTempFolder("long_texts");
    Transcript transcript = Transcript::begin(workspace, "t", testModel());
    const AgentStep step = finishedStep(1, answer);
    transcript.upsert(step);
    // With the step's id, finish() can refer to the file already kept for that step; without it
    // the answer gets a second file, though the text is the same.
    transcript.finish(AgentRunOutcome::completed(answer), now(), named ? std::optional(step.id) : std::nullopt);

    auto read = Transcript::read(Transcript::fileFor(workspace));
    ASSERT_TRUE(read);
    EXPECT_EQ(transcript.document().steps[0].text, read->steps[0].text);
    EXPECT_EQ(transcript.document().outcome, read->outcome);
    struct Row {
      const char* name;
      std::string stored;
    };
    const Row rows[] = {{"step", read->steps[0].text}, {"outcome", read->outcome->text}};
    std::set<std::string> files;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // The extra 1000 bytes leave room for the note that names the file.
      EXPECT_LT(row.stored.size(), kLongTextBytes + 1000);
      EXPECT_EQ(row.stored.substr(0, 64), answer.substr(0, 64));
      const size_t note = row.stored.find("the full text is in ");
      ASSERT_NE(note, std::string::npos);
      // The note must close the stored text: the phrase searched for is 20 characters long, so
      // what follows it is the path and one bracket.
      std::string file = row.stored.substr(note + 20);
      file.pop_back();  // the closing bracket
      EXPECT_EQ(std::filesystem::path(file).parent_path(), workspace / ".velta" / "outputs");
      // Compared inside EXPECT_TRUE so that a mismatch does not print millions of control
      // characters.
      EXPECT_TRUE(readFile(file) == answer);
      files.insert(file);
    }
    // With the step named, both notes give the same path and the set holds one entry; otherwise
    // there are two.
    const size_t expected = named ? 1 : 2;
    EXPECT_EQ(files.size(), expected);
    // Counts what is really in the folder, so a file that neither note mentions also fails the
    // test.
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(workspace / ".velta" / "outputs"),
                                   std::filesystem::directory_iterator())),
              expected);
  }
}

// A long text whose file cannot be written (a file in the place of .velta/outputs) is never cut
// without a word: the transcript keeps it whole where that fits, and where it does not, the
// transcript is not written and says so, the run's record then known to be incomplete.
TEST(Transcript, ALongTextWhoseFileCannotBeWrittenStaysWholeOrTheSaveFails) {
  struct Case {
    const char* name;
    size_t bytes;
    bool fits;
  };
  // The first size is 300,000 bytes over the length at which texts are cut, yet both copies fit at
  // six bytes a character. The second is a sixth of the cap plus 1,000 characters, so one copy
  // alone comes out about 6,000 bytes over the cap.
  const Case cases[] = {{"fits whole", kLongTextBytes + 300'000, true},
                        {"past the cap whole", kRecordFileCap / 6 + 1'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto workspace = makeTempFolder("outputs_a_file");
    std::filesystem::create_directories(workspace / ".velta");
    writeFile(workspace / ".velta" / "outputs", "not a folder");
    const std::string answer(c.bytes, '\x01');  // six bytes each once stored
    std::vector<std::string> lines;
    ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
    Transcript transcript = Transcript::begin(workspace, "t", testModel());
    // Nothing long has been stored yet, so this save works and leaves a readable file without
    // steps for the second case to fall back on.
    ASSERT_TRUE(transcript.isSaved());
    transcript.upsert(finishedStep(1, answer));
    transcript.finish(AgentRunOutcome::completed(answer));
    EXPECT_EQ(transcript.isSaved(), c.fits);
    auto read = Transcript::read(Transcript::fileFor(workspace));
    ASSERT_TRUE(read);
    if (c.fits) {
      // The streamed part is evaluated only when the check fails, and then `lines` has a first
      // element.
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_TRUE(read->steps.at(0).text == answer);
      EXPECT_TRUE(read->outcome->text == answer);
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("a record may hold"), std::string::npos) << lines.back();
      // Both later saves were refused, so what reads back is the file begin() wrote.
      EXPECT_TRUE(read->steps.empty()) << "the file on disk is the last one that could be written whole";
    }
  }
}

// Whatever is too large even after the cuts is not written: the file on disk stays one that
// reads back, and the failure is said.
TEST(Transcript, NeverWritesAFileLargerThanItReads) {
  auto workspace = makeTempFolder("over_cap");
  std::vector<std::string> lines;
  ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
  // The task is not moved to a file of its own, and at exactly the cap in length it leaves no room
  // for its quotes and the other keys.
  Transcript::begin(workspace, std::string(kRecordFileCap, 'x'), testModel());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("more than the 64 MB a record may hold"), std::string::npos) << lines[0];
  // No earlier transcript existed here, so a refused save must leave nothing at all, not a partial
  // file.
  EXPECT_FALSE(std::filesystem::exists(Transcript::fileFor(workspace)));
}

}  // namespace
}  // namespace transcript_test
}  // namespace velta
