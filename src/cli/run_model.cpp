#include "cli/run_model.h"

#include "cli/api_keys.h"
#include "providers/mock_provider_client.h"
#include "providers/model_catalog_data.h"
#include "providers/provider_clients.h"

namespace velta::AgentCLI {

namespace {

std::optional<AIModel> firstWhere(const std::vector<AIModel>& models, auto predicate) {
  for (const AIModel& model : models) {
    if (predicate(model)) return model;
  }
  return std::nullopt;
}

std::string joinedKeyVariables(ProviderID provider) {
  std::string joined;
  for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
    if (!joined.empty()) joined += " or ";
    joined += name;
  }
  return joined;
}

}  // namespace

std::optional<AIModel> resolveModel(const std::optional<std::string>& spec) {
  return resolveModel(spec, ModelCatalogData::all());
}

std::optional<AIModel> resolveModel(const std::optional<std::string>& spec, const std::vector<AIModel>& table) {
  if (!spec || spec->empty()) {
    if (auto model = firstWhere(table, [](const AIModel& m) {
          return m.provider == ProviderID::anthropic && m.id == "claude-sonnet-5";
        })) {
      return model;
    }
    return firstWhere(table, [](const AIModel& m) { return m.agentCapable(); });
  }
  const std::string& text = *spec;
  if (size_t slash = text.find('/'); slash != std::string::npos) {
    if (auto provider = providerFromRawValue(std::string_view(text).substr(0, slash))) {
      const std::string id = text.substr(slash + 1);
      if (auto model = firstWhere(table, [&](const AIModel& m) { return m.provider == *provider && m.id == id; })) {
        return model;
      }
    }
  }
  std::vector<AIModel> candidates;
  for (const AIModel& model : table) {
    if (model.id == text) candidates.push_back(model);
  }
  if (candidates.empty()) return std::nullopt;
  if (auto model = firstWhere(candidates, [](const AIModel& m) { return m.agentCapable(); })) return model;
  if (auto model = firstWhere(candidates, [](const AIModel& m) { return m.isRecommended; })) return model;
  return candidates.front();
}

std::variant<RunModel, RunRefusal> chooseRunModel(const RunOptions& options, const KeyLookup& keys) {
  return chooseRunModel(options, keys, ModelCatalogData::all());
}

std::variant<RunModel, RunRefusal> chooseRunModel(const RunOptions& options, const KeyLookup& keys,
                                                  const std::vector<AIModel>& table) {
  if (options.mock) {
    return RunModel{MockProviderClient::model(), std::make_shared<MockProviderClient>(), std::string(kMockAPIKey)};
  }
  auto model = resolveModel(options.modelSpec, table);
  if (!model) {
    return RunRefusal{"No model matches “" + options.modelSpec.value_or("<default>") +
                      "”. Use --model <id> or <provider>/<id> from the shared catalog."};
  }
  if (!model->agentCapable()) {
    return RunRefusal{model->displayName +
                      " is not in the agent-capable subset — it cannot run agent tasks reliably. Choose another "
                      "model with --model (`velta-agent --verify` checks every agent-capable model that has a key)."};
  }
  std::optional<std::string> key;
  try {
    key = keys(model->provider);
  } catch (const KeyVaultUnopenable& error) {
    return RunRefusal{std::string(error.what()) + " Set " + joinedKeyVariables(model->provider) + " to use " +
                      std::string(providerDisplayName(model->provider)) +
                      ", or remove the vault and store the key again with --load-vault."};
  }
  if (!key) {
    return RunRefusal{"No API key for " + std::string(providerDisplayName(model->provider)) + ". Set " +
                      joinedKeyVariables(model->provider) + ", or store one in the vault."};
  }
  return RunModel{*model, makeProviderClient(model->provider, model->customBaseURL), std::move(*key)};
}

}  // namespace velta::AgentCLI
