// The template sheets' plain work, one core: filling a 50,000-character prompt that holds 2,500
// placeholders in every blank spelling; filtering the built-in library plus 1,000 templates of
// the user's, six categories, for one search keystroke.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/template_library.h"
#include "views/panels/template_rules.h"

namespace {

using namespace velta;

void BM_FillLargePrompt(benchmark::State& state) {
  TaskTemplate item;
  const char* spellings[] = {"{{name}}", "{{ name }}", "{{name }}", "{{\tname}}"};
  for (int i = 0; item.prompt.size() < 50000; ++i) item.prompt += std::string(spellings[i % 4]) + " and some text ";
  const std::map<std::string, std::string> values{{"name", "a value"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(TaskTemplate::variables(item.prompt));
    benchmark::DoNotOptimize(item.renderedPrompt(values));
  }
}
BENCHMARK(BM_FillLargePrompt)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FilterOneKeystroke(benchmark::State& state) {
  std::vector<TaskTemplate> all = TaskTemplateLibrary::builtIn();
  for (int i = 0; i < 1000; ++i) {
    TaskTemplate own;
    own.title = "My template number " + std::to_string(i);
    own.prompt = "Look through {{folder}} and tidy up the files older than {{months}} months, then report.";
    own.category = TemplateCategory(i % 6);
    own.isBuiltIn = false;
    all.push_back(std::move(own));
  }
  std::vector<std::vector<TaskTemplate>> byCategory(6);
  for (const TaskTemplate& item : all) byCategory[size_t(item.category)].push_back(item);
  for (auto _ : state) {
    for (const auto& category : byCategory) benchmark::DoNotOptimize(filteredTemplates(category, "report"));
  }
}
BENCHMARK(BM_FilterOneKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
