/*
 * Drives the transcript export from the opened chooser to the file on disk, with recorded UI
 * services in place of the desktop's. Each round presents an export, answers the chooser with a
 * path or with nothing, and, where a path was given, settles before it looks at alerts and files,
 * because the write ends on a worker. The cases cover the proposed name and filter, cancelling,
 * targets that cannot be written, and a task with run steps moved out to a file. Expected Markdown
 * comes from the exporter itself, so the flow is tested here and not the wording of a transcript.
 */
#include <gmock/gmock.h>

#include <QCoreApplication>

#include <filesystem>

#include "platform/atomic_file.h"
#include "state/background_work.h"
#include "state/state_fixtures.h"
#include "state/task_file_writer.h"
#include "state/task_store.h"
#include "support/test_support.h"
#include "ui/services/transcript_export_flow.h"

namespace velta::testing {
namespace export_flow_test {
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
  // The order matters: the wait lets the worker finish and post its result, and only then can
  // sendPostedEvents deliver it here. Swapped, an alert could still be queued when a test counts
  // alerts.
  BackgroundWork::instance().waitForAll();
  QCoreApplication::sendPostedEvents();
}

size_t entries(const std::filesystem::path& folder) {
  // The default-made iterator is the end, so this counts direct children only: a folder that is
  // itself full still counts as one.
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
    presentTranscriptExport(services, live, c.format, folder / "TaskTexts");
    ASSERT_EQ(services.choices.size(), 1u);
    EXPECT_EQ(services.choices[0].proposedName.toStdString(), c.name);
    EXPECT_EQ(services.choices[0].filter.toStdString(), c.filter);
    // Taken before the message is added, so it holds the prompt once. If the flow read the live
    // task when answered, the file would hold it twice and differ.
    const std::string expected = TaskTranscriptExporter::markdown(live);
    live.messages.push_back(live.messages[0]);  // the task moves on while the chooser is open
    services.answer(folder / c.name);
    settle();
    EXPECT_TRUE(services.alerts.empty());
    // Markdown is compared whole; for a PDF the five-byte signature at its start is enough to tell
    // the format.
    if (c.format == Format::markdown) EXPECT_EQ(readFile(folder / c.name), expected);
    else EXPECT_EQ(readFile(folder / c.name).substr(0, 5), "%PDF-");
  }
}

TEST(TranscriptExportFlow, CancelWritesNothingAndFailuresAlertAndLeaveNothing) {
  const auto folder = makeTempFolder("export-flow-fail");
  {
    RecordingUiServices services;
    presentTranscriptExport(services, task("Cancelled"), Format::markdown, folder / "TaskTexts");
    services.answer(std::nullopt);
    EXPECT_TRUE(services.alerts.empty());
    // Zero entries also means that presenting the export did not create TaskTexts.
    EXPECT_EQ(entries(folder), 0u);
  }
  std::filesystem::create_directory(folder / "taken.pdf");
  writeFileAtomically(folder / "plain-file", "x");
  // Two obstacles: a folder that already has the target's name, and a plain file where the
  // target's parent folder would be. Each meets both formats, so Markdown is sent to taken.pdf as
  // well.
  for (const auto& target : {folder / "taken.pdf", folder / "plain-file" / "inside.md"}) {
    for (Format format : {Format::markdown, Format::pdf}) {
      RecordingUiServices services;
      presentTranscriptExport(services, task("Failing"), format, folder / "TaskTexts");
      services.answer(target);
      settle();
      ASSERT_EQ(services.alerts.size(), 1u) << target;
      EXPECT_THAT(services.alerts[0].message.toStdString(), ::testing::HasSubstr(target.filename().string()));
      // The two obstacles and nothing more: a leftover temporary or half-written file directly in
      // the folder would make it three.
      EXPECT_EQ(entries(folder), 2u) << target;
      EXPECT_TRUE(std::filesystem::is_empty(folder / "taken.pdf"));
      EXPECT_EQ(readFile(folder / "plain-file"), "x");
    }
  }
}

// A task saved past its cap exports whole, its moved runs read back; one whose moved file is gone
// is still saved, and the alert names that file and why, as the transcript does at its place.
TEST(TranscriptExportFlow, MovedRunsExportWholeOrTheMissingFileIsSaid) {
  const auto folder = makeTempFolder("export-flow-moved");
  AgentTask whole = task("Long");
  for (int r = 0; r < 2; ++r) {
    TaskMessage run;
    run.kind = TaskMessage::Kind::agentRun;
    run.steps.emplace();
    // The first run gets 400 steps and the second 3, so only the first is large beside the store's
    // 128 KiB cap.
    for (int i = 1; i <= (r == 0 ? 400 : 3); ++i) {
      AgentStep step;
      step.index = i;
      step.status = AgentStepStatus::completed;
      step.text = "Checking module " + std::to_string(i) + ".";
      AgentToolInvocation call;
      call.call = {"call-" + std::to_string(i), "bash", R"({"command":"make check"})", std::nullopt};
      call.result = ToolResult{call.call.id, "ok " + std::to_string(i), false};
      step.toolInvocations.push_back(call);
      run.steps->push_back(step);
    }
    run.outcome = AgentRunOutcome::failed("Refused.");
    run.text = "Refused.";
    whole.messages.push_back(run);
  }
  const PersistenceService root(folder / "VeltaAgent");
  {
    // This store is gone before a second one opens the same root, so the task read below comes
    // from disk and not from the first store's memory.
    TaskStore store(root, {.recordCap = 128 * 1024});
    store.setTasks({whole});
    store.update(whole, false);
    store.waitForWrites();
    ASSERT_TRUE(store.saveFailures().empty());
  }
  TaskStore store(root, {.recordCap = 128 * 1024});
  const AgentTask stored = *store.task(whole.id);
  // Message 0 is the prompt, so message 1 is the run of 400 steps.
  const std::optional<std::filesystem::path> steps = movedStepsFile(stored.messages[1]);
  ASSERT_TRUE(steps) << "the fixture moves no run";

  RecordingUiServices services;
  presentTranscriptExport(services, stored, Format::markdown, store.textsFolder());
  services.answer(folder / "whole.md");
  settle();
  EXPECT_TRUE(services.alerts.empty());
  // Compared with the task as built in memory, which has every step, so a run left out or cut
  // short would show.
  EXPECT_EQ(readFile(folder / "whole.md"), TaskTranscriptExporter::markdown(whole));

  // Only the file goes; `stored` was copied earlier and still refers to it, so each export below
  // finds it missing when it needs the steps.
  std::filesystem::remove(*steps);
  for (Format format : {Format::markdown, Format::pdf}) {
    RecordingUiServices lacking;
    presentTranscriptExport(lacking, stored, format, store.textsFolder());
    const auto target = folder / TaskTranscriptExporter::proposedFileName("lacking", format);
    lacking.answer(target);
    settle();
    ASSERT_EQ(lacking.alerts.size(), 1u);
    EXPECT_EQ(lacking.alerts[0].title.toStdString(), "The export was saved without part of the task.");
    const std::string message = lacking.alerts[0].message.toStdString();
    EXPECT_THAT(message, ::testing::HasSubstr(target.filename().string()));
    EXPECT_THAT(message, ::testing::HasSubstr(steps->string() + ": "));
    EXPECT_THAT(message, ::testing::HasSubstr("No such file or directory"));
    ASSERT_TRUE(std::filesystem::exists(target));
    if (format == Format::markdown) {
      EXPECT_THAT(readFile(target),
                  ::testing::HasSubstr(std::string(TaskTranscriptExporter::kNotInExport) + steps->string() + ": "));
    }
  }
}

}  // namespace
}  // namespace export_flow_test
}  // namespace velta::testing
