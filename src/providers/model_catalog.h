// ModelCatalog: the app's one catalog of models. It holds the built-in table, the user's custom
// models, the model ids each provider reported at the last refresh and the favourite ids, and
// answers every question the app asks about models: a provider's models in display order, a
// lookup by id and provider, the cheapest model for a key test, the agent-capable, default and
// recommended agent models, and the live ids the catalog has no model for.
//
// Thread rule: none of its own. The app uses it from the main thread only (its observable
// wrapper announces each assignment); const queries may run concurrently while nothing assigns.
// Queries never fail and never cache: each computes its answer afresh from the four values and
// returns copies. A question without an answer gives an empty list or nullopt.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/ai_model.h"

namespace velta {

namespace AgentModelSupport {
// Model keys of the agent models the model picker shows first, in this order.
inline constexpr std::array<std::string_view, 13> recommendedKeys{
    "anthropic|claude-sonnet-5",    "anthropic|claude-opus-5", "openai|gpt-5.6-terra",
    "openai|gpt-5.6-sol",           "gemini|gemini-3.6-flash", "xai|grok-4.5",
    "xai|grok-code-fast-1",         "deepseek|deepseek-v4-pro", "kimi|kimi-k3",
    "kimi|kimi-k2.7-code",          "qwen|qwen3.7-max",        "mistral|mistral-medium-latest",
    "cerebras|gpt-oss-120b",
};
}  // namespace AgentModelSupport

class ModelCatalog {
 public:
  using LiveModelIDs = std::map<ProviderID, std::set<std::string>>;

  // The built-in table (ModelCatalogData::all()), no custom models, no live ids, no favourites.
  ModelCatalog();

  // ---- The four stored values, each replaced whole by its setter.
  const std::vector<AIModel>& builtIn() const { return builtIn_; }
  void setBuiltIn(std::vector<AIModel> models) { builtIn_ = std::move(models); }

  const std::vector<AIModel>& customModels() const { return customModels_; }
  void setCustomModels(std::vector<AIModel> models) { customModels_ = std::move(models); }

  // Per provider, the ids its model list returned when last fetched.
  const LiveModelIDs& liveModelIDs() const { return liveModelIDs_; }
  void setLiveModelIDs(LiveModelIDs ids) { liveModelIDs_ = std::move(ids); }

  // Favourites are model ids alone: one lifts every model with that id, whatever its provider.
  const std::set<std::string>& favoriteIDs() const { return favoriteIDs_; }
  void setFavoriteIDs(std::set<std::string> ids) { favoriteIDs_ = std::move(ids); }

  // ---- Queries.

  // The built-in models, then the custom models.
  std::vector<AIModel> all() const;

  // The provider's models of all() in display order: favourites, recommended, ordinary,
  // legacy (the first that applies); a stable sort, so equal ranks keep the order of all().
  std::vector<AIModel> models(ProviderID provider) const;

  // The first model of all() with exactly this id and provider.
  std::optional<AIModel> model(std::string_view id, ProviderID provider) const;

  // For a key test: of the provider's non-legacy models in display order, the non-reasoning
  // ones (all of them when none is), the first with the lowest output price; a model without
  // pricing counts as infinitely expensive. nullopt when the provider has no such model.
  std::optional<AIModel> cheapestModel(ProviderID provider) const;

  // The models of all() that pass AIModel::agentCapable(), in order, duplicates kept.
  std::vector<AIModel> agentCapableModels() const;

  // anthropic "claude-sonnet-5" when present, else the first agent-capable model.
  std::optional<AIModel> defaultAgentModel() const;

  // The models named by AgentModelSupport::recommendedKeys, in key order; keys that name no
  // model are skipped. No agent-capability test is applied.
  std::vector<AIModel> recommendedAgentModels() const;

  // The provider's live ids that none of its models has, sorted by code point; empty without
  // a live entry.
  std::vector<std::string> unknownLiveIDs(ProviderID provider) const;

 private:
  std::vector<const AIModel*> providerModels(ProviderID provider) const;
  const AIModel* find(std::string_view id, ProviderID provider) const;

  std::vector<AIModel> builtIn_;
  std::vector<AIModel> customModels_;
  LiveModelIDs liveModelIDs_;
  std::set<std::string> favoriteIDs_;
};

}  // namespace velta
