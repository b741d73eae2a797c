// A scripted model for the gallery and the view tests: a run of a few shell steps (the first also
// drafts a plan) and then a final answer streamed in pieces, or a final turn the vendor refuses.
// The turn played depends on the request alone: the number of its messages carrying tool results.
// Thread rule: holds no mutable state; any number of calls may run at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/provider_client.h"

namespace velta {

struct Story {
  std::vector<std::string> commands;   // one shell call per tool turn, in order
  std::string answer;                  // the final turn's text
  size_t chunk = 0;                    // characters per streamed piece of the answer; 0: one piece
  std::chrono::milliseconds pause{0};  // between pieces, for a slowly streamed answer
  std::optional<std::string> refusal;  // the final turn fails with this bad-request message
  // Called on the stream's thread before turn `n` (from 0) streams; a test may hold the run there.
  std::function<void(size_t n)> beforeTurn;
};

class StoryClient final : public ProviderClient {
 public:
  explicit StoryClient(Story story) : story_(std::move(story)) {}

  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const override;
  Message complete(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const override;
  std::vector<std::string> listModelIDs(const std::string& apiKey, std::stop_token stop) const override;

 private:
  Story story_;
};

// About 3 KB of Markdown: headings, paragraphs, a table whose first column is narrow and whose
// paths are inline code, a list, and two code blocks, one with lines far wider than a bubble.
std::string longReportAnswer();

}  // namespace velta
