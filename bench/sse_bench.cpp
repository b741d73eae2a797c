// Reading server-sent events runs on every byte of every streamed model turn.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "providers/sse_parser.h"

namespace {

// About 10 MB in the shape of a streamed reply: many small text deltas, some tool-argument
// deltas, keep-alive pings and a few non-ASCII characters.
std::string recordedStream() {
  std::string body;
  body.reserve(10'600'000);
  body += "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":12}}}\n\n";
  for (int i = 0; body.size() < 10'000'000; ++i) {
    if (i % 50 == 0) {
      body += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
    } else if (i % 7 == 0) {
      body += "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":"
              "{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"path\\\": \\\"src/ma\"}}\r\n\r\n";
    } else {
      body += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
              "{\"type\":\"text_delta\",\"text\":\"word caf\xC3\xA9 number " + std::to_string(i) + "\"}}\n\n";
    }
  }
  return body;
}

void BM_SSEReadRecordedStream(benchmark::State& state) {
  const std::string body = recordedStream();
  const size_t pieceSize = size_t(state.range(0));
  std::vector<velta::SSEEvent> events;
  size_t count = 0;
  for (auto _ : state) {
    velta::SSEReader reader;
    count = 0;
    for (size_t at = 0; at < body.size(); at += pieceSize) {
      reader.feed(std::string_view(body).substr(at, pieceSize), events);
      count += events.size();
      events.clear();
    }
    reader.finish(events);
    count += events.size();
    events.clear();
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
  state.counters["events"] = double(count);
}
BENCHMARK(BM_SSEReadRecordedStream)->Arg(16 * 1024)->Arg(1500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
