// ToolCallAccumulator: merges the streamed fragments of a turn's tool calls into finished calls,
// and says which progress events each fragment gives.
//
// Fragments are keyed by the vendor's call index. One without an index continues the latest
// call (the first call, 0, when there is none yet), unless it brings an id other than the one
// that call already got from the vendor: then it opens the next call, so two calls are never
// merged into one. Name fragments are joined; a call is announced (toolCallStarted) once its
// name is known, with a generated "call_<index>_<8 hex digits>" id when the vendor gave none.
// Every non-empty argument fragment is reported at once, announced or not.
//
// Thread rule: a plain value owned by the one stream that feeds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/chat_request.h"
#include "providers/openai/chat_completions_replies.h"

namespace velta::openai {

class ToolCallAccumulator {
 public:
  struct Partial {
    std::optional<std::string> id;
    bool idFromVendor = false;
    std::optional<std::string> name;  // absent until a non-empty fragment arrives
    std::string arguments;            // the fragments so far, joined
    std::optional<std::string> thoughtSignature;
    bool announced = false;
  };

  // The events the fragments of one chunk give, in order: for each fragment its start (when due)
  // before its argument fragment.
  std::vector<ChatEvent> consume(const std::vector<WireToolCallDelta>& deltas);

  // The calls by ascending index: a call never announced gets a fresh generated id, a nameless
  // one the empty name, and arguments that never came are "{}".
  std::vector<ToolCall> finalized() const;

  bool empty() const { return partials_.empty(); }

 private:
  int64_t indexFor(const WireToolCallDelta& delta) const;

  std::map<int64_t, Partial> partials_;
};

}  // namespace velta::openai
