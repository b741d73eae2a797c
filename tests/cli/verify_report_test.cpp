#include "cli/verify_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/iso_date.h"
#include "providers/model_catalog_data.h"
#include "support/test_support.h"

namespace velta::VerifyHarness {
namespace verify_report_test {
namespace {

AIModel catalogModel(ProviderID provider, const std::string& id) {
  for (const auto& model : ModelCatalogData::all()) {
    if (model.provider == provider && model.id == id) return model;
  }
  throw std::logic_error("no such model in the table: " + id);
}

std::vector<ModelReport> sampleReports() {
  ModelReport green{catalogModel(ProviderID::anthropic, "claude-sonnet-5"), true, true, true, 2.345, {}};
  ModelReport failed{
      catalogModel(ProviderID::openai, "gpt-5"),
      true,
      false,
      false,
      std::nullopt,
      {"emitted 2 parallel calls", "step 2: final answer names none of the files: “a | b”", "multi\nline"}};
  return {green, failed};
}

const Date kAt = *parseISO8601("2026-12-12T19:04:35Z");

TEST(VerifyReport, RendersTheGoldenReport) {
  EXPECT_EQ(renderReport(sampleReports(), {ProviderID::xai, ProviderID::cerebras}, kAt),
            "<!--\n"
            "  VERIFICATION.md\n"
            "  Velta Agent\n"
            "  Written by the provider tool-calling sweep; every sweep that finishes replaces it.\n"
            "  Each row is one live two-step exchange with the vendor's own API.\n"
            "-->\n"
            "\n"
            "# Provider Tool-Calling Verification — 2026-12-12T19:04:35Z\n"
            "\n"
            "Phase 7.1 live sweep (`velta-agent --verify`): every agent-capable model receives\n"
            "the `list_files` tool schema, must emit a valid tool call (streamed), consume the\n"
            "threaded `tool_result`, and produce a final answer naming the listed files.\n"
            "\n"
            "**2 models tested · 1 green · 1 failed**\n"
            "\n"
            "Providers skipped (no key available): xAI, Cerebras\n"
            "\n"
            "| Provider | Model | Tool call | Threading | Streaming | Latency | Notes |\n"
            "|---|---|---|---|---|---|---|\n"
            "| Anthropic | `claude-sonnet-5` | ✅ | ✅ | ✅ | 2.3s |  |\n"
            "| OpenAI | `gpt-5` | ✅ | ❌ | ❌ | — | emitted 2 parallel calls; step 2: final answer names none of "
            "the files: “a \\| b”; multi line |\n");
}

TEST(VerifyReport, LeavesOutTheSkippedLineWhenEveryProviderHadAKey) {
  std::string text = renderReport({}, {}, kAt);
  EXPECT_NE(text.find("**0 models tested · 0 green · 0 failed**\n"
                      "\n"
                      "| Provider | Model |"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("skipped"), std::string::npos);
}

TEST(VerifyReport, ReplacesTheFileAndCreatesItsFolder) {
  auto path = testing::makeTempFolder("report") / "docs" / "VERIFICATION.md";
  ASSERT_EQ(writeReport(path, sampleReports(), {}, kAt), std::nullopt);
  ASSERT_EQ(writeReport(path, {}, {ProviderID::kimi}, kAt), std::nullopt);
  EXPECT_EQ(testing::readFile(path), renderReport({}, {ProviderID::kimi}, kAt));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);  // no leftovers
}

std::string printed(const ModelReport& report) {
  std::ostringstream out;
  printLine(report, out);
  return out.str();
}

TEST(VerifyReport, PrintsOneResultWithItsNotes) {
  auto reports = sampleReports();
  EXPECT_EQ(printed(reports[0]), "  ✅ claude-sonnet-5  tool✅ thread✅ stream✅  2.3s\n");
  reports[1].notes = {"step 1: \x1b[2Jboom", "passed on retry"};
  EXPECT_EQ(printed(reports[1]),
            "  ❌ gpt-5  tool✅ thread❌ stream❌  —\n"
            "      · step 1: \\u{1B}[2Jboom\n"
            "      · passed on retry\n");
}

}  // namespace
}  // namespace verify_report_test
}  // namespace velta::VerifyHarness
