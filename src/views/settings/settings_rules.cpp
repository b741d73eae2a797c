#include "views/settings/settings_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace velta::settings {

bool isBlank(std::string_view text) { return trimWhitespace(text).empty(); }

bool draftIsStored(std::string_view draft) { return !isBlank(draft); }

bool testEnabled(bool hasKey, std::string_view draft) { return hasKey || !draft.empty(); }

std::optional<std::string_view> activeEnvironmentKey(ProviderID provider, const EnvironmentLookup& environment) {
  for (std::string_view name : apiKeyEnvironmentVariables(provider)) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return name;
  }
  return std::nullopt;
}

StatusDetail statusDetail(const KeyStatus& status, std::string_view redacted) {
  switch (status.kind) {
    case KeyStatus::Kind::verified:
      return {"Verified \u00b7 " + fixed(status.latency * 1000, 0) + " ms", DetailTone::success};
    case KeyStatus::Kind::failed:
      return {status.message, DetailTone::danger};
    case KeyStatus::Kind::saved:
      return {std::string(redacted), DetailTone::tertiary};
    case KeyStatus::Kind::unset:
    case KeyStatus::Kind::testing:
      break;
  }
  return {"No key", DetailTone::tertiary};
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string priceText(const std::optional<ModelPricing>& pricing) {
  if (!pricing) return "\u2014";
  // Appended piece by piece: g++ 12 at -O3 misreads `"$" + temporary` as an overlapping copy.
  std::string text = "$";
  text += fixed(pricing->inputPerMTok, 2);
  text += " / $";
  text += fixed(pricing->outputPerMTok, 2);
  return text;
}

bool refreshEnabled(bool refreshing, ProviderID provider, bool hasKey) {
  return !refreshing && provider != ProviderID::perplexity && hasKey;
}

std::string refreshResultText(size_t returned, size_t unknown) {
  return std::to_string(returned) + " live models \u00b7 " + std::to_string(unknown) + " not in catalog";
}

std::string unknownIDsLine(const std::vector<std::string>& sortedIDs) {
  if (sortedIDs.empty()) return {};
  std::string line = "Live on the API but not in the catalog: ";
  for (size_t i = 0; i < sortedIDs.size(); ++i) {
    if (i > 0) line += ", ";
    line += sortedIDs[i];
  }
  return line;
}

std::string defaultBannerText(const std::optional<AIModel>& model) {
  if (!model) return "No default agent model \u2014 star an agent-capable model below.";
  return "Default agent model: " + model->displayName + " (" + std::string(providerDisplayName(model->provider)) +
         ") \u2014 new tasks start with it. Star another agent-capable model to change.";
}

bool canStepUp(int64_t value, const StepperRange& range) { return value < range.highest; }
bool canStepDown(int64_t value, const StepperRange& range) { return value > range.lowest; }

int64_t steppedUp(int64_t value, const StepperRange& range) {
  if (value >= range.highest) return value;
  return std::clamp(value + range.step, range.lowest, range.highest);
}

int64_t steppedDown(int64_t value, const StepperRange& range) {
  if (value <= range.lowest) return value;
  return std::clamp(value - range.step, range.lowest, range.highest);
}

std::string tokenBudgetText(int64_t tokens) { return std::to_string(tokens / 1000) + "K"; }

std::string thresholdText(double threshold) {
  const double percent = threshold * 100;
  const int64_t whole = std::isfinite(percent) ? int64_t(std::clamp(percent, -1e15, 1e15)) : 0;
  return std::to_string(whole) + "% of context window";
}

int thresholdSliderPosition(double threshold) {
  if (!std::isfinite(threshold)) return 50;
  return int(std::lround(std::clamp(threshold * 100, 50.0, 95.0)));
}

double thresholdFromSlider(int position) {
  const int snapped = std::clamp(int(std::lround(position / 5.0)) * 5, 50, 95);
  return snapped / 100.0;
}

std::string shortModelName(std::string_view modelID) {
  std::string_view last;
  for (std::string_view rest = modelID; !rest.empty();) {
    const size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(last.empty() ? modelID : last);
}

std::string_view safetyModeTitle(SafetyMode mode) {
  switch (mode) {
    case SafetyMode::manual: return "Manual";
    case SafetyMode::guarded: return "Guarded";
    case SafetyMode::autonomous: return "Autonomous";
  }
  return "";
}

std::string modelTag(const std::optional<ProviderID>& provider, const std::optional<std::string>& modelID) {
  if (!provider || !modelID) return {};
  return std::string(providerRawValue(*provider)) + "|" + *modelID;
}

std::optional<std::pair<ProviderID, std::string>> parseModelTag(std::string_view tag) {
  const size_t bar = tag.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view raw = tag.substr(0, bar);
  const std::string_view id = tag.substr(bar + 1);
  if (raw.empty() || id.empty()) return std::nullopt;
  std::optional<ProviderID> provider = providerFromRawValue(raw);
  if (!provider) return std::nullopt;
  return std::pair{*provider, std::string(id)};
}

std::string safetyTag(const std::optional<SafetyMode>& mode) {
  return mode ? std::string(enumName(*mode)) : std::string();
}

std::optional<SafetyMode> parseSafetyTag(std::string_view tag) { return enumFromName<SafetyMode>(tag); }

}  // namespace velta::settings
