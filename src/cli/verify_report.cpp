#include "cli/verify_report.h"

#include <cstdio>

#include "cli/verify_text.h"
#include "platform/atomic_file.h"
#include "platform/iso_date.h"

namespace velta::VerifyHarness {

namespace {

std::string tableCell(const std::vector<std::string>& notes) {
  std::string joined;
  for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
  std::string cell;
  for (char c : joined) {
    if (c == '|') {
      cell += "\\|";
    } else {
      cell += c == '\n' ? ' ' : c;
    }
  }
  return cell;
}

}  // namespace

std::string_view mark(bool passed) { return passed ? "✅" : "❌"; }

std::string latencyText(const ModelReport& report) {
  if (!report.latency) return "—";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1fs", *report.latency);
  return buffer;
}

std::string renderReport(const std::vector<ModelReport>& reports, const std::vector<ProviderID>& keyless, Date at) {
  size_t green = 0;
  for (const auto& report : reports) green += report.green() ? 1 : 0;

  std::vector<std::string> lines{
      "<!--",
      "  VERIFICATION.md",
      "  Velta Agent",
      "  Written by the provider tool-calling sweep; every sweep that finishes replaces it.",
      "  Each row is one live two-step exchange with the vendor's own API.",
      "-->",
      "",
      "# Provider Tool-Calling Verification — " + formatISO8601(at),
      "",
      "Phase 7.1 live sweep (`velta-agent --verify`): every agent-capable model receives",
      "the `list_files` tool schema, must emit a valid tool call (streamed), consume the",
      "threaded `tool_result`, and produce a final answer naming the listed files.",
      "",
      "**" + std::to_string(reports.size()) + " models tested · " + std::to_string(green) + " green · " +
          std::to_string(reports.size() - green) + " failed**",
  };
  if (!keyless.empty()) {
    std::string names;
    for (auto provider : keyless) names += (names.empty() ? "" : ", ") + std::string(providerDisplayName(provider));
    lines.push_back("");
    lines.push_back("Providers skipped (no key available): " + names);
  }
  lines.push_back("");
  lines.push_back("| Provider | Model | Tool call | Threading | Streaming | Latency | Notes |");
  lines.push_back("|---|---|---|---|---|---|---|");
  for (const auto& report : reports) {
    lines.push_back("| " + std::string(providerDisplayName(report.model.provider)) + " | `" + report.model.id + "` | " +
                    std::string(mark(report.toolCall)) + " | " + std::string(mark(report.threading)) + " | " +
                    std::string(mark(report.streaming)) + " | " + latencyText(report) + " | " +
                    tableCell(report.notes) + " |");
  }
  lines.push_back("");  // so the joined text ends with a line feed

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

std::optional<std::string> writeReport(const std::filesystem::path& path, const std::vector<ModelReport>& reports,
                                       const std::vector<ProviderID>& keyless, Date at) {
  try {
    if (path.has_parent_path()) createDirectories(path.parent_path());
    writeFileAtomically(path, renderReport(reports, keyless, at));
    return std::nullopt;
  } catch (const std::exception& error) {
    return error.what();
  }
}

void printLine(const ModelReport& report, std::ostream& out) {
  std::string line = "  " + std::string(mark(report.green())) + " " + report.model.id + "  tool" +
                     std::string(mark(report.toolCall)) + " thread" + std::string(mark(report.threading)) + " stream" +
                     std::string(mark(report.streaming)) + "  " + latencyText(report);
  for (const auto& note : report.notes) line += "\n      · " + escapedForTerminal(note);
  out << line << "\n" << std::flush;
}

}  // namespace velta::VerifyHarness
