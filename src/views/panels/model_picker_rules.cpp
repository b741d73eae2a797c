#include "views/panels/model_picker_rules.h"

#include <algorithm>

#include "state/text_match.h"
#include "ui/controls/styled_controls.h"

namespace velta {

bool sameModel(const AIModel& a, const AIModel& b) { return a.id == b.id && a.provider == b.provider; }

std::vector<ProviderID> pickerProviderOrder(const std::function<bool(ProviderID)>& hasKey) {
  struct Entry {
    ProviderID provider;
    bool keyed;
    std::string_view name;
  };
  std::vector<Entry> entries;
  for (ProviderID provider : builtInProviders())
    entries.push_back({provider, hasKey && hasKey(provider), providerDisplayName(provider)});
  // UTF-8 bytes compare in code-point order, which is the order wanted: no locale rules.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.keyed != b.keyed) return a.keyed;
    return a.name < b.name;
  });
  std::vector<ProviderID> order;
  order.reserve(entries.size());
  for (const Entry& entry : entries) order.push_back(entry.provider);
  return order;
}

std::vector<ModelPickerGroup> modelPickerGroups(const ModelCatalog& catalog,
                                                const std::function<bool(ProviderID)>& hasKey,
                                                std::string_view query, std::string_view localeName) {
  std::optional<LocalizedTextMatcher> matcher;
  if (!query.empty()) matcher.emplace(query, localeName);
  std::vector<ModelPickerGroup> groups;
  for (ProviderID provider : pickerProviderOrder(hasKey)) {
    std::vector<AIModel> models = catalog.models(provider);
    if (matcher) {
      std::erase_if(models, [&](const AIModel& model) {
        return !matcher->foundIn(model.displayName) && !matcher->foundIn(model.id);
      });
    }
    std::stable_partition(models.begin(), models.end(), [](const AIModel& model) { return model.agentCapable(); });
    if (!models.empty()) groups.push_back({provider, std::move(models)});
  }
  return groups;
}

bool showsRecommendedSection(std::string_view query, const std::vector<AIModel>& recommended) {
  return query.empty() && !recommended.empty();
}

ModelRowMarks modelRowMarks(const AIModel& model, const std::optional<AIModel>& selected,
                            const std::optional<AIModel>& defaultModel) {
  return {selected && sameModel(*selected, model), defaultModel && sameModel(*defaultModel, model),
          model.agentCapable(), model.capabilities.reasoning};
}

ModelChipLook modelChipLook(const std::optional<AIModel>& model) {
  if (!model) return {"questionmark.circle", std::string(ModelPickerTexts::chooseModel), false};
  return {std::string(providerSymbolName(model->provider)), model->displayName, !model->agentCapable()};
}

QPoint chipPopupOrigin(const QRect& anchor, const QSize& size, const QRect& available) {
  constexpr int gap = 4;
  int x = anchor.center().x() - size.width() / 2;
  int y = anchor.bottom() + 1 + gap;
  const bool roomBelow = y + size.height() <= available.bottom() + 1;
  const int above = anchor.top() - gap - size.height();
  if (!roomBelow && above >= available.top()) y = above;
  x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
  return {x, y};
}

}  // namespace velta
