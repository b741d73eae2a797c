// Which model, provider client and API key a headless run uses, and the three refusals that
// end a run before anything is created: no model matches the --model spec, the model cannot run
// agent tasks, or its provider has no key. Pure apart from the key lookup it is given; safe from
// any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/run_options.h"
#include "model/ai_model.h"
#include "model/provider_client.h"

namespace velta::AgentCLI {

// The placeholder key of a mock run; the scripted provider never reads it.
inline constexpr std::string_view kMockAPIKey = "mock";

// The model a --model spec names in `table` (the built-in table by default), in table order:
// - no spec or an empty one: anthropic's "claude-sonnet-5", else the first agent-capable model;
// - "<provider raw value>/<id>": that provider's model with that id; when there is none, or the
//   part before the first "/" is no provider, the whole spec is taken as an id;
// - an id: among the models with that id, the first agent-capable one, else the first
//   recommended one, else the first.
// nullopt when nothing matches.
std::optional<AIModel> resolveModel(const std::optional<std::string>& spec);
std::optional<AIModel> resolveModel(const std::optional<std::string>& spec, const std::vector<AIModel>& table);

struct RunModel {
  AIModel model;
  std::shared_ptr<ProviderClient> client;
  std::string apiKey;
};

// A refusal's message, for standard error; the run exits with the usage code.
struct RunRefusal {
  std::string message;
};

// The provider's key, or none; may throw KeyVaultUnopenable, which the refusal then names.
using KeyLookup = std::function<std::optional<std::string>(ProviderID)>;

// A mock run: the scripted model and client with the placeholder key (no spec, no key lookup).
// Otherwise the resolved model, the Anthropic client for anthropic models and the
// OpenAI-compatible client (with the model's own base URL) for the others, and the key.
std::variant<RunModel, RunRefusal> chooseRunModel(const RunOptions& options, const KeyLookup& keys);
std::variant<RunModel, RunRefusal> chooseRunModel(const RunOptions& options, const KeyLookup& keys,
                                                  const std::vector<AIModel>& table);

}  // namespace velta::AgentCLI
