// The provider sweep's outputs: the Markdown report (docs/VERIFICATION.md) and the per-model
// result line printed on the terminal. Pure functions except writeReport(), which
// writes one file; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/verify_check.h"
#include "model/provider_id.h"
#include "platform/clock.h"

namespace velta::VerifyHarness {

// "✅" or "❌".
std::string_view mark(bool passed);

// "%.1fs" of the latency, or "—" without one.
std::string latencyText(const ModelReport& report);

// The report: a comment block, the title with `at` (ISO-8601 UTC), the description, the counts,
// the providers skipped for want of a key (a line only when there are some) and one table row
// per report, in test order; "|" in notes is escaped. Ends with a line feed.
std::string renderReport(const std::vector<ModelReport>& reports, const std::vector<ProviderID>& keyless, Date at);

// Writes the rendered report to `path` atomically, creating its folder when missing. Returns
// the reason, naming the path, when it cannot (nothing else is written); nullopt once written.
std::optional<std::string> writeReport(const std::filesystem::path& path, const std::vector<ModelReport>& reports,
                                       const std::vector<ProviderID>& keyless, Date at);

// Prints one result: "  ✅ <model id>  tool✅ thread✅ stream✅  1.2s", then each note on its own
// line after "      · ", control characters escaped; ends with a line feed and flushes.
void printLine(const ModelReport& report, std::ostream& out);

}  // namespace velta::VerifyHarness
