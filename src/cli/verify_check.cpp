#include "cli/verify_check.h"

#include <algorithm>
#include <cmath>

#include "cli/verify_collect.h"
#include "cli/verify_exchange.h"
#include "cli/verify_text.h"
#include "model/json_coding.h"
#include "model/provider_error.h"
#include "platform/text.h"

namespace velta::VerifyHarness {

namespace {

constexpr double kStepDeadlineSeconds = 90;
constexpr double kShortestStepTwoDeadlineSeconds = 15;
constexpr double kFirstBackoffSeconds = 20;
constexpr int kRateLimitRetries = 2;
// A vendor's retry delay beyond this is taken as this, so one answer cannot stall the sweep.
constexpr double kLongestRetryDelaySeconds = 3600;

std::chrono::milliseconds milliseconds(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// One step: its request until it is answered, retried on rate limits only.
StreamOutcome sendStep(const ProviderClient& client, const ChatRequest& request, const std::string& apiKey,
                       double deadlineSeconds, const CheckServices& services) {
  double backoff = kFirstBackoffSeconds;
  for (int retries = 0;; ++retries) {
    std::optional<double> retryAfter;
    try {
      return collect(client, request, apiKey, milliseconds(deadlineSeconds), services.deadlineTimer, services.stop);
    } catch (const ProviderError& error) {
      if (error.kind() != ProviderError::Kind::rateLimited || retries >= kRateLimitRetries) throw;
      retryAfter = error.retryAfter();
    }
    double delay = retryAfter && std::isfinite(*retryAfter) ? *retryAfter : backoff;
    delay = std::min(std::max(delay, backoff), kLongestRetryDelaySeconds);
    if (!services.sleeper.sleepFor(milliseconds(delay), services.stop)) throw ProviderError::cancelled();
    backoff *= 2;
  }
}

bool isJSONObject(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{' && Json::accept(text);
}

bool isToolUse(const StopReason& stop) { return stop.kind == StopReason::Kind::toolUse; }
bool isEndTurn(const StopReason& stop) { return stop.kind == StopReason::Kind::endTurn; }

class Judge {
 public:
  Judge(ModelReport& report, const std::string& apiKey) : report_(report), apiKey_(apiKey) {}

  std::string reason(const StreamOutcome& outcome) const {
    return outcome.rawReason ? sanitized(*outcome.rawReason, apiKey_) : "nil";
  }
  std::string quoted(const std::string& outsideText) const {
    return "“" + excerpt(sanitized(outsideText, apiKey_)) + "”";
  }
  std::string failure(const char* step) const {
    return std::string(step) + ": " + describe(std::current_exception(), apiKey_);
  }

  // Judges step 1; false when the check ends here.
  bool firstStep(const StreamOutcome& outcome) {
    if (outcome.toolCalls.empty()) {
      std::string note = "step 1: no tool call emitted (stop=" + reason(outcome) + ")";
      if (!outcome.text.empty()) note += "; text: " + quoted(outcome.text);
      report_.notes.push_back(std::move(note));
      if (outcome.stop.kind == StopReason::Kind::maxTokens) {
        report_.notes.push_back("token-starved at " + std::to_string(kMaxTokens) + " max_tokens");
      }
      return false;
    }
    std::vector<std::string> problems;
    bool named = std::any_of(outcome.toolCalls.begin(), outcome.toolCalls.end(),
                             [](const ToolCall& call) { return call.name == kToolName; });
    if (!named) {
      std::string names;
      for (const auto& call : outcome.toolCalls) names += (names.empty() ? "" : ",") + call.name;
      problems.push_back("wrong tool name “" + sanitized(names, apiKey_) + "”");
    }
    for (const auto& call : outcome.toolCalls) {
      if (!isJSONObject(call.argumentsJSON)) {
        problems.push_back("arguments not valid JSON object: " + excerpt(sanitized(call.argumentsJSON, apiKey_)));
      }
    }
    if (!isToolUse(outcome.stop)) problems.push_back("stop reason not toolUse (raw=" + reason(outcome) + ")");

    report_.toolCall = isToolUse(outcome.stop) && problems.empty();
    for (const auto& problem : problems) report_.notes.push_back("step 1: " + problem);
    if (outcome.toolCalls.size() >= 2) {
      report_.notes.push_back("emitted " + std::to_string(outcome.toolCalls.size()) + " parallel calls");
    }
    return problems.empty();
  }

  void secondStep(const StreamOutcome& outcome) {
    std::vector<std::string> problems;
    if (!outcome.toolCalls.empty()) problems.push_back("called the tool again after receiving the result");
    std::string answer = trimWhitespaceAndNewlines(outcome.text);
    if (answer.empty()) {
      problems.push_back("empty final answer (stop=" + reason(outcome) + ")");
    } else if (std::none_of(kListedFiles.begin(), kListedFiles.end(),
                            [&](std::string_view name) { return containsIgnoringCase(answer, name); })) {
      problems.push_back("final answer names none of the files: " + quoted(answer));
    }
    if (!isEndTurn(outcome.stop)) problems.push_back("stop reason not endTurn (raw=" + reason(outcome) + ")");

    report_.threading = isEndTurn(outcome.stop) && problems.empty();
    for (const auto& problem : problems) report_.notes.push_back("step 2: " + problem);
  }

  void streaming(int64_t deltas) {
    report_.streaming = deltas > 1;
    if (!report_.streaming) {
      report_.notes.push_back("streaming: only " + std::to_string(deltas) +
                              " delta event(s) — arrived as a single blob");
    }
  }

 private:
  ModelReport& report_;
  const std::string& apiKey_;
};

}  // namespace

ModelReport check(const AIModel& model, const ProviderClient& client, const std::string& apiKey,
                  const CheckServices& services) {
  ModelReport report{model};
  Judge judge(report, apiKey);
  auto started = services.clock.steadyNow();

  StreamOutcome first;
  try {
    first = sendStep(client, exchangeRequest(model, firstStepMessages(services.clock.now())), apiKey,
                     kStepDeadlineSeconds, services);
  } catch (...) {
    report.notes = {judge.failure("step 1")};
    return report;
  }
  if (!judge.firstStep(first)) return report;

  double elapsed = std::chrono::duration<double>(services.clock.steadyNow() - started).count();
  double deadline = std::max(kShortestStepTwoDeadlineSeconds, kStepDeadlineSeconds - elapsed);
  StreamOutcome second;
  try {
    auto messages = secondStepMessages(first.text, first.toolCalls, services.clock.now());
    second = sendStep(client, exchangeRequest(model, std::move(messages)), apiKey, deadline, services);
  } catch (...) {
    report.notes.push_back(judge.failure("step 2"));
    return report;
  }
  judge.secondStep(second);
  judge.streaming(first.textDeltas + first.argDeltas + second.textDeltas);
  return report;
}

}  // namespace velta::VerifyHarness
