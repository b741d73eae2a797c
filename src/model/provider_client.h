// ProviderClient: the interface every model-provider client implements (the vendor clients and
// the scripted offline client), and the key test built on it.
//
// Thread rule: clients hold no mutable state; every method may be called from several threads
// at once. streamChat() returns at once and the turn runs on the stream's own thread; complete()
// and listModelIDs() run on the caller's thread and give up when `stop` is requested. Every
// failure is a ProviderError.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/ai_model.h"
#include "model/chat_request.h"
#include "model/chat_stream.h"
#include "model/message.h"
#include "model/provider_id.h"
#include "platform/clock.h"

namespace velta {

class ProviderClient {
 public:
  virtual ~ProviderClient() = default;

  virtual ProviderID providerID() const = 0;

  // One streamed model turn. Never throws: failures arrive from ChatStream::next().
  virtual ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const = 0;

  // One request without streaming; the whole reply as one assistant message.
  virtual Message complete(const ChatRequest& request, const std::string& apiKey,
                           std::stop_token stop) const = 0;

  // The provider's model ids.
  virtual std::vector<std::string> listModelIDs(const std::string& apiKey, std::stop_token stop) const = 0;

  // Checks that `apiKey` works and returns the seconds the check took: the model list for most
  // providers; for perplexity a tiny completion with `fallbackModel` (noModelAvailable without
  // one). Errors of the calls pass through unchanged.
  double testKey(const std::string& apiKey, const std::optional<AIModel>& fallbackModel,
                 std::stop_token stop, const Clock& clock = SystemClock::instance()) const;
};

}  // namespace velta
