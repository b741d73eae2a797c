// The plain rules behind the app shell's views: the texts of a task row, the status table, the
// relative time of an update, the tray menu's entries, the command palette's items, what each
// way of making a task passes to the new-task routine, and the sidebar footer's values. No
// widgets and no state; safe from any thread (a palette item's `perform` runs where it is called).
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/agent_task.h"
#include "model/ai_model.h"
#include "model/persona.h"
#include "model/task_template.h"
#include "providers/model_catalog.h"
#include "ui/design/velta_color.h"

namespace velta {

// The UTF-8 text as a QString, for the views.
QString toQString(std::string_view text);

// ---- Task rows.

// The last non-empty piece of `modelID` split at "/"; the whole identifier when it has none.
std::string shortModelName(std::string_view modelID);

// "Idle", "Planning", "Running", "Awaiting approval", "Awaiting input", "Done", "Failed".
std::string_view statusLabel(AgentTaskStatus status);
ColorToken statusColorToken(AgentTaskStatus status);
// Planning, running or waiting for an answer: the row pulses and the tray lists it.
bool isActiveStatus(AgentTaskStatus status);

// How long ago (or ahead) `date` is from `now`, in the largest whole unit: "now" under a second,
// then "5 minutes ago" / "in 5 minutes"; a single day, week, month or year is named ("yesterday",
// "tomorrow", "last week", "next month"...). Weeks are 7 days, months 30, years 365.
std::string relativeTimeText(Date date, Date now);

// ---- Tray menu.

struct TrayMenuEntry {
  enum class Kind { inert, task, separator, newTask, quickTask, openApp, quit };
  Kind kind = Kind::inert;
  std::string text;  // ready for a menu action: every "&" of a title doubled
  std::optional<Uuid> taskID;
  friend bool operator==(const TrayMenuEntry&, const TrayMenuEntry&) = default;
};

// The running tasks in store order with their count (or "No running tasks"), then New Task,
// Quick Task, Open Velta Agent and Quit, with separators between the sections.
std::vector<TrayMenuEntry> trayMenuEntries(const std::vector<AgentTask>& tasks);

// A menu action's text that shows `text` literally: "&" would otherwise mark a mnemonic.
std::string menuActionText(std::string_view text);

// ---- Command palette.

struct PaletteItem {
  enum class Kind { action, template_, task };
  std::string id;
  Kind kind = Kind::action;
  std::string title;
  std::optional<std::string> subtitle;
  std::string symbolName;
  std::function<void()> perform;
};

// What the palette's items do; each is called only when its item is performed.
struct PaletteActions {
  std::function<void()> newTask;
  std::function<void()> openSettings;
  std::function<void()> browseTemplates;
  std::function<void()> openAuditLog;
  std::function<void()> toggleDrawer;
  std::function<void()> togglePlan;
  std::function<void(const TaskTemplate&)> useTemplate;  // a template without placeholders
  std::function<void(const Uuid&)> selectTask;
};

inline constexpr size_t kPaletteTaskLimit = 60;

// "Files & Folders", "Development", "Automation (AppleScript)", "Data", "System Info", "Writing".
std::string_view templateCategoryName(TemplateCategory category);

// Six actions, then one item per template (built-in first), then the first 60 tasks in store
// order. A template with placeholders opens the template browser instead of making a task.
std::vector<PaletteItem> paletteItems(const std::vector<TaskTemplate>& templates,
                                      const std::vector<AgentTask>& tasks, const PaletteActions& actions);

// ---- New tasks.

struct NewTaskDefaults {
  std::optional<AIModel> model;  // the default agent model, when the catalog has one
  SafetyMode mode = SafetyMode::guarded;
};

// What the new-task routine is given, and the prompt to leave for the new task page first.
struct NewTaskArgs {
  std::optional<AIModel> model;
  SafetyMode mode = SafetyMode::guarded;
  std::optional<Uuid> personaID;
  std::optional<std::string> draft;
  friend bool operator==(const NewTaskArgs&, const NewTaskArgs&) = default;
};

namespace newTaskTrigger {
struct Plain {};  // New Task button, menu, tray, palette action
struct PersonaChosen {
  std::optional<Persona> persona;
};
struct ModelChosen {
  AIModel model;
};
struct ModeChosen {
  SafetyMode mode;
};
struct SuggestionChosen {
  std::string text;
};
struct TemplateUsed {  // the template browser's answer
  std::string prompt;
  SafetyMode mode;
};
struct PaletteTemplate {
  TaskTemplate item;
};
}  // namespace newTaskTrigger

using NewTaskTrigger =
    std::variant<newTaskTrigger::Plain, newTaskTrigger::PersonaChosen, newTaskTrigger::ModelChosen,
                 newTaskTrigger::ModeChosen, newTaskTrigger::SuggestionChosen, newTaskTrigger::TemplateUsed,
                 newTaskTrigger::PaletteTemplate>;

// A persona's own model counts only when it names both model and provider and the catalog has it.
NewTaskArgs newTaskArgs(const NewTaskTrigger& trigger, const NewTaskDefaults& defaults, const ModelCatalog& catalog);

// ---- Main window.

inline constexpr QSize kMainWindowMinimumSize{1040, 680};
inline constexpr QSize kMainWindowPreferredSize{1320, 860};

// Where the main window first opens on a screen whose free area is `available`, as the geometry
// of its contents inside a frame of `frame`: the preferred size, shrunk so that the framed window
// fits the area but never below the minimum, centred on the area. A window larger than the area
// keeps to the area's top left along that side, so its title bar and left edge stay on screen.
QRect firstWindowGeometry(const QRect& available, const QMargins& frame, QSize preferred = kMainWindowPreferredSize,
                          QSize minimum = kMainWindowMinimumSize);

// ---- Sidebar footer.

// The selected task's mode and model, when a task is selected and found; else the defaults. A
// selected task's model missing from the catalog shows the default model.
SafetyMode footerSafetyMode(const std::optional<AgentTask>& selected, const NewTaskDefaults& defaults);
std::optional<AIModel> footerModel(const std::optional<AgentTask>& selected, const NewTaskDefaults& defaults,
                                   const ModelCatalog& catalog);

}  // namespace velta
