// AgentConfiguration: what one agent run is started with — the loop guard's budgets and
// thresholds, the memory settings for compaction and output offloading, the parallel-tool-call
// switch, the default command time limit and an optional persona addition to the system prompt.
// Plain values that check nothing (their builders enforce the user's ranges); safe to copy
// between threads. `AgentConfiguration::Default()` is built once and never changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velta {

struct LoopGuardConfiguration {
  int64_t maxSteps = 50;           // the guard pauses before a step whose index is greater
  int64_t tokenBudget = 500'000;   // input + output + reasoning tokens of all turns
  double wallClockBudget = 1'800;  // seconds from the guard's creation, pauses included
  int64_t repetitionThreshold = 3; // consecutive failures of one identical call
  int64_t stallThreshold = 6;      // consecutive steps without plan, file or new-call progress
};

struct MemoryConfiguration {
  double compactionThreshold = 0.85;    // fraction of the model's context window
  int64_t keepRecentSteps = 6;          // most recent steps never summarized
  int64_t minStepsBetweenCompactions = 10;
  int64_t offloadThresholdBytes = 8'192;  // longer tool results go to a file
  int64_t offloadStubLines = 40;          // leading lines an offload stub keeps
  int64_t summaryMaxTokens = 1'200;       // output limit of the summarizing request
};

struct AgentConfiguration {
  LoopGuardConfiguration loopGuard;
  MemoryConfiguration memory;
  bool parallelToolCalls = false;
  // Seconds; absent means the execution service's own 120 s.
  std::optional<double> perCommandTimeout;
  // Appended to the system prompt, trimmed, when not blank.
  std::optional<std::string> personaAddendum;

  // 50 steps, 500,000 tokens, 30 minutes, thresholds 3 and 6; compaction at 0.85 keeping 6
  // steps, 10 steps apart; offload above 8,192 bytes with 40 stub lines; 1,200 summary tokens;
  // no parallel calls, no command limit, no persona.
  static const AgentConfiguration& Default();
};

}  // namespace velta
