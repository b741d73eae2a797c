// The settings tabs' rules as plain functions: which key draft is stored, which variable supplies
// a key, the status and result texts, the stepper arithmetic, and the persona picker tags.
// Number texts never depend on the user's locale. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ai_model.h"
#include "model/provider_id.h"
#include "model/safety_mode.h"
#include "platform/environment.h"
#include "state/key_vault_rules.h"

namespace velta::settings {

// Blank: nothing left after trimming spaces and tabs (line breaks are content).
bool isBlank(std::string_view text);

// Keys ------------------------------------------------------------------------------------------

// A draft is handed to the vault unless it is blank after trimming spaces and tabs; line breaks
// count as content here, and the vault's own trim then ignores them.
bool draftIsStored(std::string_view draft);
// Test needs a stored key or a draft with any characters at all.
bool testEnabled(bool hasKey, std::string_view draft);
// The first of the provider's key variables set non-empty (a value of spaces counts); never the
// value itself.
std::optional<std::string_view> activeEnvironmentKey(ProviderID provider, const EnvironmentLookup& environment);

enum class DetailTone { success, danger, tertiary };
struct StatusDetail {
  std::string text;
  DetailTone tone = DetailTone::tertiary;
  friend bool operator==(const StatusDetail&, const StatusDetail&) = default;
};
// The line under a provider's name; `redacted` is the store's redacted key, empty for none.
StatusDetail statusDetail(const KeyStatus& status, std::string_view redacted);

// Numbers ---------------------------------------------------------------------------------------

// Fixed-point with `decimals` digits after a full stop, whatever the locale.
std::string fixed(double value, int decimals);
std::string priceText(const std::optional<ModelPricing>& pricing);

// Models ----------------------------------------------------------------------------------------

bool refreshEnabled(bool refreshing, ProviderID provider, bool hasKey);
// `returned` counts duplicates.
std::string refreshResultText(size_t returned, size_t unknown);
// Empty for no ids.
std::string unknownIDsLine(const std::vector<std::string>& sortedIDs);
std::string defaultBannerText(const std::optional<AIModel>& model);

// Agent -----------------------------------------------------------------------------------------

struct StepperRange {
  int64_t lowest;
  int64_t highest;
  int64_t step;
};
// A press moves by one step and lands within the range; a stored value off the range or off the
// step stays as stored until pressed. Each end is pressable only while the value is short of it.
bool canStepUp(int64_t value, const StepperRange& range);
bool canStepDown(int64_t value, const StepperRange& range);
int64_t steppedUp(int64_t value, const StepperRange& range);
int64_t steppedDown(int64_t value, const StepperRange& range);

inline constexpr StepperRange kMaxStepsRange{5, 200, 5};
inline constexpr StepperRange kTokenBudgetRange{50'000, 5'000'000, 50'000};
inline constexpr StepperRange kTimeBudgetRange{5, 240, 5};
inline constexpr StepperRange kCommandTimeoutRange{10, 3600, 10};

std::string tokenBudgetText(int64_t tokens);  // thousands, truncated, then "K"
// Truncated, not rounded: 0.57 reads 56.
std::string thresholdText(double threshold);
// The slider's whole-percent position of a stored threshold, within 50-95 (not snapped).
int thresholdSliderPosition(double threshold);
// A slider position snapped to the 5 % step within 50-95, as a fraction.
double thresholdFromSlider(int position);

// The last non-empty "/" piece of a model id, else the whole id.
std::string shortModelName(std::string_view modelID);
std::string_view safetyModeTitle(SafetyMode mode);

// Persona picker tags ---------------------------------------------------------------------------

// "<provider raw value>|<model id>", or "" without both.
std::string modelTag(const std::optional<ProviderID>& provider, const std::optional<std::string>& modelID);
// Split at the first "|" only, empty parts dropped: a known provider and the rest, else none.
std::optional<std::pair<ProviderID, std::string>> parseModelTag(std::string_view tag);
std::string safetyTag(const std::optional<SafetyMode>& mode);
std::optional<SafetyMode> parseSafetyTag(std::string_view tag);

}  // namespace velta::settings
