// Grapheme counting runs on every length cap of model and tool text; a key is redacted from
// every provider error and every note of the verify sweep.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text.h"

static void BM_GraphemeCount64KiB(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024) text += "line of tool output with \xC3\xA9 and \xF0\x9F\x98\x80\n";
  for (auto _ : state) benchmark::DoNotOptimize(velta::graphemeCount(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_GraphemeCount64KiB);

// A long vendor error in JSON, escapes and all, quoting the key once; building the key's
// spellings is part of every call.
static void BM_RedactKeyFrom16KiBError(benchmark::State& state) {
  const std::string key = "sk-ant-api03-Zq3vK8mW1xR7tY2uI9oP4aS6dF0gH5jLzX8cV1bN3mQ5wE7rT9yU2iO4pA6sD8fG0hJ2kL4-ZxCv";
  std::string text = R"({"error":{"type":"invalid_request_error","message":")";
  while (text.size() < 16 * 1024) text += R"(field "messages" at 10% of https:\/\/api.example\/v1 &amp; more; )";
  text += "key " + key + R"("}})";
  for (auto _ : state) benchmark::DoNotOptimize(velta::redactingSecret(text, key));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RedactKeyFrom16KiBError);

BENCHMARK_MAIN();
