// The model picker's and the model chip's rules, apart from their widgets: which providers are
// listed and in what order, which models a search keeps, what marks a row carries, what the chip
// shows, and where the chip's popup goes. Plain functions over copies; no state, main thread or
// not.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ai_model.h"
#include "providers/model_catalog.h"

namespace velta {

namespace ModelPickerTexts {
inline constexpr std::string_view searchPlaceholder = "Search models";
inline constexpr std::string_view recommendedHeader = "Recommended for agent tasks";
inline constexpr std::string_view defaultStarHelp = "Default agent model";
inline constexpr std::string_view limitedToolUse = "limited tool use";
inline constexpr std::string_view chooseModel = "Choose Model";
inline constexpr std::string_view chipWarningHelp = "Limited tool use — not recommended for agent tasks";
}  // namespace ModelPickerTexts

// Two models are the same model when id and provider are equal; nothing else is compared.
bool sameModel(const AIModel& a, const AIModel& b);

// One provider's header and rows, in the order the picker lists them.
struct ModelPickerGroup {
  ProviderID provider;
  std::vector<AIModel> models;
  friend bool operator==(const ModelPickerGroup&, const ModelPickerGroup&) = default;
};

// The built-in providers, those with a key in the vault first, each part ordered by display name
// compared code point by code point (so "xAI" goes after every capitalised name).
std::vector<ProviderID> pickerProviderOrder(const std::function<bool(ProviderID)>& hasKey);

// The groups for `query` as typed: each provider's catalog models whose display name or, failing
// that, id contains the query (case folded in the user's locale; an empty query keeps all),
// agent-capable models first with each class in catalog order; empty groups left out. Custom
// models have no group. `localeName` as ICU names locales; empty is the user's default.
std::vector<ModelPickerGroup> modelPickerGroups(const ModelCatalog& catalog,
                                                const std::function<bool(ProviderID)>& hasKey,
                                                std::string_view query, std::string_view localeName = {});

// The recommended section heads the list only while nothing at all is typed.
bool showsRecommendedSection(std::string_view query, const std::vector<AIModel>& recommended);

struct ModelRowMarks {
  bool selected = false;
  bool isDefault = false;
  bool agentCapable = false;
  bool reasoning = false;
  friend bool operator==(const ModelRowMarks&, const ModelRowMarks&) = default;
};

ModelRowMarks modelRowMarks(const AIModel& model, const std::optional<AIModel>& selected,
                            const std::optional<AIModel>& defaultModel);

// What the chip shows for its model, or for none.
struct ModelChipLook {
  std::string symbolName;
  std::string title;
  bool warning = false;
  friend bool operator==(const ModelChipLook&, const ModelChipLook&) = default;
};

ModelChipLook modelChipLook(const std::optional<AIModel>& model);

// Where a popup of `size` opens under `anchor` (global coordinates): centred below it, kept
// inside `available`; above the anchor when there is no room below but room above.
QPoint chipPopupOrigin(const QRect& anchor, const QSize& size, const QRect& available);


}  // namespace velta
