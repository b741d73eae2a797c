// The provider sweep's outputs: the Markdown report (docs/VERIFICATION.md) and the per-model
// result line printed on the terminal. Pure functions except writeVerificationReport(), which
// writes one file; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/verify_check.h"
#include "model/provider_id.h"
#include "platform/clock.h"

namespace velta::verify {

// "✅" or "❌".
std::string_view mark(bool passed);

// "%.1fs" of the latency, or "—" without one.
std::string latencyText(const ModelReport& report);

// The report: a comment block, the title with `at` (ISO-8601 UTC), the description, the counts,
// the providers skipped for want of a key (a line only when there are some) and one table row
// per report, in test order; "|" in notes is escaped. Ends with a line feed.
std::string renderReport(const std::vector<ModelReport>& reports, const std::vector<ProviderID>& keyless, Date at);

// Writes the rendered report to `path` atomically, creating its folder when missing. Returns
// false, writing nothing else, when it cannot: the sweep goes on without a report.
bool writeVerificationReport(const std::filesystem::path& path, const std::vector<ModelReport>& reports,
                             const std::vector<ProviderID>& keyless, Date at);

// The terminal lines of one result: "  ✅ <model id>  tool✅ thread✅ stream✅  1.2s", then each
// note on its own line after "      · ", control characters escaped. Ends with a line feed.
std::string resultLines(const ModelReport& report);

}  // namespace velta::verify
