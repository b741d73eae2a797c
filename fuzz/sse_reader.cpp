// The server-sent-events reader. The first four bytes seed the chunk sizes, the rest is the body.
// However the body is cut into reads, the events must be those of one whole read, and their
// texts valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/text.h"
#include "providers/sse_parser.h"

namespace {

using velta::SSEEvent;
using velta::SSEReader;

std::vector<SSEEvent> readWhole(std::string_view body) {
  SSEReader reader;
  std::vector<SSEEvent> events;
  FUZZ_CHECK(reader.feed(body, events));
  reader.finish(events);
  return events;
}

// Reads of 0 to `longest` bytes; empty reads are legal and must change nothing.
std::vector<SSEEvent> readChunked(std::string_view body, uint32_t seed) {
  const uint32_t longest = 1 + (seed >> 24) % 32;
  uint32_t state = seed | 1;
  SSEReader reader;
  std::vector<SSEEvent> events;
  while (!body.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    size_t length = std::min<size_t>(state % (longest + 1), body.size());
    FUZZ_CHECK(reader.feed(body.substr(0, length), events));
    body.remove_prefix(length);
  }
  reader.finish(events);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t seed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);

  auto whole = readWhole(body);
  FUZZ_CHECK(readChunked(body, seed) == whole);
  for (const auto& event : whole) {
    FUZZ_CHECK(velta::isValidUtf8(event.data));
    FUZZ_CHECK(!event.event || velta::isValidUtf8(*event.event));
  }
  return 0;
}
