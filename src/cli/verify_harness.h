// The provider tool-calling sweep behind `--verify`: every agent-capable built-in model whose
// provider has an API key goes through the two-step check (verify_check.h), one after the other,
// with pauses between models to stay under the vendors' rate limits. Progress goes to `out`, the
// Markdown report to `reportPath`.
//
// Options read from the arguments (all others ignored): `--provider <raw value>` limits the
// sweep to that provider (a missing value means no limit; a value that is no raw value is a
// usage error, so a misspelt limit never sweeps every provider); `--model <id | provider/id>`
// keeps only the models matching exactly. `--provider=…` and `--model=…` are usage errors.
//
// Exit codes: 0 when every tested model passed (also when none was tested) and the report was
// written, 1 when one failed or the report could not be written (the reason, naming the path, on
// `err` instead of the "Full table" line), 64 for a usage error or when `--model` matches no agent-capable model (then only the message
// on `err`, no report).
//
// Thread rule: VerifyHarness::run() runs on the caller's thread to the end; each reply's deadline
// timer runs on a thread of its own and is joined before the next step. The collaborators must
// outlive the call; the sleepers and the client factory are used from the caller's thread, the
// deadline timer also from the timer threads.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/provider_client.h"
#include "model/provider_id.h"
#include "platform/clock.h"

namespace velta {

struct VerifyEnvironment {
  // The provider's API key (environment first, then the key vault), or nullopt. Required.
  std::function<std::optional<std::string>(ProviderID)> apiKey;
  // The client a provider is swept with; by default makeProviderClient.
  std::function<std::unique_ptr<ProviderClient>(ProviderID)> makeClient;
  const Clock* clock = &SystemClock::instance();              // latencies, deadlines, the report's date
  Sleeper* sleeper = &RealSleeper::instance();                // pauses between models and rate-limit waits
  Sleeper* deadlineTimer = &RealSleeper::instance();          // each reply's race against its deadline
  std::ostream* out = nullptr;                                // progress; nullptr means standard output
  std::ostream* err = nullptr;                                // the usage error; nullptr means standard error
  std::filesystem::path reportPath = "docs/VERIFICATION.md";  // relative to the current folder
  std::stop_token stop;  // ends pauses early and the running check with a cancelled note
};

namespace VerifyHarness {

// The whole sweep; never throws. `arguments` is the program's argument list; the result is the
// process's exit code.
int run(const std::vector<std::string>& arguments, const VerifyEnvironment& environment);

}  // namespace VerifyHarness

}  // namespace velta
