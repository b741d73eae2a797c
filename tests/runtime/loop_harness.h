// What the agent-loop tests run a loop with: a provider client that plays scripted turns, a
// sleeper that only records its waits, and a real workspace with the standard tools, policy
// engine and audit log in a temporary folder. Events are read with a generous deadline so that a
// loop that hangs fails its test instead of stalling the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exec/execution_service.h"
#include "model/provider_client.h"
#include "model/provider_error.h"
#include "runtime/agent_loop.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "support/test_support.h"
#include "tools/scripted_approvals.h"
#include "tools/tool_registry.h"
#include "workspace/workspace_manager.h"

namespace velta::testing {

// One model turn as the scripted client plays it.
struct ScriptedTurn {
  std::vector<ChatEvent> events;
  std::optional<ProviderError> error;  // ends the turn after the events
  bool holdOpen = false;               // after the events, wait until the reader gives up

  // Text deltas (one per piece), usage, then finished with `stop`.
  static ScriptedTurn text(const std::vector<std::string>& pieces, StopReason stop = StopReason::endTurn(),
                           std::optional<TokenUsage> usage = TokenUsage{100, 20, std::nullopt});
  // Optional text, then each call streamed (start, one arguments delta), the finished list,
  // usage and finished(toolUse).
  static ScriptedTurn tools(std::vector<ToolCall> calls, const std::string& text = "",
                            std::optional<TokenUsage> usage = TokenUsage{100, 20, std::nullopt});
  static ScriptedTurn failure(ProviderError error) { return {{}, std::move(error), false}; }
};

inline ToolCall call(std::string id, std::string name, std::string argumentsJSON) {
  return {std::move(id), std::move(name), std::move(argumentsJSON), std::nullopt};
}

// Plays its turns in order, one per streamChat; when the script runs out it streams an answer
// "(script ended)". Records every request. complete() answers `summary` (compaction).
class ScriptedStreamClient final : public ProviderClient {
 public:
  explicit ScriptedStreamClient(std::vector<ScriptedTurn> turns = {});

  std::string summary = "Sub-tasks completed:\n- the early steps";

  std::vector<ChatRequest> requests() const;
  size_t completions() const;

  ProviderID providerID() const override { return ProviderID::anthropic; }
  ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const override;
  Message complete(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const override;
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex.
  mutable std::deque<ScriptedTurn> turns_;
  mutable std::vector<ChatRequest> requests_;
  mutable size_t completions_ = 0;
};

// Records each wait and returns at once, unless the stop was already requested. With
// `holdUntilStopped` a wait instead lasts until the stop, and `waiting` is signalled as it begins.
class RecordingSleeper final : public Sleeper {
 public:
  bool holdUntilStopped = false;
  std::promise<void> waiting;
  std::function<void()> onWait;  // called as each wait begins, on the run's thread

  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;  // Guarded by mutex.
};

// A model that can call tools, with a large context window.
AIModel toolModel(int64_t contextWindow = 200'000);

// A fixed description of the machine, so prompts do not depend on the host.
SystemPromptEnvironment fixedPromptEnvironment();

struct LoopHarness {
  explicit LoopHarness(std::vector<ScriptedTurn> turns, SafetyMode mode = SafetyMode::autonomous,
                       std::vector<ApprovalResolution> answers = {});

  std::filesystem::path root;
  std::shared_ptr<ScriptedStreamClient> client;
  std::shared_ptr<ScriptedApprovals> approvals;
  std::shared_ptr<PolicyEngine> policy;
  std::shared_ptr<AuditLog> audit;
  std::shared_ptr<ExecutionService> executor;
  std::shared_ptr<WorkspaceManager> workspace;
  RecordingSleeper sleeper;
  AgentConfiguration configuration = AgentConfiguration::Default();
  AIModel model = toolModel();
  std::shared_ptr<ApprovalPresenting> presenter;  // when set, replaces `approvals` in makeLoop()

  // A loop over this harness as configured now.
  std::unique_ptr<AgentLoop> makeLoop();
};

// The next event, or nullopt at the end of the stream or after 60 s (a failure).
std::optional<AgentEvent> nextWithDeadline(const AgentEventStream& stream);
// Reads events until the stream ends (or 60 s pass, which fails the test).
std::vector<AgentEvent> drain(const AgentEventStream& stream);
// Reads until an event for which `match` holds, returning every event read, that one included.
std::vector<AgentEvent> readUntil(const AgentEventStream& stream, const std::function<bool(const AgentEvent&)>& match);

// One line per event, for comparing whole sequences: "status preparing", "step 1 started",
// "text Hello", "call c1 bash started", "output c1 hi", "call c1 finished ok", "step 1 completed",
// "plan 2 items", "trip maxSteps", "compaction through 2", "finished completed: Done", ...
std::string describe(const AgentEvent& event);
std::vector<std::string> describe(const std::vector<AgentEvent>& events);

// The outcome of the stream's runFinished; fails the test when there is none.
AgentRunOutcome outcomeOf(const std::vector<AgentEvent>& events);

// The history messages a request carried, each as "role: text" with "[calls n]" and
// "[results n]" markers.
std::vector<std::string> messageLines(const ChatRequest& request);

}  // namespace velta::testing
