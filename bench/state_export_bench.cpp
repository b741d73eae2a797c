// Exporting a long task: 200 runs of 15 steps, each step with text and one tool call and its
// result (about 20,000 Markdown lines). Measures the Markdown text and the paged PDF; the
// process's peak resident memory after the PDF runs is reported as peak_rss_mb. Then a task whose
// runs' steps were moved out of its file (24 runs of 4 MB each in the data folder): its Markdown
// streamed to a file, read back one run at a time, with the growth of the peak resident memory
// over the export (export_peak_growth_mb), which stays near one run's, not the task's.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "model/agent_task.h"
#include "model/json_coding.h"
#include "state/task_texts.h"
#include "state/transcript_exporter.h"

namespace {

using namespace velta;

AgentTask longTask() {
  AgentTask task;
  task.title = "A long task";
  task.modelID = "claude-sonnet-5";
  task.workspacePath = "/home/me/project";
  for (int r = 0; r < 200; ++r) {
    TaskMessage prompt;
    prompt.text = "Run number " + std::to_string(r) + ": build the project and fix what fails.";
    TaskMessage run;
    run.kind = TaskMessage::Kind::agentRun;
    run.text = "Done with run " + std::to_string(r) + "; the build passes.";
    std::vector<AgentStep> steps;
    for (int s = 0; s < 15; ++s) {
      AgentStep step;
      step.index = s;
      step.text = "Checking the output of the previous command and deciding what to run next.";
      AgentToolInvocation call;
      call.call.name = "run_shell";
      call.call.argumentsJSON = R"({"command":"make -j4 2>&1 | tail -20"})";
      call.result = ToolResult{.content = "[100%] Built target velta_state"};
      step.toolInvocations.push_back(call);
      steps.push_back(step);
    }
    run.steps = std::move(steps);
    task.messages.push_back(prompt);
    task.messages.push_back(run);
  }
  return task;
}

double peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void BM_ExportMarkdown(benchmark::State& state) {
  const AgentTask task = longTask();
  size_t lines = 0;
  for (auto _ : state) {
    std::string text = TaskTranscriptExporter::markdown(task);
    lines = size_t(std::count(text.begin(), text.end(), '\n'));
    benchmark::DoNotOptimize(text);
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);

void BM_ExportPdf(benchmark::State& state) {
  const std::string markdown = TaskTranscriptExporter::markdown(longTask());
  size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = TaskTranscriptExporter::pdfData(markdown, "A long task");
    bytes = pdf ? size_t(pdf->size()) : 0;
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["pdf_kb"] = double(bytes) / 1024.0;
  state.counters["peak_rss_mb"] = peakResidentMB();
}
BENCHMARK(BM_ExportPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

// A task as a save past its cap leaves it: each run one note step naming its steps' file.
AgentTask movedTask(const std::filesystem::path& texts, int runs, int stepsPerRun) {
  AgentTask task;
  task.title = "Moved runs";
  task.modelID = "claude-sonnet-5";
  const TaskTexts folder(texts, task.id);
  for (int r = 0; r < runs; ++r) {
    TaskMessage prompt;
    prompt.text = "Run number " + std::to_string(r);
    TaskMessage run;
    run.kind = TaskMessage::Kind::agentRun;
    run.outcome = AgentRunOutcome::failed("Stopped.");
    Json steps = Json::array();
    for (int s = 0; s < stepsPerRun; ++s) {
      AgentStep step;
      step.index = s;
      step.status = AgentStepStatus::completed;
      step.text = "Checking the output of the previous command and deciding what to run next.";
      AgentToolInvocation call;
      call.call.name = "bash";
      call.call.argumentsJSON = R"({"command":"make -j4 2>&1 | tail -20"})";
      call.result = ToolResult{.content = std::string(300, 'o')};
      step.toolInvocations.push_back(call);
      steps.push_back(step.toJSON());
    }
    const std::string text = encodeJSONFile(steps);
    const std::string name = "task-run-" + run.id.toString() + "-steps-1.json";
    folder.write(name, text);
    AgentStep note;
    note.status = AgentStepStatus::completed;
    note.text = "… [moved: " + std::to_string(stepsPerRun) + " steps, " + std::to_string(text.size()) +
                " bytes — the steps are in " + folder.file(name).string() + "]";
    run.steps = std::vector<AgentStep>{note};
    task.messages.push_back(prompt);
    task.messages.push_back(run);
  }
  return task;
}

void BM_ExportMovedRunsMarkdown(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("velta-export-bench-" + std::to_string(::getpid()));
  const AgentTask task = movedTask(root / "TaskTexts", 24, 6000);
  const double before = peakResidentMB();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto result =
        TaskTranscriptExporter::writeTranscript(root / "t.md", task, root / "TaskTexts", TaskTranscriptExporter::Format::markdown);
    if (result.failure || !result.notIn.empty()) state.SkipWithError("the export did not hold every run");
    bytes = std::filesystem::file_size(root / "t.md");
  }
  state.counters["md_mb"] = double(bytes) / (1024.0 * 1024.0);
  state.counters["export_peak_growth_mb"] = peakResidentMB() - before;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ExportMovedRunsMarkdown)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
