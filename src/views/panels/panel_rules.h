// What the plan panel, the terminal drawer and the file preview show, as plain functions: the
// meters' bars and texts, the clock rule, the feed's colours, the audit rows' exit texts, the
// drawer's tabs and what each reloads, and the preview's contents. No widgets; the preview read
// blocks and belongs on a worker thread, everything else is pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/run_records.h"
#include "platform/clock.h"
#include "state/live_run_entries.h"
#include "ui/design/velta_color.h"

namespace velta {

// ---- Plan panel.

namespace PanelTexts {
inline constexpr std::string_view planTitle = "Plan";
inline constexpr std::string_view noPlan = "No plan yet";
inline constexpr std::string_view noPlanDetail =
    "The agent drafts a checklist here when a run starts, and checks items off as it works.";
inline constexpr std::string_view rowHelp = "Double-click to edit";
inline constexpr std::string_view stepPlaceholder = "Step";
inline constexpr std::string_view noMinutes = "—";
}  // namespace PanelTexts

// A meter's bar: `value` of `total`, with the warning tint past 85 % of the (adjusted) total.
struct MeterBar {
  double value = 0;
  double total = 1;
  bool warning = false;
  // The bar's filled share, 0 … 1 (a value or total that is no number draws an empty bar).
  double fraction() const;
  friend bool operator==(const MeterBar&, const MeterBar&) = default;
};
MeterBar meterBar(double value, double total);

// "12345" → "12K", below 1000 the number itself.
std::string tokenForm(int64_t tokens);
std::string tokensMeterText(int64_t used, int64_t budget);
std::string stepsMeterText(int64_t used, int64_t budget);
// Whole minutes by dropping the fraction; nullopt for a value with no whole-number form (not
// finite, or beyond the range of a 64-bit integer).
std::optional<int64_t> wholeMinutes(double seconds);
// "4m/30m"; a side with no whole minutes reads PanelTexts::noMinutes ("4m/—").
std::string timeMeterText(double elapsedSeconds, double budgetSeconds);
// Seconds from the run's start to `until`, capped at the budget; 0 before the first run, and
// never below 0 (a panel whose time stands before the run's start).
double elapsedSeconds(const std::optional<Date>& runStartedAt, Date until, double budgetSeconds);
// Where the time meter measures up to: a finished run's own end, so the meter shows that run's
// duration whenever the panel was made or last ticked; else the panel's time.
Date meteredUntil(Date shown, const std::optional<Date>& runEndedAt, bool running);
// The panel's time after a clock tick: the tick's time while a run is going, else unchanged.
Date timeAfterTick(Date shown, Date tick, bool running);
// "3/7", or nullopt when there is no plan or it has no items.
std::optional<std::string> planCountText(const std::optional<TaskPlan>& plan);

ColorToken planStatusColor(PlanItemStatus status);
std::string_view planStatusSymbol(PlanItemStatus status);

// ---- Terminal drawer.

enum class DrawerTab { live, audit, files };
inline constexpr DrawerTab kDrawerTabs[] = {DrawerTab::live, DrawerTab::audit, DrawerTab::files};
// "Live", "Audit Log", "Files".
std::string_view drawerTabTitle(DrawerTab tab);
std::optional<DrawerTab> drawerTabFromTitle(std::string_view title);

// What selecting a tab, or the tab's list coming on screen, asks the run controller to reload.
enum class DrawerReload { none, audit, workspace };
DrawerReload reloadFor(DrawerTab tab);

namespace DrawerTexts {
inline constexpr std::string_view liveEmpty = "Command output streams here while the agent works.";
inline constexpr std::string_view auditEmpty =
    "Every executed action is recorded here — nothing the agent does is invisible.";
inline constexpr std::string_view filesEmpty = "Files the agent creates or modifies in the workspace appear here.";
inline constexpr std::string_view reveal = "Reveal in File Manager";
inline constexpr std::string_view created = "created";
inline constexpr std::string_view modified = "modified";
}  // namespace DrawerTexts

ColorToken terminalLineColor(TerminalLine::Kind kind);
// "exit 127".
std::string exitCodeText(int32_t code);
ColorToken exitCodeColor(int32_t code);

// ---- File preview.

namespace PreviewTexts {
inline constexpr std::string_view workspaceUnavailable = "(workspace unavailable)";
inline constexpr std::string_view unreadable = "(could not read file)";
inline constexpr std::string_view truncated = "… [truncated — open in the file manager for the full file]";
inline constexpr std::string_view done = "Done";
}  // namespace PreviewTexts

inline constexpr size_t kPreviewBytes = 200'000;

// A workspace entry's file: `relativePath` joined to `workspaceRoot` as text, so an entry's path
// always names something below the folder (an absolute-looking one does not replace the root).
std::filesystem::path workspaceEntryPath(const std::filesystem::path& workspaceRoot, std::string_view relativePath);

// The preview's text for the file at `relativePath` below `workspaceRoot`: the file's first
// kPreviewBytes bytes as UTF-8 (invalid bytes become U+FFFD), with a line break and the
// truncation line when it holds more. Only a regular file is read (links followed), opened
// non-blocking, and never more than one byte past the shown part. Blocks: call it off the UI
// thread.
std::string previewContents(const std::optional<std::filesystem::path>& workspaceRoot, std::string_view relativePath);

}  // namespace velta
