#include <gmock/gmock.h>

#include <QCoreApplication>

#include <filesystem>

#include "platform/atomic_file.h"
#include "state/background_work.h"
#include "support/test_support.h"
#include "ui/services/transcript_export_flow.h"

namespace velta::testing {
namespace {

using Format = TaskTranscriptExporter::Format;

AgentTask task(std::string title) {
  AgentTask made;
  made.title = std::move(title);
  made.modelID = "gpt-5";
  made.providerID = ProviderID::openai;
  TaskMessage prompt;
  prompt.text = "Tidy the folder";
  made.messages = {prompt};
  return made;
}

// The file is written on a worker, and a failure comes back to the main thread.
void settle() {
  BackgroundWork::instance().waitForAll();
  QCoreApplication::sendPostedEvents();
}

size_t entries(const std::filesystem::path& folder) {
  return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(TranscriptExportFlow, ProposesTheSlugAndWritesTheTaskAsItWasWhenTheChooserOpened) {
  const auto folder = makeTempFolder("export-flow");
  struct Case {
    const char* title;
    Format format;
    const char* name;
    const char* filter;
  } cases[] = {
      {"Fix the build!!", Format::markdown, "fix-the-build.md", "Markdown (*.md)"},
      {"Fix the build!!", Format::pdf, "fix-the-build.pdf", "PDF (*.pdf)"},
      {"", Format::markdown, "task.md", "Markdown (*.md)"},
  };
  for (const auto& c : cases) {
    RecordingUiServices services;
    AgentTask live = task(c.title);
    presentTranscriptExport(services, live, c.format);
    ASSERT_EQ(services.choices.size(), 1u);
    EXPECT_EQ(services.choices[0].proposedName.toStdString(), c.name);
    EXPECT_EQ(services.choices[0].filter.toStdString(), c.filter);
    const std::string expected = TaskTranscriptExporter::markdown(live);
    live.messages.push_back(live.messages[0]);  // the task moves on while the chooser is open
    services.answer(folder / c.name);
    settle();
    EXPECT_TRUE(services.alerts.empty());
    if (c.format == Format::markdown) EXPECT_EQ(readFile(folder / c.name), expected);
    else EXPECT_EQ(readFile(folder / c.name).substr(0, 5), "%PDF-");
  }
}

TEST(TranscriptExportFlow, CancelWritesNothingAndFailuresAlertAndLeaveNothing) {
  const auto folder = makeTempFolder("export-flow-fail");
  {
    RecordingUiServices services;
    presentTranscriptExport(services, task("Cancelled"), Format::markdown);
    services.answer(std::nullopt);
    EXPECT_TRUE(services.alerts.empty());
    EXPECT_EQ(entries(folder), 0u);
  }
  std::filesystem::create_directory(folder / "taken.pdf");
  writeFileAtomically(folder / "plain-file", "x");
  for (const auto& target : {folder / "taken.pdf", folder / "plain-file" / "inside.md"}) {
    for (Format format : {Format::markdown, Format::pdf}) {
      RecordingUiServices services;
      presentTranscriptExport(services, task("Failing"), format);
      services.answer(target);
      settle();
      ASSERT_EQ(services.alerts.size(), 1u) << target;
      EXPECT_THAT(services.alerts[0].message.toStdString(), ::testing::HasSubstr(target.filename().string()));
      EXPECT_EQ(entries(folder), 2u) << target;
      EXPECT_TRUE(std::filesystem::is_empty(folder / "taken.pdf"));
      EXPECT_EQ(readFile(folder / "plain-file"), "x");
    }
  }
}

}  // namespace
}  // namespace velta::testing
