#include "providers/model_catalog.h"

#include <algorithm>
#include <limits>

#include "providers/model_catalog_data.h"

namespace velta {

namespace {

std::vector<AIModel> copies(const std::vector<const AIModel*>& models) {
  std::vector<AIModel> result;
  result.reserve(models.size());
  for (const AIModel* model : models) result.push_back(*model);
  return result;
}

}  // namespace

ModelCatalog::ModelCatalog() : builtIn_(ModelCatalogData::all()) {}

std::vector<AIModel> ModelCatalog::all() const {
  std::vector<AIModel> result;
  result.reserve(builtIn_.size() + customModels_.size());
  result.insert(result.end(), builtIn_.begin(), builtIn_.end());
  result.insert(result.end(), customModels_.begin(), customModels_.end());
  return result;
}

// The provider's models in display order, as pointers into the stored lists.
std::vector<const AIModel*> ModelCatalog::providerModels(ProviderID provider) const {
  std::vector<const AIModel*> result;
  for (const auto* list : {&builtIn_, &customModels_}) {
    for (const AIModel& model : *list) {
      if (model.provider == provider) result.push_back(&model);
    }
  }
  auto rank = [this](const AIModel* model) {
    if (favoriteIDs_.contains(model->id)) return 0;
    if (model->isRecommended) return 1;
    if (model->isLegacy) return 3;
    return 2;
  };
  std::stable_sort(result.begin(), result.end(),
                   [&](const AIModel* a, const AIModel* b) { return rank(a) < rank(b); });
  return result;
}

std::vector<AIModel> ModelCatalog::models(ProviderID provider) const {
  return copies(providerModels(provider));
}

const AIModel* ModelCatalog::find(std::string_view id, ProviderID provider) const {
  for (const auto* list : {&builtIn_, &customModels_}) {
    for (const AIModel& model : *list) {
      if (model.provider == provider && model.id == id) return &model;
    }
  }
  return nullptr;
}

std::optional<AIModel> ModelCatalog::model(std::string_view id, ProviderID provider) const {
  const AIModel* found = find(id, provider);
  return found ? std::optional<AIModel>(*found) : std::nullopt;
}

std::optional<AIModel> ModelCatalog::cheapestModel(ProviderID provider) const {
  std::vector<const AIModel*> current;
  for (const AIModel* model : providerModels(provider)) {
    if (!model->isLegacy) current.push_back(model);
  }
  std::vector<const AIModel*> plain;
  for (const AIModel* model : current) {
    if (!model->capabilities.reasoning) plain.push_back(model);
  }
  const std::vector<const AIModel*>& candidates = plain.empty() ? current : plain;

  auto price = [](const AIModel* model) {
    return model->pricing ? model->pricing->outputPerMTok : std::numeric_limits<double>::infinity();
  };
  const AIModel* best = nullptr;
  for (const AIModel* model : candidates) {
    // Only a strictly lower price replaces: the first of equals in display order wins.
    if (best == nullptr || price(model) < price(best)) best = model;
  }
  return best ? std::optional<AIModel>(*best) : std::nullopt;
}

std::vector<AIModel> ModelCatalog::agentCapableModels() const {
  std::vector<AIModel> result;
  for (const auto* list : {&builtIn_, &customModels_}) {
    for (const AIModel& model : *list) {
      if (model.agentCapable()) result.push_back(model);
    }
  }
  return result;
}

std::optional<AIModel> ModelCatalog::defaultAgentModel() const {
  if (const AIModel* preferred = find("claude-sonnet-5", ProviderID::anthropic)) return *preferred;
  for (const auto* list : {&builtIn_, &customModels_}) {
    for (const AIModel& model : *list) {
      if (model.agentCapable()) return model;
    }
  }
  return std::nullopt;
}

std::vector<AIModel> ModelCatalog::recommendedAgentModels() const {
  std::vector<AIModel> result;
  for (std::string_view key : AgentModelSupport::recommendedKeys) {
    size_t bar = key.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) continue;
    auto provider = providerFromRawValue(key.substr(0, bar));
    if (!provider) continue;
    if (const AIModel* model = find(key.substr(bar + 1), *provider)) result.push_back(*model);
  }
  return result;
}

std::vector<std::string> ModelCatalog::unknownLiveIDs(ProviderID provider) const {
  auto entry = liveModelIDs_.find(provider);
  if (entry == liveModelIDs_.end()) return {};
  std::set<std::string> unknown = entry->second;
  for (const AIModel* model : providerModels(provider)) unknown.erase(model->id);
  // std::set orders std::string bytewise, which for UTF-8 is code-point order.
  return {unknown.begin(), unknown.end()};
}

}  // namespace velta
