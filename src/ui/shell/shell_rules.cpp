#include "ui/shell/shell_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "ui/shell/app_wording.h"

namespace velta {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string shortModelName(std::string_view modelID) {
  std::string_view last;
  size_t start = 0;
  while (start <= modelID.size()) {
    const size_t slash = modelID.find('/', start);
    const size_t end = slash == std::string_view::npos ? modelID.size() : slash;
    if (end > start) last = modelID.substr(start, end - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(last.empty() ? modelID : last);
}

std::string_view statusLabel(AgentTaskStatus status) {
  switch (status) {
    case AgentTaskStatus::idle: return "Idle";
    case AgentTaskStatus::planning: return "Planning";
    case AgentTaskStatus::running: return "Running";
    case AgentTaskStatus::awaitingApproval: return "Awaiting approval";
    case AgentTaskStatus::awaitingInput: return "Awaiting input";
    case AgentTaskStatus::done: return "Done";
    case AgentTaskStatus::failed: return "Failed";
  }
  return "Idle";
}

ColorToken statusColorToken(AgentTaskStatus status) {
  switch (status) {
    case AgentTaskStatus::idle: return ColorToken::textTertiary;
    case AgentTaskStatus::planning:
    case AgentTaskStatus::running: return ColorToken::accent;
    case AgentTaskStatus::awaitingApproval:
    case AgentTaskStatus::awaitingInput: return ColorToken::warning;
    case AgentTaskStatus::done: return ColorToken::success;
    case AgentTaskStatus::failed: return ColorToken::danger;
  }
  return ColorToken::textTertiary;
}

bool isActiveStatus(AgentTaskStatus status) {
  return status == AgentTaskStatus::planning || status == AgentTaskStatus::running ||
         status == AgentTaskStatus::awaitingApproval || status == AgentTaskStatus::awaitingInput;
}

std::string relativeTimeText(Date date, Date now) {
  using namespace std::chrono;
  const int64_t seconds = duration_cast<std::chrono::seconds>(now - date).count();
  const int64_t magnitude = std::llabs(seconds);
  if (magnitude < 1) return "now";
  const bool past = seconds > 0;
  struct Unit {
    int64_t seconds;
    const char* name;
    const char* lastOne;  // the named form of a single unit, past
    const char* nextOne;  // and ahead
  };
  static constexpr Unit units[] = {
      {365 * 86400, "year", "last year", "next year"},   {30 * 86400, "month", "last month", "next month"},
      {7 * 86400, "week", "last week", "next week"},      {86400, "day", "yesterday", "tomorrow"},
      {3600, "hour", nullptr, nullptr},                   {60, "minute", nullptr, nullptr},
      {1, "second", nullptr, nullptr},
  };
  for (const Unit& unit : units) {
    const int64_t count = magnitude / unit.seconds;
    if (count < 1) continue;
    if (count == 1 && unit.lastOne) return past ? unit.lastOne : unit.nextOne;
    std::string amount = std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    return past ? amount + " ago" : "in " + amount;
  }
  return "now";
}

std::string menuActionText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::vector<TrayMenuEntry> trayMenuEntries(const std::vector<AgentTask>& tasks) {
  using Kind = TrayMenuEntry::Kind;
  std::vector<TrayMenuEntry> entries;
  std::vector<TrayMenuEntry> running;
  for (const AgentTask& task : tasks) {
    if (!isActiveStatus(task.status)) continue;
    running.push_back({Kind::task, menuActionText(task.title + " — " + std::string(statusLabel(task.status))), task.id});
  }
  if (running.empty()) {
    entries.push_back({Kind::inert, "No running tasks"});
  } else {
    entries.push_back({Kind::inert, std::to_string(running.size()) + " running task" + (running.size() == 1 ? "" : "s")});
    entries.insert(entries.end(), running.begin(), running.end());
  }
  entries.push_back({Kind::separator});
  entries.push_back({Kind::newTask, "New Task"});
  entries.push_back({Kind::quickTask, std::string(shellWording::quickTaskTrayItem)});
  entries.push_back({Kind::separator});
  entries.push_back({Kind::openApp, std::string(shellWording::openAppTrayItem)});
  entries.push_back({Kind::quit, "Quit"});
  return entries;
}

std::string_view templateCategoryName(TemplateCategory category) {
  switch (category) {
    case TemplateCategory::filesAndFolders: return "Files & Folders";
    case TemplateCategory::development: return "Development";
    case TemplateCategory::automation: return "Automation (AppleScript)";
    case TemplateCategory::data: return "Data";
    case TemplateCategory::systemInfo: return "System Info";
    case TemplateCategory::writing: return "Writing";
  }
  return "Files & Folders";
}

std::vector<PaletteItem> paletteItems(const std::vector<TaskTemplate>& templates,
                                      const std::vector<AgentTask>& tasks, const PaletteActions& actions) {
  using Kind = PaletteItem::Kind;
  auto call = [](const std::function<void()>& action) { return [action] { if (action) action(); }; };
  std::vector<PaletteItem> items = {
      {"action-new-task", Kind::action, "New Task", std::string(shellWording::newTaskShortcut), "plus.circle",
       call(actions.newTask)},
      {"action-settings", Kind::action, "Open Settings", std::string(shellWording::settingsShortcut), "gearshape",
       call(actions.openSettings)},
      {"action-templates", Kind::action, "Browse Templates", std::nullopt, "square.grid.2x2",
       call(actions.browseTemplates)},
      {"action-audit", Kind::action, "Open Audit Log", std::string(shellWording::auditLogShortcut),
       "list.bullet.rectangle", call(actions.openAuditLog)},
      {"action-drawer", Kind::action, "Toggle Activity Drawer", std::nullopt, "terminal", call(actions.toggleDrawer)},
      {"action-plan", Kind::action, "Toggle Plan Panel", std::nullopt, "sidebar.right", call(actions.togglePlan)},
  };
  for (const TaskTemplate& item : templates) {
    const bool hasPlaceholders = !TaskTemplate::variables(item.prompt).empty();
    std::function<void()> perform;
    if (hasPlaceholders) {
      perform = call(actions.browseTemplates);
    } else {
      perform = [use = actions.useTemplate, item] { if (use) use(item); };
    }
    items.push_back({"template-" + item.id.toString(), Kind::template_, item.title,
                     std::string(templateCategoryName(item.category)), item.displaySymbol(), std::move(perform)});
  }
  const size_t taskCount = std::min(tasks.size(), kPaletteTaskLimit);
  for (size_t i = 0; i < taskCount; ++i) {
    const AgentTask& task = tasks[i];
    items.push_back({"task-" + task.id.toString(), Kind::task, task.title, std::string(statusLabel(task.status)),
                     "checklist", [select = actions.selectTask, id = task.id] { if (select) select(id); }});
  }
  return items;
}

QRect firstWindowGeometry(const QRect& available, const QMargins& frame, QSize preferred, QSize minimum) {
  const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
  const QSize size = preferred.boundedTo(available.size() - frameExtra).expandedTo(minimum);
  const QSize framed = size + frameExtra;
  const QPoint origin(available.left() + std::max(0, (available.width() - framed.width()) / 2),
                      available.top() + std::max(0, (available.height() - framed.height()) / 2));
  return QRect(origin + QPoint(frame.left(), frame.top()), size);
}

namespace {

// The persona's model when it names one the catalog has.
std::optional<AIModel> personaModel(const Persona& persona, const ModelCatalog& catalog) {
  if (!persona.modelID || !persona.provider) return std::nullopt;
  return catalog.model(*persona.modelID, *persona.provider);
}

}  // namespace

NewTaskArgs newTaskArgs(const NewTaskTrigger& trigger, const NewTaskDefaults& defaults, const ModelCatalog& catalog) {
  NewTaskArgs args{defaults.model, defaults.mode, std::nullopt, std::nullopt};
  std::visit(
      [&](const auto& chosen) {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, newTaskTrigger::PersonaChosen>) {
          if (!chosen.persona) return;
          if (auto model = personaModel(*chosen.persona, catalog)) args.model = std::move(model);
          if (chosen.persona->safetyMode) args.mode = *chosen.persona->safetyMode;
          args.personaID = chosen.persona->id;
        } else if constexpr (std::is_same_v<T, newTaskTrigger::ModelChosen>) {
          args.model = chosen.model;
        } else if constexpr (std::is_same_v<T, newTaskTrigger::ModeChosen>) {
          args.mode = chosen.mode;
        } else if constexpr (std::is_same_v<T, newTaskTrigger::SuggestionChosen>) {
          args.draft = chosen.text;
        } else if constexpr (std::is_same_v<T, newTaskTrigger::TemplateUsed>) {
          args.mode = chosen.mode;
          args.draft = chosen.prompt;
        } else if constexpr (std::is_same_v<T, newTaskTrigger::PaletteTemplate>) {
          args.mode = chosen.item.suggestedSafetyMode;
          args.draft = chosen.item.prompt;
        }
      },
      trigger);
  return args;
}

SafetyMode footerSafetyMode(const std::optional<AgentTask>& selected, const NewTaskDefaults& defaults) {
  return selected ? selected->safetyMode : defaults.mode;
}

std::optional<AIModel> footerModel(const std::optional<AgentTask>& selected, const NewTaskDefaults& defaults,
                                   const ModelCatalog& catalog) {
  if (selected) {
    if (auto model = catalog.model(selected->modelID, selected->providerID)) return model;
  }
  return defaults.model;
}

}  // namespace velta
