// Exporting a long task: 200 runs of 15 steps, each step with text and one tool call and its
// result (about 20,000 Markdown lines). Measures the Markdown text and the paged PDF; the
// process's peak resident memory after the PDF runs is reported as peak_rss_mb.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <sys/resource.h>

#include <algorithm>

#include "model/agent_task.h"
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
