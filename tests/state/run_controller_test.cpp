// The run controller and the run hub over real runs of the scripted provider, waited for with
// pumpUntil: starts refused and accepted, approvals, the end of a run, the title request and
// the controls.
#include "runtime/transcript.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "exec/said_later.h"
#include "model/provider_error.h"
#include "providers/mock_provider_client.h"
#include "providers/openai/openai_compatible_client.h"
#include "runtime/internal_files.h"
#include "runtime/transcript.h"
#include "state/agent_settings_store.h"
#include "state/background_work.h"
#include "state/event_pump.h"
#include "state/run_controller.h"
#include "state/run_hub.h"
#include "state_fixtures.h"
#include "state/task_store.h"
#include "support/key_echo_vendor.h"

namespace velta {
namespace run_controller_test {
namespace {

using testing::freshRoot;
using testing::pumpUntil;
namespace fs = std::filesystem;

const char* kPrompt = "\n  Create a demo folder in the workspace.  \n\n";
const char* kTrimmed = "Create a demo folder in the workspace.";

// The scripted provider with a read-only command, which guarded mode runs without asking.
std::shared_ptr<MockProviderClient> quietClient() {
  return std::make_shared<MockProviderClient>([](std::string_view name) -> std::optional<std::string> {
    if (name == "VELTA_MOCK_BASH") return "echo hi";
    return std::nullopt;
  });
}

std::shared_ptr<MockProviderClient> askingClient() {
  return std::make_shared<MockProviderClient>([](std::string_view) { return std::nullopt; });
}

// The scripted turns, with a title reply that waits until the test lets it go.
class TitleClient final : public ProviderClient {
 public:
  explicit TitleClient(std::string reply) : reply_(std::move(reply)) {}
  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest& request, const std::string& key) const override {
    return turns_->streamChat(request, key);
  }
  Message complete(const ChatRequest& request, const std::string&, std::stop_token) const override {
    std::unique_lock lock(mutex_);
    lastRequest_ = request;
    requests_++;
    released_.wait(lock, [this] { return open_; });
    return Message(Message::Role::assistant, reply_);
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  int requests() const { return requests_; }
  ChatRequest lastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
  }

 private:
  std::shared_ptr<MockProviderClient> turns_ = quietClient();
  std::string reply_;
  mutable std::atomic<int> requests_{0};
  mutable ChatRequest lastRequest_;
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool open_ = false;
};

// A model whose every turn is refused by its vendor (not retried).
class RefusingClient final : public ProviderClient {
 public:
  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    return ChatStream::start([](std::stop_token, Channel<ChatEvent>&) {
      throw ProviderError::badRequest(ProviderID::custom, std::string("model is asleep"));
    });
  }
  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    throw ProviderError::badRequest(ProviderID::custom, std::string("model is asleep"));
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }
};

// One turn that answers with `answer` and ends the run.
class AnsweringClient final : public ProviderClient {
 public:
  explicit AnsweringClient(std::string answer) : answer_(std::move(answer)) {}
  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    return ChatStream::start([answer = answer_](std::stop_token, Channel<ChatEvent>& channel) {
      channel.push(ChatEvent::textDelta(answer));
      channel.push(ChatEvent::usage(TokenUsage{10, 10, std::nullopt}));
      channel.push(ChatEvent::finished("end_turn", StopReason::endTurn()));
    });
  }
  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    return Message(Message::Role::assistant, "Title");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }

 private:
  std::string answer_;
};

// A model that never answers until its stream is stopped.
class SilentClient final : public ProviderClient {
 public:
  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    return ChatStream::start([](std::stop_token stop, Channel<ChatEvent>&) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
    });
  }
  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    return Message(Message::Role::assistant, "Title");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }
};

// One shell command per turn, in order, then an answer.
class ShellTurnsClient final : public ProviderClient {
 public:
  explicit ShellTurnsClient(std::vector<std::string> commands) : commands_(std::move(commands)) {}
  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest& request, const std::string&) const override {
    const auto answered = static_cast<size_t>(std::ranges::count_if(
        request.messages, [](const Message& m) { return m.toolResults && !m.toolResults->empty(); }));
    std::vector<ChatEvent> events;
    if (answered < commands_.size()) {
      const std::string id = "call_" + std::to_string(answered);
      const std::string arguments = Json{{"command", commands_[answered]}, {"explanation", "step"}}.dump();
      events = {ChatEvent::toolCallStarted(0, id, "bash"), ChatEvent::toolCallArgumentsDelta(0, arguments),
                ChatEvent::toolCalls({ToolCall{id, "bash", arguments, std::nullopt}}),
                ChatEvent::finished("tool_use", StopReason::toolUse())};
    } else {
      events = {ChatEvent::textDelta("done"), ChatEvent::finished("end_turn", StopReason::endTurn())};
    }
    return ChatStream::start([events](std::stop_token, Channel<ChatEvent>& channel) {
      for (const ChatEvent& event : events) channel.push(event);
    });
  }
  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    return Message(Message::Role::assistant, "Title");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }

 private:
  std::vector<std::string> commands_;
};

// No provider's key variable is set while it lives, whatever the machine has; restored after.
class WithoutKeyVariables {
 public:
  WithoutKeyVariables() {
    for (ProviderID provider : allProviders()) {
      for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
        const std::string variable(name);
        if (const char* value = std::getenv(variable.c_str())) saved_.emplace_back(variable, value);
        ::unsetenv(variable.c_str());
      }
    }
  }
  ~WithoutKeyVariables() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

class RunControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentTask task = testing::makeTask("New Task", now());
    task.safetyMode = SafetyMode::guarded;
    taskID = task.id;
    store.setTasks({task});
    store.save(task);
  }

  AgentTask task() const { return *store.task(taskID); }
  std::unique_ptr<RunController> makeController(AgentSettingsStore* settings = nullptr) {
    return std::make_unique<RunController>(taskID, &store, root, settings);
  }
  bool finished(RunController& c) { return pumpUntil([&] { return c.outcome().has_value(); }); }
  // The start under way has begun its run or been refused.
  bool begun(RunController& c) { return pumpUntil([&] { return !c.isStarting(); }); }

  PersistenceService root = freshRoot("controller");
  TaskStore store{root};
  Uuid taskID;
};

// What the checks after commands in the task's workspace said when nobody was there (at the
// program's end), and what they could not undo, shows in the feed and stays with the task's last
// run, after a restart too; a check that ends later (a background job's) is said the same way.
TEST_F(RunControllerTest, ChecksSaidBesideTheStepsShowInTheFeedAndStayWithTheRun) {
  const fs::path workspace = testing::makeTempFolder("checks") / "ws";
  fs::create_directories(workspace);
  const std::string real = fs::canonical(workspace).native();
  AgentTask placed = task();
  placed.workspacePath = workspace.string();
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.text = "done";
  placed.messages.push_back(run);
  store.update(placed, false);
  saidLater::keepUnrestored(real, {"The command changed .git/config and it could not be undone."});
  saidLater::say(real, "The command changed .git/hooks: undone.");  // nobody listens: kept unread
  auto feedHas = [](const RunController& controller, const std::string& text) {
    for (const TerminalLine& line : controller.terminalLines()) {
      if (line.text == "⚠ " + text) return true;
    }
    return false;
  };
  const std::string stuck =
      std::string(saidLater::kStillNotUndone) + "The command changed .git/config and it could not be undone.";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "restart");
    auto controller = makeController();
    ASSERT_TRUE(pumpUntil([&] { return feedHas(*controller, stuck); }));
    EXPECT_EQ(feedHas(*controller, "The command changed .git/hooks: undone."), start == 0);
    const TaskMessage stored = task().messages.back();
    ASSERT_TRUE(stored.checks);
    EXPECT_EQ(*stored.checks, (std::vector<std::string>{"The command changed .git/hooks: undone.", stuck}));
    if (start == 1) {
      saidLater::say(real, "A background job's check: undone.");
      ASSERT_TRUE(pumpUntil([&] { return feedHas(*controller, "A background job's check: undone."); }));
      EXPECT_EQ(task().messages.back().checks->back(), "A background job's check: undone.");
      EXPECT_TRUE(saidLater::takeUnread(real).empty()) << "shown, so not kept unread";
    }
  }
  // The task file keeps them.
  store.waitForWrites();
  TaskStore reread{root};
  const std::optional<AgentTask> stored = reread.task(taskID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->messages.back().checks, task().messages.back().checks);
  saidLater::dropUnrestored(real);
}

TEST_F(RunControllerTest, RefusedStartsLeaveTheTaskAlone) {
  const WithoutKeyVariables noKeys;  // the sandbox's vault is empty too
  AIModel noTools = MockProviderClient::model();
  noTools.capabilities.tools = false;
  noTools.displayName = "Plain Model";
  AIModel keyless = MockProviderClient::model();
  keyless.provider = ProviderID::mistral;
  struct Case {
    const char* name;
    std::string prompt;
    AIModel model;
    std::shared_ptr<const ProviderClient> client;
    std::optional<std::string> key;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"blank prompt", " \n\t ", MockProviderClient::model(), quietClient(), "test", std::nullopt},
      {"model without tools", kPrompt, noTools, quietClient(), "test",
       "Plain Model does not support tool calling and cannot run agent tasks. Pick an agent-capable model."},
      {"no key", kPrompt, keyless, quietClient(), std::nullopt,
       "No API key configured for Mistral. Add one in Settings → Providers & Keys."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = makeController();
    const AgentTask before = task();
    controller->start(c.prompt, c.model, std::nullopt, c.client, c.key);
    ASSERT_TRUE(begun(*controller));
    EXPECT_EQ(controller->lastError(), c.error);
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(task(), before);
    EXPECT_TRUE(controller->terminalLines().empty());
  }
}

// Stored rules that cannot be used refuse the start before a workspace is made: no empty
// folder is left per try. The rules are read off the calling thread: start() returns with the
// run starting, and the refusal arrives once the event loop turns.
TEST_F(RunControllerTest, RefusedByItsRulesLeavesNoWorkspace) {
  testing::writeFile(root.rootDirectory() / "policy-rules.json", "{ not rules");
  auto controller = makeController();
  const AgentTask before = task();
  for (int attempt = 0; attempt < 2; ++attempt) {
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, quietClient(), "test");
    EXPECT_TRUE(controller->isRunning());
    EXPECT_TRUE(controller->isStarting());
    EXPECT_FALSE(controller->lastError()) << "the last try's refusal goes with the new start";
    ASSERT_TRUE(begun(*controller));
    ASSERT_TRUE(controller->lastError());
    EXPECT_EQ(controller->lastError()->rfind("The stored policy rules cannot be used", 0), 0u) << *controller->lastError();
  }
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(task(), before);
  EXPECT_TRUE(std::filesystem::is_empty(root.workspacesDirectory()));
}

TEST_F(RunControllerTest, DeletedWorkspaceRefusesWithItsMessage) {
  AgentTask t = task();
  const auto gone = std::filesystem::path(root.rootDirectory()) / "Workspaces" / "gone-123456";
  t.workspacePath = gone.string();
  store.update(t, false);
  auto controller = makeController();
  EXPECT_EQ(controller->workspaceRoot(), gone);  // the stored path, though nothing was adopted
  EXPECT_FALSE(controller->plan());
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, quietClient(), "test");
  ASSERT_TRUE(begun(*controller));
  EXPECT_EQ(controller->lastError(), "Could not prepare the workspace: No workspace at " + gone.string() + ".");
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(task(), t);
}

TEST_F(RunControllerTest, GuardedRunAsksOnceAndStoresTheRun) {
  auto controller = makeController();
  EXPECT_EQ(controller->workspaceRoot(), std::nullopt);
  int appended = 0;
  QObject::connect(controller.get(), &RunController::entriesAppended, [&](int, int count) { appended += count; });
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  EXPECT_TRUE(controller->isRunning());
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");  // ignored
  ASSERT_TRUE(begun(*controller));
  EXPECT_EQ(task().title, AgentTask::titleFromPrompt(kTrimmed));
  EXPECT_EQ(task().messages.size(), 1u);
  EXPECT_EQ(task().messages[0].text, kTrimmed);
  ASSERT_TRUE(task().workspacePath);
  EXPECT_NE(task().workspacePath->find(WorkspaceManager::slug(AgentTask::titleFromPrompt(kTrimmed))), std::string::npos);
  // In the controller's data folder, never the user's own.
  EXPECT_EQ(std::filesystem::path(*task().workspacePath).parent_path(), root.workspacesDirectory());
  const auto& lines = controller->terminalLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "▶ run started — " + MockProviderClient::model().displayName + " · Guarded mode");
  EXPECT_EQ(lines[1].text, "cwd " + *task().workspacePath);

  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  EXPECT_EQ(task().status, AgentTaskStatus::awaitingApproval);
  EXPECT_EQ(controller->entries().back().step()->status, AgentStepStatus::awaitingApproval);
  EXPECT_EQ(controller->terminalLines().back().text,
            "⚠ approval required: " + std::string(MockProviderClient::kDefaultBashCommand));
  controller->resolveApproval(ApprovalResolution::approve());
  EXPECT_FALSE(controller->pendingApproval());
  EXPECT_EQ(controller->entries().back().step()->status, AgentStepStatus::executing);
  EXPECT_EQ(task().status, AgentTaskStatus::running);
  controller->resolveApproval(ApprovalResolution::deny());  // nothing waits: no effect

  ASSERT_TRUE(finished(*controller));
  EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);
  EXPECT_FALSE(controller->isRunning());
  EXPECT_TRUE(controller->entries().empty());
  EXPECT_EQ(appended, 3);  // one entry per step
  EXPECT_EQ(controller->tokensUsed(), 3520);  // the three turns' input and output
  EXPECT_EQ(controller->stepsUsed(), 3);
  EXPECT_EQ(controller->terminalLines().back().text, "✔ run completed");
  const AgentTask done = task();
  EXPECT_EQ(done.status, AgentTaskStatus::done);
  ASSERT_EQ(done.messages.size(), 2u);
  EXPECT_EQ(done.messages[1].kind, TaskMessage::Kind::agentRun);
  EXPECT_EQ(done.messages[1].steps->size(), 3u);
  ASSERT_TRUE(done.messages[1].plan);
  EXPECT_EQ(done.messages[1].plan->doneCount(), 2);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(*done.workspacePath) / "demo"));
  ASSERT_TRUE(pumpUntil([&] { return controller->isSettled() && !controller->auditEntries().empty(); }));
  ASSERT_EQ(controller->auditEntries().size(), 1u);
  EXPECT_EQ(controller->auditEntries()[0].payload, MockProviderClient::kDefaultBashCommand);
  ASSERT_EQ(controller->workspaceFiles().size(), 1u);
  EXPECT_EQ(controller->workspaceFiles()[0].path, "MEMORY.md");

  // A fresh controller reattaches the workspace and restores the last plan.
  auto reopened = makeController();
  EXPECT_EQ(reopened->workspaceRoot(), std::filesystem::path(*done.workspacePath));
  EXPECT_EQ(reopened->plan(), done.messages[1].plan);
  EXPECT_TRUE(reopened->terminalLines().empty());

  // A second run keeps the feed of the first above its start lines, the task's title and folder;
  // cancelled before its model has said anything, it stores none of the first run's steps.
  // (Whether its own first step has begun when the cancel lands is the threads' affair.)
  const size_t linesBefore = controller->terminalLines().size();
  controller->start("Again", MockProviderClient::model(), std::nullopt, std::make_shared<SilentClient>(), "test");
  ASSERT_TRUE(begun(*controller));
  ASSERT_EQ(controller->terminalLines().size(), linesBefore + 2);
  EXPECT_EQ(controller->terminalLines()[linesBefore].text.rfind("▶ run started — ", 0), 0u);
  EXPECT_EQ(controller->terminalLines()[0].text.rfind("▶ run started — ", 0), 0u);  // the first run's
  EXPECT_GT(linesBefore, 4u);
  EXPECT_TRUE(controller->entries().empty());
  controller->cancel();
  ASSERT_TRUE(pumpUntil([&] { return !controller->isRunning(); }));
  const AgentTask again = task();
  EXPECT_EQ(again.title, done.title);
  EXPECT_EQ(again.workspacePath, done.workspacePath);
  ASSERT_EQ(again.messages.size(), 4u);
  EXPECT_EQ(again.messages[3].outcome->kind, AgentRunOutcome::Kind::cancelled);
  EXPECT_EQ(again.messages[1], done.messages[1]) << "the first run is stored as it was";
  ASSERT_TRUE(again.messages[3].steps);
  EXPECT_LE(again.messages[3].steps->size(), 1u);
  for (const AgentStep& step : *again.messages[3].steps) {
    for (const AgentStep& earlier : *done.messages[1].steps) EXPECT_NE(step.id, earlier.id);
    EXPECT_EQ(step.index, 1);
    EXPECT_EQ(step.status, AgentStepStatus::cancelled);
    EXPECT_EQ(step.text, "");
    EXPECT_TRUE(step.toolInvocations.empty());
  }
}

// A long answer is stored cut, as the transcript keeps it, with a note naming the file that
// holds it whole; the controller still shows the whole answer.
TEST_F(RunControllerTest, LongAnswerIsStoredCutWithTheFileOfTheWholeText) {
  const std::string answer(kLongTextBytes + 200'000, '\x02');
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, std::make_shared<AnsweringClient>(answer), "test");
  ASSERT_TRUE(finished(*controller));
  ASSERT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);
  EXPECT_EQ(controller->outcome()->text, answer);
  const TaskMessage stored = task().messages.back();
  for (const std::string* text : {&stored.text, &stored.outcome->text}) {
    EXPECT_LT(text->size(), kLongTextBytes + 1000);
    const size_t note = text->find("the full text is in ");
    ASSERT_NE(note, std::string::npos);
    std::string file = text->substr(note + 20);
    file.pop_back();
    // Beside the task's other moved texts in the data folder, out of the workspace's reach.
    EXPECT_EQ(fs::path(file).parent_path(), store.textsFolder() / task().id.toString());
    EXPECT_EQ(testing::readFile(file), answer);
  }
  // The run's record in the workspace keeps the answer once: the outcome names the step's file.
  ASSERT_TRUE(task().workspacePath);
  const fs::path outputs = fs::path(*task().workspacePath) / ".velta" / "outputs";
  EXPECT_EQ(std::distance(fs::directory_iterator(outputs), fs::directory_iterator()), 1);
}

// Where the whole text cannot be kept beside the record (a file in the place of the task's folder
// of moved texts, and of the transcript's .velta/outputs), the record keeps it whole: the task, and the transcript, hold every byte, and
// nothing having been lost, the run is done.
TEST_F(RunControllerTest, ALongAnswerWhoseFileCannotBeWrittenIsStoredWhole) {
  const std::string answer(kLongTextBytes + 200'000, '\x02');
  const fs::path workspace = testing::makeTempFolder("outputs-a-file") / "ws";
  fs::create_directories(workspace / ".velta");
  // Nor the transcript's beside it, in the workspace.
  testing::writeFile(workspace / ".velta" / "outputs", "not a folder");
  fs::create_directories(store.textsFolder());
  testing::writeFile(store.textsFolder() / task().id.toString(), "not a folder");
  AgentTask placed = task();
  placed.workspacePath = workspace.string();
  store.update(placed, false);
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, std::make_shared<AnsweringClient>(answer), "test");
  ASSERT_TRUE(finished(*controller));
  ASSERT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);
  const TaskMessage stored = task().messages.back();
  EXPECT_TRUE(stored.text == answer);
  EXPECT_TRUE(stored.outcome->text == answer);
  ASSERT_FALSE(stored.steps->empty());
  EXPECT_TRUE(stored.steps->back().text == answer);
  EXPECT_EQ(task().status, AgentTaskStatus::done);
  const auto transcript = Transcript::read(Transcript::fileFor(workspace));
  ASSERT_TRUE(transcript);
  EXPECT_TRUE(transcript->outcome->text == answer);
  EXPECT_TRUE(transcript->steps.back().text == answer);
}

TEST_F(RunControllerTest, AnEditedApprovalRunsTheEditAndTheStoredStepKeepsIt) {
  AgentTask manual = task();
  manual.safetyMode = SafetyMode::manual;  // asks even for a command that only reads
  store.update(manual, false);
  auto client = std::make_shared<MockProviderClient>([](std::string_view name) -> std::optional<std::string> {
    if (name == "VELTA_MOCK_BASH") return "ls";
    return std::nullopt;
  });
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, client, "test");
  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  EXPECT_EQ(controller->pendingApproval()->action.payload, "ls");
  testing::writeFile(std::filesystem::path(*task().workspacePath) / ".hidden-mark", "");  // only "ls -la" lists it
  controller->resolveApproval(ApprovalResolution::approveEdited("ls -la"));
  ASSERT_TRUE(finished(*controller));
  EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);

  // The record that the task file holds, read back from disk by a store of its own.
  store.waitForWrites();
  TaskStore reread{root};
  const std::optional<AgentTask> stored = reread.task(taskID);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->messages.size(), 2u);
  const AgentTask& done = *stored;
  ASSERT_TRUE(done.messages[1].steps);
  const AgentToolInvocation* shell = nullptr;
  for (const AgentStep& step : *done.messages[1].steps) {
    for (const AgentToolInvocation& invocation : step.toolInvocations) {
      if (invocation.call.name == "bash") shell = &invocation;
    }
  }
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->call.argumentsJSON.find("ls -la"), std::string::npos);  // the model's call as it was made
  EXPECT_EQ(shell->editedPayload, "ls -la");
  ASSERT_TRUE(shell->result);
  EXPECT_NE(shell->result->content.find(".hidden-mark"), std::string::npos);  // what ran was the edit

  // The history shows what ran.
  const LiveInvocation shown = LiveInvocation::from(*shell);
  EXPECT_EQ(shown.editedPayload, "ls -la");
  EXPECT_EQ(shown.displayPayload(), "ls");
  ASSERT_TRUE(pumpUntil([&] { return !controller->auditEntries().empty(); }));
  EXPECT_EQ(controller->auditEntries().back().payload, "ls -la");
}

TEST_F(RunControllerTest, CancelDeniesTheWaitingApprovalAndEndsTheRun) {
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  controller->cancel();
  EXPECT_FALSE(controller->pendingApproval());  // at once
  ASSERT_TRUE(finished(*controller));
  EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::cancelled);
  EXPECT_EQ(task().messages.back().text, "Run cancelled.");
  EXPECT_EQ(task().status, AgentTaskStatus::idle);
  EXPECT_EQ(controller->terminalLines().back().text, "■ run cancelled");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*task().workspacePath) / "demo"));
  // The audit says what happened: nobody denied the command, the run was cancelled.
  ASSERT_TRUE(pumpUntil([&] { return !controller->auditEntries().empty(); }));
  EXPECT_EQ(controller->auditEntries().back().outputExcerpt, "The run was cancelled before the action was answered.");
}

// A cancel made while the run is still being prepared reaches the run once it has begun.
TEST_F(RunControllerTest, ACancelRightAfterTheStartEndsTheRun) {
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(controller->isStarting());
  controller->cancel();
  ASSERT_TRUE(finished(*controller));
  EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::cancelled);
  EXPECT_FALSE(controller->pendingApproval());
  EXPECT_EQ(task().messages.back().text, "Run cancelled.");
}

// Gone before its start was prepared: nothing starts, the task is left as it was, and the folder
// made for the run, which no task records, goes.
TEST_F(RunControllerTest, DestroyedWhileStartingStartsNothing) {
  auto controller = makeController();
  const AgentTask before = task();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(controller->isStarting());
  controller.reset();
  BackgroundWork::instance().waitForAll();
  QCoreApplication::sendPostedEvents();
  BackgroundWork::instance().waitForAll();  // the folder goes on a worker
  EXPECT_EQ(task(), before);
  EXPECT_TRUE(std::filesystem::is_empty(root.workspacesDirectory()));
}

// A control that throws on its way to the engine ends the run, failed with the control's error,
// in the feed and in the task, whichever control it was.
TEST_F(RunControllerTest, AControlThatThrowsEndsTheRunWithItsError) {
  struct Row {
    const char* name;
    std::function<void(RunController&)> control;
  };
  const Row rows[] = {
      {"mode", [](RunController& c) { c.setSafetyMode(SafetyMode::manual); }},
      {"answer", [](RunController& c) { c.resolveApproval(ApprovalResolution::approve()); }},
      {"cancel", [](RunController& c) { c.cancel(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AgentTask fresh = task();
    fresh.safetyMode = SafetyMode::guarded;
    store.update(fresh, false);
    auto controller = makeController();
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
    ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
    controller->setControlHook([] { throw std::runtime_error("the control broke"); });
    row.control(*controller);
    ASSERT_TRUE(finished(*controller));
    EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::failed);
    EXPECT_EQ(controller->outcome()->text, "the control broke");
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->pendingApproval());
    EXPECT_EQ(controller->terminalLines().back().text, "✘ run failed — the control broke");
    EXPECT_EQ(task().messages.back().text, "the control broke");
    EXPECT_EQ(task().status, AgentTaskStatus::failed);
  }
}

// A second run in a workspace a run already uses (another task's, or the command line's) is
// refused with the workspace named; once the first run ends the folder is free again.
TEST_F(RunControllerTest, ASecondRunInOneWorkspaceIsRefused) {
  auto first = makeController();
  first->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return first->pendingApproval().has_value(); }));
  const std::string folder = *task().workspacePath;

  AgentTask other = testing::makeTask("Other", now());
  other.workspacePath = folder;
  store.setTasks({task(), other});
  RunController second(other.id, &store, root, nullptr);
  const AgentTask before = *store.task(other.id);
  second.start(kPrompt, MockProviderClient::model(), std::nullopt, quietClient(), "test");
  ASSERT_TRUE(begun(second));
  EXPECT_FALSE(second.isRunning());
  EXPECT_EQ(second.lastError(), "Another run is already using the workspace " + folder +
                                    "; wait for it to end or choose another workspace.");
  EXPECT_EQ(*store.task(other.id), before);
  EXPECT_THROW(WorkspaceRunLock::take(folder), WorkspaceBusyError) << "the command line is refused too";

  first->cancel();
  ASSERT_TRUE(finished(*first));
  EXPECT_NO_THROW(WorkspaceRunLock::take(folder));
  second.start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(begun(second));
  EXPECT_TRUE(second.isRunning());
  EXPECT_FALSE(second.lastError());
  second.cancel();
  ASSERT_TRUE(finished(second));
}

// A rule remembered during a run that cannot be written to the rules file is said in the run.
TEST_F(RunControllerTest, ARememberedRuleThatCannotBeSavedIsSaid) {
  std::filesystem::create_directories(root.rootDirectory() / "policy-rules.json.lock");
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  ASSERT_FALSE(controller->pendingApproval()->action.rememberPatterns.empty());
  controller->resolveApproval(ApprovalResolution::approveAndRemember());
  ASSERT_TRUE(finished(*controller));
  const auto& lines = controller->terminalLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const TerminalLine& line) {
    return line.text.starts_with("✘ Rule not saved, it holds for this run only: ");
  }));
  EXPECT_FALSE(std::filesystem::exists(root.rootDirectory() / "policy-rules.json"));
}

TEST_F(RunControllerTest, DestroyedMidRunDeniesAndCancelsWithoutWaiting) {
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  const auto transcript = Transcript::fileFor(*task().workspacePath);
  controller.reset();
  // The run ends on its own threads; its transcript records the cancel.
  EXPECT_TRUE(pumpUntil([&] {
    auto document = Transcript::read(transcript);
    return document && document->outcome && document->outcome->kind == AgentRunOutcome::Kind::cancelled;
  }));
  EXPECT_EQ(task().messages.size(), 1u);  // no controller was left to store the run
}

TEST_F(RunControllerTest, GuardTripStopAndContinue) {
  AgentSettingsStore settings(root);
  AgentSettings values = settings.settings();
  values.maxSteps = 1;
  settings.setSettings(values);
  struct Case {
    const char* name;
    bool stop;
    AgentRunOutcome::Kind outcome;
    AgentTaskStatus status;
  };
  for (const auto& c : {Case{"stop", true, AgentRunOutcome::Kind::stoppedByUser, AgentTaskStatus::idle},
                        Case{"continue", false, AgentRunOutcome::Kind::completed, AgentTaskStatus::done}}) {
    SCOPED_TRACE(c.name);
    auto controller = makeController(&settings);
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, quietClient(), "test");
    EXPECT_EQ(controller->loopGuardConfiguration().maxSteps, 1);
    ASSERT_TRUE(pumpUntil([&] { return controller->guardTrip().has_value(); }));
    EXPECT_EQ(controller->terminalLines().back().text.rfind("⏸ loop guard [maxSteps] — ", 0), 0u);
    if (c.stop) {
      controller->stopAfterTrip();
    } else {
      controller->resumeAfterTrip(true);
      EXPECT_EQ(task().status, AgentTaskStatus::running);
    }
    EXPECT_FALSE(controller->guardTrip());
    ASSERT_TRUE(finished(*controller));
    EXPECT_EQ(controller->outcome()->kind, c.outcome);
    EXPECT_EQ(task().status, c.status);
    if (c.stop) {
      EXPECT_EQ(task().messages.back().text.rfind("Run stopped — ", 0), 0u);
    }
  }
}

// The controls reach the run in the order they were made: after many quick changes of mode the
// gate judges by the task's last one, and the answer given after them comes after them.
TEST_F(RunControllerTest, ControlsReachTheRunInTheOrderMade) {
  struct Case {
    const char* name;
    std::vector<SafetyMode> modes;
    bool readAsks;  // only manual mode asks before a command that only reads
    // Made while the run is still being prepared, in modes that all ask before the first command;
    // else once the first approval shows.
    bool rightAfterStart;
  };
  const Case cases[] = {
      {"ending in manual", {SafetyMode::autonomous, SafetyMode::guarded, SafetyMode::manual}, true, false},
      {"ending in guarded", {SafetyMode::manual, SafetyMode::autonomous, SafetyMode::guarded}, false, false},
      {"right after the start, ending in manual", {SafetyMode::manual, SafetyMode::guarded, SafetyMode::manual}, true,
       true},
      {"right after the start, ending in guarded", {SafetyMode::manual, SafetyMode::guarded}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentTask fresh = testing::makeTask("New Task", now());
    fresh.safetyMode = SafetyMode::guarded;
    taskID = fresh.id;
    store.setTasks({fresh});
    auto controller = makeController();
    std::vector<std::string> asked;
    QObject::connect(controller.get(), &RunController::pendingApprovalChanged, [&] {
      if (controller->pendingApproval()) asked.push_back(controller->pendingApproval()->action.payload);
    });
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt,
                      std::make_shared<ShellTurnsClient>(std::vector<std::string>{"mkdir first", "ls"}), "test");
    auto flip = [&] {
      for (int round = 0; round < 50; ++round) {
        for (SafetyMode mode : c.modes) controller->setSafetyMode(mode);
      }
    };
    if (c.rightAfterStart) {
      EXPECT_TRUE(controller->isStarting());
      flip();
    }
    ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
    if (!c.rightAfterStart) flip();
    EXPECT_EQ(task().safetyMode, c.modes.back());
    controller->resolveApproval(ApprovalResolution::approve());
    if (c.readAsks) {
      ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }));
      controller->resolveApproval(ApprovalResolution::approve());
    }
    ASSERT_TRUE(finished(*controller));
    EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);
    const std::vector<std::string> expected = c.readAsks ? std::vector<std::string>{"mkdir first", "ls"}
                                                         : std::vector<std::string>{"mkdir first"};
    EXPECT_EQ(asked, expected);
  }
}

TEST_F(RunControllerTest, TitleRequestAfterACompletedRun) {
  struct Case {
    const char* name;
    std::string reply;
    bool renameDuringRequest;
    std::string title;  // empty: the derived title stays
  };
  const std::string derived = AgentTask::titleFromPrompt(kTrimmed);
  const Case cases[] = {
      {"quoted with a full stop", "  “Demo folder setup.”\n", false, "Demo folder setup"},
      {"81 characters", std::string(81, 'x'), false, ""},
      {"two lines", "One\nTwo", false, ""},
      {"user renamed during the request", "Demo folder setup", true, "Mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentTask fresh = testing::makeTask("New Task", now());
    taskID = fresh.id;
    store.setTasks({fresh});
    auto client = std::make_shared<TitleClient>(c.reply);
    auto controller = makeController();
    controller->setClientFactory([client](const AIModel&) { return client; });
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, nullptr, "test");
    ASSERT_TRUE(finished(*controller));
    ASSERT_TRUE(pumpUntil([&] { return client->requests() == 1; }));
    EXPECT_EQ(client->lastRequest().parameters.maxTokens, 20);
    if (c.renameDuringRequest) store.rename(taskID, "Mine");
    client->release();
    // The request's thread has returned and what it posted has run: the title is final.
    BackgroundWork::instance().waitForAll();
    testing::pumpPosted();
    EXPECT_EQ(task().title, c.title.empty() ? derived : c.title);
  }
}

TEST_F(RunControllerTest, NoTitleRequestWithAnExplicitClient) {
  auto client = std::make_shared<TitleClient>("Title");
  client->release();
  auto controller = makeController();
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, client, "test");
  ASSERT_TRUE(finished(*controller));
  BackgroundWork::instance().waitForAll();  // a request would have been started by now, and returned
  EXPECT_EQ(client->requests(), 0);
}

TEST_F(RunControllerTest, FailingStreamFailsTheRunWithItsMessage) {
  auto controller = makeController();
  controller->setClientFactory([](const AIModel&) { return std::make_shared<RefusingClient>(); });
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, nullptr, "test");
  ASSERT_TRUE(finished(*controller));
  ASSERT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::failed);
  const std::string reason = controller->outcome()->text;
  EXPECT_NE(reason.find("model is asleep"), std::string::npos);
  EXPECT_EQ(controller->terminalLines().back().text, "✘ run failed — " + reason);
  EXPECT_EQ(task().status, AgentTaskStatus::failed);
  EXPECT_EQ(task().messages.back().text, reason);
  EXPECT_EQ(task().title, AgentTask::titleFromPrompt(kTrimmed));  // a failed run asks for no title
}

// A vendor that quotes the request's key in its error: the key is in nothing the run shows or
// keeps, neither on the task page nor in the task file, the transcript or the audit log.
TEST_F(RunControllerTest, AKeyEchoedByTheVendorIsNeitherShownNorKept) {
  const std::string key = "sk-app/Echo+Key_never-shown-or-kept=7";
  for (const auto& row : testing::runKeyEchoRows()) {
    SCOPED_TRACE(row.name);
    testing::KeyEchoingVendor vendor(row);
    auto controller = makeController();
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt,
                      std::make_shared<OpenAICompatibleClient>(ProviderID::custom, vendor.baseURL()), key);
    ASSERT_TRUE(finished(*controller));
    ASSERT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::failed);
    EXPECT_NE(controller->outcome()->text.find("[redacted]"), std::string::npos) << controller->outcome()->text;
    std::string everything = controller->outcome()->text;
    for (const auto& line : controller->terminalLines()) everything += line.text + "\n";
    for (const auto& message : task().messages) everything += message.text + "\n";
    store.waitForWrites();
    everything += testing::everyFileUnder(root.rootDirectory());
    ASSERT_TRUE(task().workspacePath);
    everything += testing::everyFileUnder(*task().workspacePath);
    EXPECT_TRUE(std::filesystem::exists(Transcript::fileFor(*task().workspacePath)));
    for (const std::string& piece : testing::keySpellings(key))
      EXPECT_EQ(everything.find(piece), std::string::npos) << piece;
  }
}

// A record the run could not write is kept after the run, told in the feed, and forgotten when
// the next run starts.
// One task, many runs with long answers that grow six-fold in JSON: every run is saved and
// survives a restart; the oldest answers make room, each leaving a note naming the file that
// holds it whole.
TEST_F(RunControllerTest, ATaskOfManyLongRunsStaysSavable) {
  const std::string answer(kLongTextBytes, '\x01');
  const int runs = 30;
  auto controller = makeController();
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, std::make_shared<AnsweringClient>(answer), "test");
    // Each save holds every earlier answer: on a loaded machine a late run takes more than the
    // usual bound, and only a run that never ends is a fault here.
    ASSERT_TRUE(pumpUntil([&] { return !controller->isRunning() && controller->outcome(); }, std::chrono::minutes(3)));
    ASSERT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);
  }
  store.waitForWrites();
  EXPECT_TRUE(store.saveFailures().empty()) << unsavedTasksText(store);

  TaskStore reloaded(root);
  ASSERT_EQ(reloaded.tasks().size(), 1u);
  const AgentTask& again = reloaded.tasks()[0];
  ASSERT_EQ(again.messages.size(), size_t(2 * runs));
  int moved = 0;
  for (const TaskMessage& message : again.messages) {
    if (message.kind != TaskMessage::Kind::agentRun) continue;
    ASSERT_TRUE(message.outcome && message.steps && !message.steps->empty());
    if (message.text == answer) {
      EXPECT_EQ(message.outcome->text, answer);
      EXPECT_EQ(message.steps->back().text, answer);
      continue;
    }
    ++moved;
    const size_t note = message.text.find("the full text is in ");
    ASSERT_NE(note, std::string::npos) << message.text.substr(0, 100);
    std::string file = message.text.substr(note + 20);
    file.pop_back();
    EXPECT_EQ(testing::readFile(file), answer);
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(again.messages.back().text, answer);  // the newest run whole
}

TEST_F(RunControllerTest, RecordsNotWrittenAreKeptUntilTheNextStart) {
  struct Case {
    const char* name;
    const char* blocked;  // a folder where this record's file belongs
    AgentEvent::UnwrittenRecords unwritten;
    std::string line;
    std::string what;  // as the run's ending names it
  };
  const Case cases[] = {
      {"transcript", ".velta/transcript.json", {.transcript = true}, "✘ Transcript not saved: ", "transcript"},
      {"audit log", ".velta/audit.jsonl", {.auditLog = true}, "✘ Audit log incomplete: ", "audit log"},
      {"workspace state", ".velta/state.json", {.workspaceState = true}, "✘ Workspace state not saved: ",
       "workspace state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto workspace = testing::makeTempFolder("unwritten");
    const auto blocked = workspace / c.blocked;
    std::filesystem::create_directories(blocked / "inside");
    AgentTask t = task();
    t.workspacePath = workspace.string();
    t.messages.clear();
    store.update(t, false);
    auto controller = makeController();
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, quietClient(), "test");
    ASSERT_TRUE(finished(*controller));
    EXPECT_EQ(controller->outcome()->kind, AgentRunOutcome::Kind::completed);
    EXPECT_EQ(controller->unwrittenRecords(), c.unwritten);
    EXPECT_EQ(controller->terminalLines().back().text, c.line + blocked.string());
    // Not a success: neither the run's ending nor the task's status says it is.
    const auto& lines = controller->terminalLines();
    EXPECT_EQ(lines[lines.size() - 2].text, "✘ run completed, but not all of it was kept (" + c.what + ")");
    EXPECT_EQ(task().status, AgentTaskStatus::failed);
    // The run's steps are its own, whatever became of its transcript.
    const TaskMessage stored = task().messages.back();
    ASSERT_TRUE(stored.steps);
    EXPECT_EQ(stored.steps->size(), 3u);
    EXPECT_EQ(stored.steps->back().text, stored.text);
    // The task keeps why with the run: the record not kept, as the run's end said it.
    const std::vector<std::string> why{c.line.substr(std::string_view("✘ ").size()) + blocked.string()};
    EXPECT_EQ(stored.notKept, why);

    std::filesystem::remove_all(blocked);
    controller->start(kPrompt, MockProviderClient::model(), std::nullopt, quietClient(), "test");
    ASSERT_TRUE(begun(*controller));
    EXPECT_EQ(controller->unwrittenRecords(), AgentEvent::UnwrittenRecords{});
    ASSERT_TRUE(finished(*controller));
    EXPECT_EQ(controller->unwrittenRecords(), AgentEvent::UnwrittenRecords{});
    EXPECT_EQ(controller->terminalLines().back().text, "✔ run completed");
    EXPECT_EQ(task().status, AgentTaskStatus::done);
    // After the next run and after a restart, the first run still says what it did not keep.
    store.waitForWrites();
    TaskStore reloaded(root);
    ASSERT_TRUE(reloaded.task(taskID));
    for (const AgentTask& again : {task(), *reloaded.task(taskID)}) {
      ASSERT_EQ(again.messages.size(), 4u);
      EXPECT_EQ(again.messages[1].notKept, why);
      EXPECT_EQ(again.messages[3].notKept, std::nullopt);
    }
  }
}

TEST_F(RunControllerTest, ModeAndPlanEditsChangeOnlyWhatTheySay) {
  auto controller = makeController();
  int saves = 0;
  QObject::connect(&store, &TaskStore::tasksChanged, [&] { ++saves; });
  controller->setSafetyMode(SafetyMode::guarded);  // the task's own mode
  EXPECT_EQ(saves, 0);
  controller->setSafetyMode(SafetyMode::autonomous);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(task().safetyMode, SafetyMode::autonomous);

  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(finished(*controller));  // autonomous: nothing asked
  ASSERT_TRUE(controller->plan());
  const TaskPlan before = *controller->plan();
  controller->renamePlanItem(before.items[0].id, "  \n ");
  controller->renamePlanItem(Uuid(), "Other");
  EXPECT_EQ(controller->plan(), before);
  controller->renamePlanItem(before.items[0].id, "  Renamed ");
  EXPECT_EQ(controller->plan()->items[0].title, "Renamed");
}

TEST_F(RunControllerTest, HubKeepsOneControllerPerTask) {
  RunHub hub(&store, nullptr, root);
  RunController* first = hub.controller(taskID);
  EXPECT_EQ(hub.controller(taskID), first);
  const Uuid unknown;
  RunController* other = hub.controller(unknown);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->workspaceRoot(), std::nullopt);
  EXPECT_FALSE(other->plan());
  hub.remove(Uuid());  // no controller: nothing happens
  EXPECT_EQ(hub.controller(taskID), first);

  first->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return first->pendingApproval().has_value(); }));
  QPointer<RunController> held(first);
  const auto transcript = Transcript::fileFor(*task().workspacePath);
  hub.remove(taskID);
  EXPECT_TRUE(pumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return held.isNull();
  }));
  EXPECT_TRUE(pumpUntil([&] {
    auto document = Transcript::read(transcript);
    return document && document->outcome && document->outcome->kind == AgentRunOutcome::Kind::cancelled;
  }));
  RunController* again = hub.controller(taskID);
  EXPECT_TRUE(again->entries().empty());
  EXPECT_TRUE(again->terminalLines().empty());
}

// Deleting a task while its run goes: the task goes at once, the folder once the cancelled run
// has ended, and nothing of the run writes it back.
TEST_F(RunControllerTest, DeletedDuringItsRunTheWorkspaceGoesAfterTheRun) {
  RunHub hub(&store, nullptr, root);
  QPointer<RunController> controller = hub.controller(taskID);
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  const AgentTask owner = task();
  const std::filesystem::path workspace = *owner.workspacePath;
  EXPECT_EQ(owner.workspaceMade, true) << "the run made the folder, and the task says so";
  bool removed = false;
  hub.remove(taskID, [&] {
    EXPECT_FALSE(controller && controller->isRunning()) << "the run has ended first";
    store.removeWorkspaceFolder(owner);
    removed = true;
  });
  store.delete_(taskID, false);
  EXPECT_TRUE(std::filesystem::exists(workspace)) << "kept while the run winds down";
  ASSERT_TRUE(pumpUntil([&] { return removed; }));
  EXPECT_TRUE(pumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return controller.isNull();
  }));
  EXPECT_TRUE(pumpUntil([&] { return !std::filesystem::exists(workspace); }));  // removed on a worker
  EXPECT_FALSE(store.task(taskID));
}

// A task with a folder: its controller adopts the folder on a worker. Deleted meanwhile, the
// folder goes once the adoption and the rescan after it are done, and nothing brings it back.
TEST_F(RunControllerTest, DeletedWhileItsWorkspaceIsAdoptedLeavesNoFolder) {
  const std::filesystem::path workspace = root.workspacesDirectory() / "adopted";
  std::filesystem::create_directories(workspace);
  testing::writeFile(workspace / "notes.txt", "kept until the task goes\n");
  AgentTask withFolder = task();
  withFolder.workspacePath = workspace.string();
  withFolder.workspaceMade = true;
  store.update(withFolder, false);
  RunHub hub(&store, nullptr, root);
  QPointer<RunController> controller = hub.controller(taskID);
  EXPECT_FALSE(controller->isSettled()) << "adopting";
  bool removed = false;
  hub.remove(taskID, [&] {
    store.removeWorkspaceFolder(withFolder);
    removed = true;
  });
  store.delete_(taskID, false);
  ASSERT_TRUE(pumpUntil([&] { return removed; }));
  // The folder goes after the task file's last write, which a busy disk may hold up.
  EXPECT_TRUE(pumpUntil([&] { return !std::filesystem::exists(workspace); }, std::chrono::seconds(60)));
  store.waitForWrites();
  BackgroundWork::instance().waitForAll();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(std::filesystem::exists(workspace)) << "nothing brings it back";
}

// Quitting during a run: every run is cancelled and the app waits until each is stored, with
// its steps, as Stop stores it.
TEST_F(RunControllerTest, QuittingStoresEveryRunCancelledBeforeItEnds) {
  RunHub hub(&store, nullptr, root);
  RunController* controller = hub.controller(taskID);
  controller->start(kPrompt, MockProviderClient::model(), std::nullopt, askingClient(), "test");
  ASSERT_TRUE(pumpUntil([&] { return controller->pendingApproval().has_value(); }));
  bool ended = false;
  hub.cancelAll();
  hub.whenSettled([&] {
    ended = true;
    const AgentTask stored = task();
    EXPECT_EQ(stored.status, AgentTaskStatus::idle);
    ASSERT_EQ(stored.messages.size(), 2u);
    EXPECT_EQ(stored.messages[1].outcome, AgentRunOutcome::cancelled());
    EXPECT_FALSE(stored.messages[1].steps->empty());
    store.waitForWrites();  // as the app does before it exits
    auto onDisk = decodeTaskFile(testing::readFile(store.tasksFolder() / taskFileName(taskID)));
    ASSERT_TRUE(onDisk);
    ASSERT_EQ(onDisk->messages.size(), 2u);
    EXPECT_EQ(onDisk->messages[1].outcome, AgentRunOutcome::cancelled()) << "on disk too";
  });
  EXPECT_FALSE(ended) << "not before the run has ended";
  ASSERT_TRUE(pumpUntil([&] { return ended; }));

  bool again = false;
  hub.whenSettled([&] { again = true; });
  EXPECT_TRUE(again) << "nothing runs: at once";
}

}  // namespace
}  // namespace run_controller_test
}  // namespace velta
