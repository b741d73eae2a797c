// The agent loop's own cost per tool call over a 200-step run: a scripted model that asks for
// one call per turn and a tool that does nothing but pass the policy gate and append to the
// audit log, so what is measured is the harness — streaming the turn, the gate, the audit line,
// the events, the guard, the workspace rescan and the transcript rewrite of every step.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "runtime/agent_loop.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "tools/tool_schema.h"
#include "workspace/workspace_manager.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 200;

// One call per turn until `steps` turns have called, then the answer.
class ScriptedModel final : public ProviderClient {
 public:
  explicit ScriptedModel(int steps) : steps_(steps) {}
  ProviderID providerID() const override { return ProviderID::anthropic; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    int turn = turn_.fetch_add(1);
    bool last = turn >= steps_;
    return ChatStream::start([turn, last](std::stop_token, Channel<ChatEvent>& events) {
      if (last) {
        events.push(ChatEvent::textDelta("Done."));
        events.push(ChatEvent::finished("end_turn", StopReason::endTurn()));
        return;
      }
      std::string id = "call_" + std::to_string(turn);
      events.push(ChatEvent::textDelta("Next."));
      events.push(ChatEvent::toolCallStarted(0, id, "noop"));
      events.push(ChatEvent::toolCallArgumentsDelta(0, "{}"));
      events.push(ChatEvent::toolCalls({{id, "noop", "{}", std::nullopt}}));
      events.push(ChatEvent::usage({1'000, 20, std::nullopt}));
      events.push(ChatEvent::finished("tool_use", StopReason::toolUse()));
    });
  }
  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    return Message(Message::Role::assistant, "summary");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }

 private:
  int steps_;
  mutable std::atomic<int> turn_{0};
};

// Passes the gate with a shell request (allowed in autonomous mode) and logs itself.
class NoOpTool final : public NamedTool {
 public:
  NoOpTool() : NamedTool("noop", "Does nothing.") {}
  JSONValue parametersSchema() const override { return objectSchema({}, {}); }
  ToolExecutionResult execute(const JSONValue&, const ToolExecutionContext& context) const override {
    ActionRequest request{ActionRequest::Kind::shellCommand, "true", context.workspaceURL, std::nullopt};
    ClearedAction cleared = context.policy->clear(request, context.stop);
    AuditEntry entry;
    entry.actionKind = name();
    entry.payload = cleared.payload;
    entry.cwd = context.workspaceURL.string();
    entry.ruling = cleared.decision.ruling;
    entry.exitCode = 0;
    context.audit->append(std::move(entry));
    return ToolExecutionResult::success("ok");
  }
};

long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  size_t index = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
  return values[index];
}

// Per step: from one stepStarted to the next as the stream's reader sees it.
void BM_LoopStepOverhead200Steps(benchmark::State& state) {
  auto root = temporaryDirectory() / "velta-bench-loop";
  std::vector<double> stepMillis;  // stepStarted to the next stepStarted (or runFinished)
  std::vector<double> callMillis;  // toolCallStarted to stepCompleted: the call and its bookkeeping
  long growthKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    auto workspace = WorkspaceManager::adopt(root);
    auto policy = std::make_shared<PolicyEngine>(SafetyMode::autonomous, nullptr,
                                                 PersistenceService(temporaryDirectory() / "velta-bench-loop-data"));
    auto audit = std::make_shared<AuditLog>(AuditLog::fileIn(root));
    ToolRegistry tools({std::make_shared<NoOpTool>()});
    AIModel model;
    model.id = "bench-model";
    model.displayName = "Bench";
    model.contextWindow = 100'000'000;  // never compacts
    model.capabilities.tools = true;
    AgentConfiguration configuration = AgentConfiguration::Default();
    configuration.loopGuard.maxSteps = kSteps + 10;
    configuration.loopGuard.tokenBudget = 1'000'000'000;
    configuration.loopGuard.stallThreshold = 1'000'000;
    AgentLoop loop(model, std::make_shared<ScriptedModel>(kSteps), "key", tools, policy, audit, workspace,
                   configuration);
    long before = residentKilobytes();
    state.ResumeTiming();

    AgentEventStream events = loop.run("Do nothing two hundred times");
    auto millis = [](Clock::time_point from, Clock::time_point to) {
      return std::chrono::duration<double, std::milli>(to - from).count();
    };
    Clock::time_point stepStart{}, callStart{};
    bool inStep = false, inCall = false;
    while (std::optional<AgentEvent> event = events->next()) {
      auto at = Clock::now();
      if (event->as<AgentEvent::StepStarted>() || event->as<AgentEvent::RunFinished>()) {
        if (inStep) stepMillis.push_back(millis(stepStart, at));
        stepStart = at;
        inStep = true;
      } else if (event->as<AgentEvent::ToolCallStarted>()) {
        callStart = at;
        inCall = true;
      } else if (event->as<AgentEvent::StepCompleted>() && inCall) {
        callMillis.push_back(millis(callStart, at));
        inCall = false;
      }
    }

    state.PauseTiming();
    growthKB += residentKilobytes() - before;
    state.ResumeTiming();
  }
  state.counters["call_p50_ms"] = percentile(callMillis, 0.50);
  state.counters["call_p95_ms"] = percentile(callMillis, 0.95);
  state.counters["step_p50_ms"] = percentile(stepMillis, 0.50);
  state.counters["step_p95_ms"] = percentile(stepMillis, 0.95);
  state.counters["rss_growth_KB_per_step"] = double(growthKB) / double(state.iterations()) / kSteps;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoopStepOverhead200Steps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
