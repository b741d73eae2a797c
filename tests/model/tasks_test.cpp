// Tasks and task messages, with the plan and outcome records they store, and the derived title.
#include <gtest/gtest.h>

#include "support/json_test_helpers.h"

#include <set>

#include "model/agent_task.h"

namespace velta {
namespace tasks_test {
namespace {

using velta::testing::keysOf;
// Files keep dates to the whole second. A date with a fraction would come back different and make
// the equality checks after a round trip fail.
Date wholeSecondsNow() { return std::chrono::floor<std::chrono::seconds>(now()); }

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The title comes from the first line that is not empty, trimmed of blanks. A line of just spaces
// is not empty, so it is chosen, trims to nothing and gives New Task even when real text follows.
TEST(TaskTitle, FromPrompt) {
  const std::string e = "e\u0301";                // one character of two code points
  // Three emoji and two joiners, five code points that show as one character; the limit of 48 has
  // to count it once.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* name;
    std::string prompt;
    std::string title;
  };
  // Up to 48 characters stay whole. A longer line is taken to 48 and cut before the last space in
  // that part: the word case holds nine times five characters plus wor, its last space follows the
  // ninth word, and 44 characters remain. Only that one space goes, so 45 letters and two spaces
  // keep one space before the ellipsis. A tab is no cut point, which leaves 20 + 1 + 27 = 48
  // characters. CR LF counts as one character that is not a line feed, so it does not end the
  // line.
  const Case cases[] = {
      {"empty", "", "New Task"},
      {"only line feeds", "\n\n\n", "New Task"},
      {"blanks and breaks", " \t\n \r\n\u2028 ", "New Task"},
      {"blank first line wins", "   \nreal text", "New Task"},
      {"leading empty lines skipped", "\n\nDo it\nlater", "Do it"},
      {"trimmed", "  tidy my files \t", "tidy my files"},
      {"first of several lines", " one \ntwo", "one"},
      {"exactly 48", std::string(48, 'a'), std::string(48, 'a')},
      {"49 without space", std::string(49, 'a'), std::string(48, 'a') + ellipsis},
      {"cut at last space", repeat("word ", 12), repeat("word ", 8) + "word" + ellipsis},
      {"48th is a space", std::string(47, 'a') + " tail", std::string(47, 'a') + ellipsis},
      {"double space keeps one", std::string(45, 'a') + "  bcdef", std::string(45, 'a') + " " + ellipsis},
      {"tab is no cut point", std::string(20, 'a') + "\t" + std::string(40, 'b'),
       std::string(20, 'a') + "\t" + std::string(27, 'b') + ellipsis},
      {"combining accents count once", repeat(e, 48), repeat(e, 48)},
      {"combining accents cut", repeat(e, 49), repeat(e, 48) + ellipsis},
      {"emoji counts once", repeat(family, 48), repeat(family, 48)},
      {"CR LF does not split", "first\r\nsecond", "first\r\nsecond"},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentTask::titleFromPrompt(c.prompt), c.title) << c.name;
}

TEST(RunRecords, PlanJSON) {
  TaskPlan plan{{{Uuid(), "Look around", PlanItemStatus::done, std::nullopt},
                 {Uuid(), "Write it", PlanItemStatus::active, "half way"}},
                wholeSecondsNow()};
  Json json = plan.toJSON();
  EXPECT_EQ(keysOf(json), (std::set<std::string>{"items", "updatedAt"}));
  // The first item has no note, so only its three required keys are written.
  EXPECT_EQ(keysOf(json["items"][0]), (std::set<std::string>{"id", "title", "status"}));
  EXPECT_EQ(json["items"][1]["status"], "active");
  EXPECT_EQ(TaskPlan::fromJSON(json), plan);
  EXPECT_TRUE(TaskPlan{}.items.empty());
  // A plan without items writes an empty array, not a null or a missing key.
  EXPECT_EQ((TaskPlan{{}, wholeSecondsNow()}.toJSON()["items"]), Json::array());

  Json capitalised = json;
  capitalised["items"][0]["status"] = "Done";
  EXPECT_THROW(TaskPlan::fromJSON(capitalised), DecodingError);
  Json noUpdatedAt = json;
  noUpdatedAt.erase("updatedAt");
  EXPECT_THROW(TaskPlan::fromJSON(noUpdatedAt), DecodingError);
}

TEST(RunRecords, OutcomeJSON) {
  // An outcome is an object with one key that names the case; the value is an object with that
  // case's text. A cancelled run has no text but still needs the empty object.
  const std::pair<AgentRunOutcome, Json> forms[] = {
      {AgentRunOutcome::completed("done"), {{"completed", {{"finalAnswer", "done"}}}}},
      {AgentRunOutcome::failed("boom"), {{"failed", {{"reason", "boom"}}}}},
      {AgentRunOutcome::cancelled(), {{"cancelled", Json::object()}}},
      {AgentRunOutcome::stoppedByUser("limit"), {{"stoppedByUser", {{"reason", "limit"}}}}},
  };
  for (const auto& [outcome, json] : forms) {
    EXPECT_EQ(outcome.toJSON(), json);
    EXPECT_EQ(AgentRunOutcome::fromJSON(json), outcome) << json.dump();
  }
  // Keys that are not known cases are skipped, both beside the case and inside it, so this input
  // still holds exactly one case.
  EXPECT_EQ(AgentRunOutcome::fromJSON(Json::parse(R"({"cancelled":{"ignored":1},"other":2})")),
            AgentRunOutcome::cancelled());

  struct Case {
    const char* name;
    const char* json;
    const char* problem;
  };
  // Only known cases are counted: the unknown key alone makes zero and failed with cancelled makes
  // two, and both get the same message. The problem text is compared here, not the path, so
  // rewording an error breaks this table.
  const Case cases[] = {
      {"no case", R"({"other":{}})", "Invalid number of keys found, expected one."},
      {"two cases", R"({"failed":{"reason":"a"},"cancelled":{}})", "Invalid number of keys found, expected one."},
      {"missing label", R"({"failed":{}})", "missing required key"},
      {"label of wrong type", R"({"completed":{"finalAnswer":3}})", "expected a string"},
      {"cancelled not an object", R"({"cancelled":true})", "expected an object"},
  };
  for (const auto& c : cases) {
    try {
      AgentRunOutcome::fromJSON(Json::parse(c.json));
      ADD_FAILURE() << c.name;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.problem(), c.problem) << c.name;
    }
  }
}

// Builds a task with a user prompt at index 0 and a finished run at index 1; the tests below
// change and break the messages by these positions. Each date it sets is a whole second so that
// the task equals itself after a round trip.
AgentTask sampleTask() {
  AgentTask task;
  task.title = "Tidy";
  task.createdAt = task.updatedAt = wholeSecondsNow();
  task.modelID = "claude-sonnet-5";
  task.providerID = ProviderID::anthropic;
  TaskMessage prompt{Uuid(), TaskMessage::Kind::user, "Tidy my files"};
  prompt.createdAt = wholeSecondsNow();
  TaskMessage run{Uuid(), TaskMessage::Kind::agentRun, "Done."};
  // An empty list of steps is set, which is not the same as no list: the prompt leaves steps unset
  // and writes no key for it.
  run.steps = std::vector<AgentStep>{};
  run.plan = TaskPlan{{{Uuid(), "Tidy", PlanItemStatus::done, std::nullopt}}, wholeSecondsNow()};
  run.outcome = AgentRunOutcome::completed("Done.");
  run.createdAt = wholeSecondsNow();
  task.messages = {prompt, run};
  return task;
}

TEST(AgentTask, JSONRoundTripAndOptionalKeys) {
  AgentTask task = sampleTask();
  Json json = task.toJSON();
  EXPECT_FALSE(json.contains("personaID"));
  EXPECT_FALSE(json.contains("workspacePath"));
  // A prompt carries none of the fields that belong to a run, so they must not show up as nulls.
  EXPECT_EQ(keysOf(json["messages"][0]), (std::set<std::string>{"id", "kind", "text", "createdAt"}));
  EXPECT_EQ(json["messages"][1]["outcome"], (Json{{"completed", {{"finalAnswer", "Done."}}}}));
  EXPECT_FALSE(json["messages"][1].contains("notKept")) << "files before it read as they did";
  EXPECT_EQ(AgentTask::fromJSON(json), task);

  task.personaID = Uuid();
  task.workspacePath = "/tmp/ws";
  task.pinned = true;
  task.status = AgentTaskStatus::awaitingApproval;
  task.messages[1].notKept = std::vector<std::string>{"Transcript not saved: /tmp/ws/.velta/transcript.json"};
  json = task.toJSON();
  EXPECT_EQ(json["messages"][1]["notKept"], Json::array({"Transcript not saved: /tmp/ws/.velta/transcript.json"}));
  EXPECT_EQ(json["personaID"], task.personaID->toString());
  EXPECT_EQ(json["status"], "awaitingApproval");
  EXPECT_EQ(AgentTask::fromJSON(json), task);

  Json extra = json;
  // Unknown keys are ignored, so a file with additional fields still reads to the same task.
  extra["somethingNew"] = 1;
  EXPECT_EQ(AgentTask::fromJSON(extra), task);
}

TEST(AgentTask, ReadingFailsTheWholeTask) {
  Json json = sampleTask().toJSON();
  struct Case {
    const char* name;
    std::function<void(Json&)> breakIt;
    const char* path;
  };
  // One bad value, however deep, refuses the whole task, and the path leads to it from the top
  // through list indexes. For the empty outcome the path stops at the outcome itself, because no
  // single key inside it is to blame.
  const Case cases[] = {
      {"no pinned", [](Json& j) { j.erase("pinned"); }, "pinned"},
      {"capitalised status", [](Json& j) { j["status"] = "Done"; }, "status"},
      {"null title", [](Json& j) { j["title"] = nullptr; }, "title"},
      {"bad persona id", [](Json& j) { j["personaID"] = "nope"; }, "personaID"},
      {"bad date", [](Json& j) { j["createdAt"] = "yesterday"; }, "createdAt"},
      {"safety mode", [](Json& j) { j["safetyMode"] = "Guarded"; }, "safetyMode"},
      {"message kind", [](Json& j) { j["messages"][0]["kind"] = "assistant"; }, "messages[0].kind"},
      {"plan item status", [](Json& j) { j["messages"][1]["plan"]["items"][0]["status"] = "Done"; },
       "messages[1].plan.items[0].status"},
      {"outcome", [](Json& j) { j["messages"][1]["outcome"] = Json::object(); }, "messages[1].outcome"},
      {"not kept", [](Json& j) { j["messages"][1]["notKept"] = "transcript"; }, "messages[1].notKept"},
  };
  for (const auto& c : cases) {
    // Each case breaks its own copy, so just one fault is present when the task is read.
    Json broken = json;
    c.breakIt(broken);
    try {
      AgentTask::fromJSON(broken);
      ADD_FAILURE() << c.name;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.path(), c.path) << c.name;
    }
  }
}

// A run's long answer, also its outcome's text and its last step's, is written once; the file
// reads back to the same task, and the older form with every copy written reads the same.
TEST(AgentTask, ALongAnswerIsWrittenOnce) {
  AgentTask task = sampleTask();
  // A reference, so the changes below reach the task that is written; a copy would leave the task
  // as it was.
  TaskMessage& run = task.messages[1];
  const std::string answer(20'000, '\x01');
  run.text = answer;
  run.outcome = AgentRunOutcome::completed(answer);
  AgentStep step;
  step.text = answer;
  step.finishedAt = wholeSecondsNow();
  step.startedAt = wholeSecondsNow();
  run.steps = std::vector<AgentStep>{step};
  const Json json = task.toJSON();
  // The bound is 240,000 bytes, the size of two escaped copies. One copy and the rest of the task
  // fit below it, while a second copy would go past it.
  EXPECT_LT(encodeJSONFile(json).size(), 2 * 6 * answer.size());  // one escaped copy
  EXPECT_EQ(AgentTask::fromJSON(json), task);

  Json threeCopies = json;
  // Builds the older form by hand: the marker goes, and the outcome and steps are put back with
  // their full text. Both forms have to lead to the same task.
  threeCopies["messages"][1].erase("textAlsoIn");
  threeCopies["messages"][1]["outcome"] = run.outcome->toJSON();
  threeCopies["messages"][1]["steps"] = coding::encode(*run.steps);
  EXPECT_EQ(AgentTask::fromJSON(threeCopies), task);

  // A marker must name a place the reader accepts and the message has. There is just one step, so
  // steps/9 points past the end; the trailing space makes the second name unknown; plan is not
  // accepted as a place. Each must fail instead of losing the text silently.
  for (const char* place : {"steps/9", "outcome ", "plan"}) {
    Json broken = json;
    broken["messages"][1]["textAlsoIn"] = Json::array({place});
    EXPECT_THROW(AgentTask::fromJSON(broken), DecodingError) << place;
  }
}

}  // namespace
}  // namespace tasks_test
}  // namespace velta
