// LoopGuard: keeps one run from running away. Before each step it checks the step, token and
// time budgets; after a step's tool calls it looks for the same call failing again and again
// (repetition) and for steps that change nothing (stall). A failed check returns a
// LoopGuardTrip; the guard never stops anything itself, the loop pauses on the trip.
//
// Thread rule: a plain value owned by the agent loop and used from its context only.
// The clock it is given must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/ai_model.h"
#include "model/json_coding.h"
#include "model/tool_types.h"
#include "platform/clock.h"
#include "runtime/agent_configuration.h"

namespace velta {

enum class LoopGuardTripReason { maxSteps, tokenBudget, wallClockBudget, repetition, stall };

template <>
struct EnumNames<LoopGuardTripReason> {
  static constexpr std::array<std::string_view, 5> names{"maxSteps", "tokenBudget", "wallClockBudget",
                                                         "repetition", "stall"};
};

// Why and where the guard paused a run; `message` is the sentence shown to the user and the
// reason of a stopped-by-user outcome.
struct LoopGuardTrip {
  LoopGuardTripReason reason = LoopGuardTripReason::maxSteps;
  std::string message;
  int64_t stepIndex = 0;

  static LoopGuardTrip fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const LoopGuardTrip&, const LoopGuardTrip&) = default;
};

class LoopGuard {
 public:
  explicit LoopGuard(LoopGuardConfiguration configuration,
                     const Clock& clock = SystemClock::instance());

  // The budgets in order: steps (a trip when `index` exceeds the limit), tokens (when the total
  // reaches the budget), time (when the elapsed time reaches the budget). Changes nothing.
  std::optional<LoopGuardTrip> checkBeforeStep(int64_t index) const;

  // Adds a model turn's input, output and reasoning tokens (an absent reasoning count adds 0).
  void recordUsage(const TokenUsage& usage);

  // Counts a failure of the call's signature, or resets it on success. Returns true when the
  // signature was not seen before in this run.
  bool recordInvocation(const ToolCall& call, bool isError);

  // After a step's tool calls: a repetition trip (that signature's count restarts), else a stall
  // trip once `stallThreshold` steps in a row made no progress (the counter restarts), else none.
  std::optional<LoopGuardTrip> recordStepOutcome(int64_t stepIndex, bool planChanged, bool filesChanged,
                                                 bool sawNewToolCall);

  // Continuing a paused run: each budget grows by half of itself, at least 10 steps, 100,000
  // tokens and 600 seconds; failure counts and the stall counter start again. Saturates
  // instead of overflowing.
  void raiseBudgets();

  // Arguments as compact JSON with sorted keys when they parse, else the text trimmed; two
  // spellings of the same arguments thus give one signature.
  static std::string normalizedArguments(std::string_view argumentsJSON);

  const LoopGuardConfiguration& configuration() const { return configuration_; }
  Date startedAt() const { return startedAt_; }
  int64_t totalTokens() const { return totalTokens_; }
  int64_t stepsWithoutProgress() const { return stepsWithoutProgress_; }
  // The current failure count of a signature ("name|normalized arguments"); 0 when unseen.
  int64_t failureCount(const std::string& signature) const;

 private:
  LoopGuardConfiguration configuration_;
  const Clock* clock_;
  Date startedAt_;
  int64_t totalTokens_ = 0;
  std::map<std::string, int64_t> failingCallCounts_;  // ordered, so the reported one is stable
  std::set<std::string> seenCallSignatures_;
  int64_t stepsWithoutProgress_ = 0;
};

}  // namespace velta
