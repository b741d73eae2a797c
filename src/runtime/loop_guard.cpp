#include "runtime/loop_guard.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/json_value.h"
#include "platform/text.h"

namespace velta {

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxInt : std::numeric_limits<int64_t>::min();
  return sum;
}

// Seconds as whole minutes, truncated toward zero; out-of-range values are clamped.
int64_t wholeMinutes(double seconds) {
  double minutes = std::trunc(seconds / 60);
  if (std::isnan(minutes)) return 0;
  if (minutes >= 9.2e18) return kMaxInt;
  if (minutes <= -9.2e18) return -kMaxInt;
  return int64_t(minutes);
}

double secondsBetween(Date from, Date to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string signatureOf(const ToolCall& call) {
  return call.name + "|" + LoopGuard::normalizedArguments(call.argumentsJSON);
}

}  // namespace

LoopGuardTrip LoopGuardTrip::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {coding::required<LoopGuardTripReason>(json, "reason"), coding::required<std::string>(json, "message"),
          coding::required<int64_t>(json, "stepIndex")};
}

Json LoopGuardTrip::toJSON() const {
  Json json = Json::object();
  coding::put(json, "reason", reason);
  coding::put(json, "message", message);
  coding::put(json, "stepIndex", stepIndex);
  return json;
}

LoopGuard::LoopGuard(LoopGuardConfiguration configuration, const Clock& clock)
    : configuration_(configuration), clock_(&clock), startedAt_(clock.now()) {}

std::optional<LoopGuardTrip> LoopGuard::checkBeforeStep(int64_t index) const {
  if (index > configuration_.maxSteps) {
    return LoopGuardTrip{LoopGuardTripReason::maxSteps,
                         "Reached the step limit (" + std::to_string(configuration_.maxSteps) + " steps).", index};
  }
  if (totalTokens_ >= configuration_.tokenBudget) {
    return LoopGuardTrip{LoopGuardTripReason::tokenBudget,
                         "Reached the token budget (" + std::to_string(totalTokens_) + " of " +
                             std::to_string(configuration_.tokenBudget) + " tokens used).",
                         index};
  }
  if (configuration_.wallClockBudget <= secondsBetween(startedAt_, clock_->now())) {
    // The message reads the clock again, as the check and the text may be a moment apart.
    int64_t elapsed = wholeMinutes(secondsBetween(startedAt_, clock_->now()));
    return LoopGuardTrip{LoopGuardTripReason::wallClockBudget,
                         "Reached the time budget (" + std::to_string(elapsed) + " of " +
                             std::to_string(wholeMinutes(configuration_.wallClockBudget)) + " minutes).",
                         index};
  }
  return std::nullopt;
}

void LoopGuard::recordUsage(const TokenUsage& usage) {
  int64_t turn = saturatingAdd(saturatingAdd(usage.inputTokens, usage.outputTokens), usage.reasoningTokens.value_or(0));
  totalTokens_ = saturatingAdd(totalTokens_, turn);
}

bool LoopGuard::recordInvocation(const ToolCall& call, bool isError) {
  std::string signature = signatureOf(call);
  bool isNew = seenCallSignatures_.insert(signature).second;
  int64_t& count = failingCallCounts_[signature];
  count = isError ? saturatingAdd(count, 1) : 0;
  return isNew;
}

std::optional<LoopGuardTrip> LoopGuard::recordStepOutcome(int64_t stepIndex, bool planChanged, bool filesChanged,
                                                          bool sawNewToolCall) {
  for (auto& [signature, count] : failingCallCounts_) {
    if (count < configuration_.repetitionThreshold) continue;
    int64_t found = count;
    count = 0;
    std::string shown = graphemeCount(signature) > 160 ? graphemePrefix(signature, 160) + "…" : signature;
    return LoopGuardTrip{LoopGuardTripReason::repetition,
                         "The same tool call has failed " + std::to_string(found) + " times: " + shown, stepIndex};
  }
  stepsWithoutProgress_ = planChanged || filesChanged || sawNewToolCall ? 0 : saturatingAdd(stepsWithoutProgress_, 1);
  if (stepsWithoutProgress_ < configuration_.stallThreshold) return std::nullopt;
  stepsWithoutProgress_ = 0;
  return LoopGuardTrip{LoopGuardTripReason::stall,
                       "No progress detected for " + std::to_string(configuration_.stallThreshold) +
                           " consecutive steps (no plan change, no file change, no new tool call).",
                       stepIndex};
}

void LoopGuard::raiseBudgets() {
  auto& c = configuration_;
  c.maxSteps = saturatingAdd(c.maxSteps, std::max<int64_t>(c.maxSteps / 2, 10));
  c.tokenBudget = saturatingAdd(c.tokenBudget, std::max<int64_t>(c.tokenBudget / 2, 100'000));
  c.wallClockBudget += std::max(c.wallClockBudget / 2, 600.0);
  failingCallCounts_.clear();
  stepsWithoutProgress_ = 0;
}

std::string LoopGuard::normalizedArguments(std::string_view argumentsJSON) {
  if (auto value = JSONValue::parse(argumentsJSON)) {
    // Objects are ordered maps, so the compact text has sorted keys.
    try {
      return encodeJSONCompact(value->toJSON());
    } catch (const std::exception&) {
      // Not representable: fall back to the trimmed text below.
    }
  }
  return trimWhitespaceAndNewlines(argumentsJSON);
}

int64_t LoopGuard::failureCount(const std::string& signature) const {
  auto it = failingCallCounts_.find(signature);
  return it == failingCallCounts_.end() ? 0 : it->second;
}

}  // namespace velta
