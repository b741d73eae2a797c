// A task stays savable whatever grows in it: every field of a prompt or a run, alone or all at
// once, in plain text or in control characters (six bytes each once stored), saved after each of
// thirty runs. The oracle compares every string of the file with what the task really held: the
// same, or a stand-in whose named file holds it whole.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <regex>

#include "state/task_store.h"
#include "state_fixtures.h"

namespace velta {
namespace {

using testing::at;
using testing::freshRoot;
using testing::makeTask;
using testing::makeTempFolder;
using testing::readFile;
namespace fs = std::filesystem;

// A small cap keeps the test quick; the rule scales with it (see movedToWorkspace).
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

// Every string of `stored` is the one of `held` at its place, or the stand-in of it whose file
// holds it whole.
void expectKept(const Json& held, const Json& stored, const std::string& place) {
  ASSERT_EQ(held.type(), stored.type()) << place;
  if (held.is_object()) {
    ASSERT_EQ(held.size(), stored.size()) << place;
    for (const auto& [key, value] : held.items()) {
      ASSERT_TRUE(stored.contains(key)) << place << "/" << key;
      expectKept(value, stored.at(key), place + "/" + key);
    }
  } else if (held.is_array()) {
    ASSERT_EQ(held.size(), stored.size()) << place;
    for (size_t i = 0; i < held.size(); ++i) expectKept(held[i], stored[i], place + "/" + std::to_string(i));
  } else if (held.is_string() && held != stored) {
    static const std::regex standIn(R"(([\s\S]*)\n\n… \[moved: (\d+) bytes in all — the full text is in (.+)\])");
    const std::string& text = stored.get_ref<const std::string&>();
    const std::string& whole = held.get_ref<const std::string&>();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, standIn)) << place << ": " << text.substr(0, 300);
    EXPECT_TRUE(whole.starts_with(match[1].str())) << place;
    EXPECT_EQ(match[2].str(), std::to_string(whole.size())) << place;
    EXPECT_TRUE(readFile(match[3].str()) == whole) << place << ": " << match[3].str();
  } else {
    EXPECT_EQ(held, stored) << place;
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
      ASSERT_EQ(stored->messages.size(), held.messages.size());
      for (size_t i = 0; i < held.messages.size(); ++i)
        expectKept(spelledOut(held.messages[i]), spelledOut(stored->messages[i]), "messages/" + std::to_string(i));
      // The list holds the file's form, so the next save does not move anything again.
      const AgentTask listed = *store.task(held.id);
      for (size_t i = 0; i < held.messages.size(); ++i)
        EXPECT_EQ(listed.messages[i].toJSON(), stored->messages[i].toJSON()) << i;
    }
  }
}

}  // namespace
}  // namespace velta
