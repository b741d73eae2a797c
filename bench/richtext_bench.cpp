// Rich text at the sizes a long answer reaches: a 2,000-line answer streamed in as 200 growing
// prefixes (parse plus view update per chunk, p95 reported, beside a parse of each whole prefix
// without reuse), highlighting 10,000 lines of code
// with a cold cache, resident memory across 10,000 distinct highlighted texts, and the growth
// from n to 4n of the Markdown shapes that make parsers super-linear.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "richtext/model/markdown_block_parser.h"
#include "richtext/model/syntax_highlighter.h"
#include "richtext/views/markdown_view.h"
#include "support/bench_support.h"
#include "ui/services/ui_services.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// About 2,000 lines mixing every block kind, as answers do.
std::string longAnswer() {
  std::string out;
  for (int section = 0; out.size() < 1 || std::count(out.begin(), out.end(), '\n') < 2000; ++section) {
    out += "## Section " + std::to_string(section) + "\n\n";
    out += "Here the **build** step runs `make -j 3` and reads [the log](https://example.org/log).\n";
    out += "A second line of the same paragraph, with *emphasis* and ~~a stale note~~.\n\n";
    out += "- first item\n- second item with `code`\n  - nested [x] item\n- [ ] open task\n\n";
    out += "```cpp\nint main(int argc, char** argv) {\n  // run the thing\n  return run(argc, argv) ? 0 : 1;\n}\n```\n\n";
    out += "| name | calls | share |\n|:--|:-:|--:|\n| shell | 4 | 50% |\n| read | 3 | 37% |\n\n";
    out += "> A quoted note about the result.\n\n---\n\n";
  }
  return out;
}

// Cut into 200 prefixes, each at a line end, as a stream delivers them.
std::vector<std::string> prefixes(const std::string& text, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    size_t end = text.size() * size_t(i) / size_t(count);
    end = std::min(text.size(), text.find('\n', end) == std::string::npos ? text.size() : text.find('\n', end) + 1);
    out.push_back(text.substr(0, end));
  }
  return out;
}

void BM_StreamedAnswer(benchmark::State& state) {
  const std::vector<std::string> chunks = prefixes(longAnswer(), 200);
  RecordingUiServices services;
  std::vector<double> perChunk;
  std::vector<double> parseOnly;
  std::vector<double> wholeParse;
  for (auto _ : state) {
    MarkdownBlockParser::clearCache();
    MarkdownView view(services, 14);
    view.resize(700, 400);
    for (const std::string& chunk : chunks) {
      const auto start = Clock::now();
      auto blocks = MarkdownBlockParser::parse(chunk, 14);
      parseOnly.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      view.setBlocks(blocks);
      benchmark::DoNotOptimize(view.heightForWidth(700));
      // The app's event loop runs between chunks and handles the layout requests.
      QApplication::processEvents();
      perChunk.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.PauseTiming();
    for (const std::string& chunk : chunks) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(MarkdownBlockParser::parseWhole(chunk, 14));
      wholeParse.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = bench::percentile(perChunk, 50);
  state.counters["p95_ms"] = bench::percentile(perChunk, 95);
  state.counters["parse_p95_ms"] = bench::percentile(parseOnly, 95);
  state.counters["whole_parse_p95_ms"] = bench::percentile(wholeParse, 95);
}
BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string codeLines(size_t lines, size_t salt) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    out += "    let value" + std::to_string(i + salt) + " = compute(\"item\", 0x1F + " + std::to_string(i) +
           ") // note " + std::to_string(i) + "\n";
  }
  return out;
}

void BM_HighlightColdCache(benchmark::State& state) {
  const std::string code = codeLines(10'000, 0);
  for (auto _ : state) {
    SyntaxHighlighter::clearCache();
    benchmark::DoNotOptimize(SyntaxHighlighter::highlight(code, std::string("swift"), "textPrimary"));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(code.size()));
}
BENCHMARK(BM_HighlightColdCache)->Unit(benchmark::kMillisecond);

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_DistinctTextsMemory(benchmark::State& state) {
  for (auto _ : state) {
    SyntaxHighlighter::clearCache();
    long afterFirstThousand = 0;
    for (size_t i = 0; i < 10'000; ++i) {
      SyntaxHighlighter::highlight(codeLines(20, i), std::string("swift"), "textPrimary");
      if (i == 999) afterFirstThousand = residentKilobytes();
    }
    state.counters["rss_growth_kb_1k_to_10k"] = double(residentKilobytes() - afterFirstThousand);
  }
}
BENCHMARK(BM_DistinctTextsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A header of `columns` cells, a delimiter row of `delimiters` and `rows` rows of `row`.
std::string table(size_t columns, size_t delimiters, size_t rows, std::string_view row) {
  std::string out("|");
  out.append(repeat("a|", columns)).append("\n|").append(repeat("-|", delimiters)).append("\n");
  for (size_t i = 0; i < rows; ++i) out.append(row).append("\n");
  return out;
}

struct Shape {
  const char* name;
  std::string (*make)(size_t n);
};

const Shape kShapes[] = {
    {"quote_run", [](size_t n) { return repeat(">", n) + " a"; }},
    {"bracket_run", [](size_t n) { return repeat("[", n) + "a"; }},
    {"image_openers", [](size_t n) { return repeat("![[]()", n); }},
    {"star_run", [](size_t n) { return repeat("*a ", n); }},
    {"underscore_run", [](size_t n) { return repeat("_a ", n); }},
    {"html_comment_run", [](size_t n) { return std::string("a ").append(repeat("<!--", n)); }},
    {"deep_list", [](size_t n) { return repeat("- ", n) + "a"; }},
    {"wide_table", [](size_t n) { return table(n, n, 1, "b|"); }},
    {"short_rows", [](size_t n) { return table(n / 4, n / 4, n, "x"); }},
    {"long_line", [](size_t n) { return repeat("word ", n); }},
    {"unclosed_openers", [](size_t n) { return repeat("**[`<a ", n); }},
};

double parseMilliseconds(const std::string& text) {
  MarkdownBlockParser::clearCache();
  const auto start = Clock::now();
  benchmark::DoNotOptimize(MarkdownBlockParser::parse(text, 14));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_PathologicalGrowth(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const size_t n = 4'000;
  const std::string small = shape.make(n);
  const std::string large = shape.make(4 * n);
  double smallMs = 0;
  double largeMs = 0;
  for (auto _ : state) {
    smallMs = parseMilliseconds(small);
    largeMs = parseMilliseconds(large);
  }
  state.SetLabel(shape.name);
  state.counters["n_ms"] = smallMs;
  state.counters["4n_ms"] = largeMs;
  state.counters["ratio"] = largeMs / std::max(smallMs, 1e-6);
}
BENCHMARK(BM_PathologicalGrowth)->DenseRange(0, int(std::size(kShapes)) - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return velta::bench::runOffscreenBenchmarks(argc, argv, velta::bench::Animations::play);
}
