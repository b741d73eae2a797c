#include "views/panels/panel_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/file_access.h"
#include "platform/text.h"

namespace velta {

double MeterBar::fraction() const {
  if (!std::isfinite(value) || !std::isfinite(total) || total <= 0) return 0;
  return std::clamp(value / total, 0.0, 1.0);
}

MeterBar meterBar(double value, double total) {
  // A budget that is no number, or at most 1, draws against a total of 1.
  const double adjusted = std::isfinite(total) && total > 1 ? total : 1;
  MeterBar bar;
  bar.total = adjusted;
  bar.value = total < value ? total : value;  // capped at the meter's own total, not the adjusted one
  bar.warning = value / adjusted > 0.85;
  return bar;
}

std::string tokenForm(int64_t tokens) {
  if (tokens < 1000) return std::to_string(tokens);
  char text[64];
  std::snprintf(text, sizeof text, "%.0fK", double(tokens) / 1000.0);
  return text;
}

std::string tokensMeterText(int64_t used, int64_t budget) { return tokenForm(used) + "/" + tokenForm(budget); }

std::string stepsMeterText(int64_t used, int64_t budget) {
  return std::to_string(used) + "/" + std::to_string(budget);
}

std::optional<int64_t> wholeMinutes(double seconds) {
  const double minutes = std::trunc(seconds / 60);
  // 2^63 is exact as a double; anything at or past it (or NaN, which fails both) has no int64 form.
  if (!(minutes >= -9223372036854775808.0 && minutes < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(minutes);
}

std::string timeMeterText(double elapsedSeconds, double budgetSeconds) {
  auto side = [](double seconds) {
    const auto minutes = wholeMinutes(seconds);
    return minutes ? std::to_string(*minutes) + "m" : std::string(PanelTexts::noMinutes);
  };
  return side(elapsedSeconds) + "/" + side(budgetSeconds);
}

double elapsedSeconds(const std::optional<Date>& runStartedAt, Date until, double budgetSeconds) {
  if (!runStartedAt) return 0;
  const double difference = std::max(0.0, std::chrono::duration<double>(until - *runStartedAt).count());
  return budgetSeconds < difference ? budgetSeconds : difference;
}

Date meteredUntil(Date shown, const std::optional<Date>& runEndedAt, bool running) {
  return !running && runEndedAt ? *runEndedAt : shown;
}

Date timeAfterTick(Date shown, Date tick, bool running) { return running ? tick : shown; }

std::optional<std::string> planCountText(const std::optional<TaskPlan>& plan) {
  if (!plan || plan->items.empty()) return std::nullopt;
  return std::to_string(plan->doneCount()) + "/" + std::to_string(plan->items.size());
}

ColorToken planStatusColor(PlanItemStatus status) {
  switch (status) {
    case PlanItemStatus::pending: return ColorToken::textTertiary;
    case PlanItemStatus::active: return ColorToken::accent;
    case PlanItemStatus::done: return ColorToken::success;
    case PlanItemStatus::failed: return ColorToken::danger;
  }
  return ColorToken::textTertiary;
}

std::string_view planStatusSymbol(PlanItemStatus status) {
  switch (status) {
    case PlanItemStatus::pending: return "circle";
    case PlanItemStatus::active: return "circle.dotted.circle";
    case PlanItemStatus::done: return "checkmark.circle.fill";
    case PlanItemStatus::failed: return "xmark.circle.fill";
  }
  return "circle";
}

std::string_view drawerTabTitle(DrawerTab tab) {
  switch (tab) {
    case DrawerTab::live: return "Live";
    case DrawerTab::audit: return "Audit Log";
    case DrawerTab::files: return "Files";
  }
  return "Live";
}

std::optional<DrawerTab> drawerTabFromTitle(std::string_view title) {
  for (DrawerTab tab : kDrawerTabs)
    if (drawerTabTitle(tab) == title) return tab;
  return std::nullopt;
}

DrawerReload reloadFor(DrawerTab tab) {
  switch (tab) {
    case DrawerTab::live: return DrawerReload::none;
    case DrawerTab::audit: return DrawerReload::audit;
    case DrawerTab::files: return DrawerReload::workspace;
  }
  return DrawerReload::none;
}

ColorToken terminalLineColor(TerminalLine::Kind kind) {
  switch (kind) {
    case TerminalLine::Kind::command: return ColorToken::accent;
    case TerminalLine::Kind::stdout_: return ColorToken::textPrimary;
    case TerminalLine::Kind::stderr_: return ColorToken::danger;
    case TerminalLine::Kind::note: return ColorToken::textSecondary;
    case TerminalLine::Kind::meta: return ColorToken::textTertiary;
  }
  return ColorToken::textPrimary;
}

std::string exitCodeText(int32_t code) { return "exit " + std::to_string(code); }

ColorToken exitCodeColor(int32_t code) { return code == 0 ? ColorToken::success : ColorToken::danger; }

std::filesystem::path workspaceEntryPath(const std::filesystem::path& workspaceRoot, std::string_view relativePath) {
  return std::filesystem::path(workspaceRoot.native() + "/" + std::string(relativePath));
}

std::string previewContents(const std::optional<std::filesystem::path>& workspaceRoot, std::string_view relativePath) {
  if (!workspaceRoot) return std::string(PreviewTexts::workspaceUnavailable);
  const std::filesystem::path file = workspaceEntryPath(*workspaceRoot, relativePath);
  std::string bytes;
  // One byte past the shown part tells whether the file goes on.
  if (readRegularFileHead(file, bytes, kPreviewBytes + 1) != FileRead::ok) return std::string(PreviewTexts::unreadable);
  if (bytes.size() <= kPreviewBytes) return repairUtf8(bytes);
  bytes.resize(kPreviewBytes);
  return repairUtf8(bytes) + "\n" + std::string(PreviewTexts::truncated);
}

}  // namespace velta
