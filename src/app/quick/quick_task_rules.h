// The quick-task panel's pure rules: which key press toggles it, where it goes on a screen,
// which modifier sets the global grab must cover, the run view's bottom-following fingerprint
// and what a Return in the prompt field does.
#pragma once

#include <Qt>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ai_model.h"
#include "model/provider_id.h"
#include "model/run_records.h"
#include "state/live_run_entries.h"

namespace velta {

namespace quickTaskWording {
inline constexpr std::string_view placeholder = "What should I do on your computer?";
inline constexpr std::string_view guardedBadge = "Guarded";
inline constexpr std::string_view guardedTooltip =
    "Quick tasks run in Guarded mode: safe actions auto-run, anything mutating asks";
inline constexpr std::string_view noModel =
    "No agent-capable model available — configure one in Settings › Models.";
inline constexpr std::string_view running = "Running…";
inline constexpr std::string_view openInApp = "Open in Velta Agent";
inline constexpr std::string_view stopTooltip = "Stop the run";
}  // namespace quickTaskWording

inline constexpr int quickPanelWidth = 640;
inline constexpr int quickRunAreaMaxHeight = 380;
inline constexpr double quickRunFontSize = 12.5;

// Space with Alt among the modifiers; other modifiers held with it still match.
bool isQuickTaskKey(int key, Qt::KeyboardModifiers modifiers);

// The panel's top-left corner on a screen's available geometry: centred across, its top 30 %
// of the area's height below the area's top.
QPoint quickPanelOrigin(const QRect& available, int panelWidth);

// The X modifier masks a grab of Alt+Space lists one by one, since X matches them exactly.
struct HotKeyModifierMasks {
  uint16_t alt = 0;
  uint16_t shift = 0;
  uint16_t control = 0;
  uint16_t super = 0;
  uint16_t capsLock = 0;
  uint16_t numLock = 0;  // 0: no key holds Num Lock
};

// Alt, alone and with any of Shift, Control and Super also held (the key matches with them too),
// each with every combination of Caps Lock and Num Lock. A mask of 0 drops the duplicates.
std::vector<uint16_t> hotKeyGrabMasks(const HotKeyModifierMasks& masks);

// What is said when Alt+Space cannot be taken for the whole desktop: where the key goes then is
// the desktop's business (a window manager that holds it keeps it from the app too), so the words
// name only the ways that always work. `trayMenu`: the tray icon shows.
struct QuickKeyNotice {
  std::string title;
  std::string message;    // the window's text
  std::string errorLine;  // the line on standard error
};
QuickKeyNotice quickKeyNotice(std::string_view refusal, bool trayMenu);
// The user default listing the data folders the notice was given for: once per data folder.
inline constexpr const char* quickKeyNoticeKey = "quickTaskKeyNoticeGiven";

// 13 per entry; the last step's characters (grapheme clusters) and invocations; 1 for an outcome.
int64_t quickRunFingerprint(const std::vector<RunEntry>& entries, bool hasOutcome);

// What Return in the prompt field does.
struct QuickStartDecision {
  enum class Kind { nothing, refuse, start };
  Kind kind = Kind::nothing;
  std::string errorText;  // refuse
  std::string prompt;     // start: the trimmed prompt
};

// `model`: the chosen model, else the default agent model. `hasKey`: whether the provider has
// a key (environment first, then the vault). A model that cannot run agent tasks is refused
// here, before any task is made.
QuickStartDecision decideQuickStart(std::string_view input, bool running, const std::optional<AIModel>& model,
                                    const std::function<bool(ProviderID)>& hasKey);

}  // namespace velta
