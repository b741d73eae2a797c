// The streamed-reply decoders of both wire formats, fed as the clients feed them: the body read
// into events, each event handed to the stream state, then the end of the turn. The first byte
// picks the format and, for chat completions, the provider. Failure may only be the decoders'
// own ProviderError; a turn that ends normally ends with exactly one finish.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "model/provider_error.h"
#include "providers/anthropic/anthropic_stream.h"
#include "providers/openai/chat_completions_stream.h"

namespace {

using velta::ChatEvent;
using velta::ProviderID;
using velta::SSEEvent;

std::vector<SSEEvent> eventsOf(std::string_view body) {
  velta::SSEReader reader;
  std::vector<SSEEvent> events;
  reader.feed(body, events);
  reader.finish(events);
  return events;
}

void checkEnding(const std::vector<ChatEvent>& out) {
  FUZZ_CHECK(!out.empty() && out.back().as<ChatEvent::Finished>() != nullptr);
  for (size_t i = 0; i + 1 < out.size(); ++i) FUZZ_CHECK(out[i].as<ChatEvent::Finished>() == nullptr);
}

void anthropicTurn(const std::vector<SSEEvent>& events) {
  velta::anthropic::StreamState state(ProviderID::anthropic);
  std::vector<ChatEvent> out;
  try {
    for (const auto& event : events) state.handle(event, out);
  } catch (const velta::ProviderError&) {
    return;
  }
  state.finish(out);
  checkEnding(out);
}

void chatCompletionsTurn(ProviderID provider, const std::vector<SSEEvent>& events) {
  velta::openai::StreamState state(provider);
  std::vector<ChatEvent> out;
  try {
    for (const auto& event : events) {
      if (state.handle(event, out) == velta::openai::StreamState::Step::done) break;
    }
  } catch (const velta::ProviderError&) {
    return;
  }
  state.finish(out);
  checkEnding(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto events = eventsOf(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (data[0] % 2 == 0) {
    anthropicTurn(events);
  } else {
    const auto& providers = velta::allProviders();
    chatCompletionsTurn(providers[(data[0] / 2) % providers.size()], events);
  }
  return 0;
}
