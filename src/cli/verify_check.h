// The check of the provider sweep: one model through the two-step streamed tool-calling
// exchange (verify_exchange.h), judged into a ModelReport.
//
// Step 1 expects one or more well-formed `list_files` calls ending with a tool-use stop; step 2
// sends the canned listing back and expects a plain-text answer naming a listed file, ending
// the turn. Each attempt is raced against its deadline (90 s for step 1; for step 2 what is
// left of those 90 s, at least 15 s); a rate-limited attempt is retried twice, after waits of
// at least 20 s and 40 s.
//
// Thread rule: runs on the caller's thread (each reply is read there, its deadline timer on a
// thread of its own). Outcome: never throws; every failure becomes a note of the report, and
// no note carries the API key.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/ai_model.h"
#include "model/provider_client.h"
#include "platform/clock.h"

namespace velta::VerifyHarness {

struct ModelReport {
  AIModel model;
  bool toolCall = false;           // step 1 passed
  bool threading = false;          // step 2 passed
  bool streaming = false;          // the replies came as more than one delta
  std::optional<double> latency;   // seconds of the whole check; set by the sweep
  std::vector<std::string> notes;  // in the order they arose

  bool green() const { return toolCall && threading && streaming; }
};

// What a check waits and measures with.
struct CheckServices {
  const Clock& clock;      // the check's elapsed time and the messages' dates
  Sleeper& sleeper;        // rate-limit back-off
  Sleeper& deadlineTimer;  // the race against each reply
  std::stop_token stop;    // ends waits and replies early
};

ModelReport check(const AIModel& model, const ProviderClient& client, const std::string& apiKey,
                  const CheckServices& services);

}  // namespace velta::VerifyHarness
