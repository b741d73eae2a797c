// MockProviderClient: a provider client that needs no network and no key. It replays one fixed
// conversation of three turns: the "model" drafts a plan and runs one shell command, then marks
// the plan done, then gives its answer. The offline mock run plugs it into the real agent loop
// so the loop, the policy gate, the shell tool, the planner and the workspace run end to end
// with a known outcome. One-shot completions (history summaries) get a fixed summary.
//
// The turn played depends on the request alone: the number of its messages carrying a non-empty
// list of tool results (0: first turn, 1: second, 2 or more: final). The shell command is
// VELTA_MOCK_BASH when that variable is present (empty included), else a fixed command; it is
// read afresh for every turn. Nothing fails: no call throws and no stream ends with an error.
//
// Thread rule: holds no mutable state; any number of calls may run at once.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"
#include "model/provider_client.h"

namespace velta {

class MockProviderClient final : public ProviderClient {
 public:
  static constexpr std::string_view kDefaultBashCommand = "echo hello && mkdir demo && ls";

  explicit MockProviderClient(EnvironmentLookup environment = processEnvironmentLookup());

  // The scripted model: custom provider, tools and streaming, agent-capable.
  static const AIModel& model();

  std::string bashCommand() const;

  // The events of the turn `request` selects, in order.
  std::vector<ChatEvent> scriptedTurn(const ChatRequest& request) const;

  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const override;
  Message complete(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const override;
  std::vector<std::string> listModelIDs(const std::string& apiKey, std::stop_token stop) const override;

 private:
  EnvironmentLookup environment_;
};

}  // namespace velta
