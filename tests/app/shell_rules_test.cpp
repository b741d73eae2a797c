/*
 * Checks the rules behind the shell with plain values and no window: most tests walk a table of
 * inputs and expected results, naming the row that fails. The rules build on one another, so a
 * changed text can fail several tests: status labels come back in the tray entries and as palette
 * subtitles, and whether a status is active decides which tasks the tray counts. Palette items
 * carry callbacks, which the test runs to see which action each one reaches. New tasks and the
 * footer both fall back on the same defaults when a model is not in the catalog.
 */
#include <gmock/gmock.h>

#include "model/template_library.h"
#include "platform/iso_date.h"
#include "ui/shell/app_wording.h"
#include "ui/shell/shell_rules.h"

namespace velta::testing {
namespace shell_rules_test {
namespace {

using namespace std::chrono_literals;

// A slash at the end is passed over, so "vendor/m/" gives "m". An id made only of slashes has no
// piece to show and comes back whole.
TEST(ShellRules, ShortModelNameKeepsTheLastPiece) {
  struct Case {
    const char* id;
    const char* shown;
  } cases[] = {{"", ""},          {"gpt-5", "gpt-5"}, {"openai/gpt-5", "gpt-5"}, {"vendor/family/m-1", "m-1"},
               {"vendor/m/", "m"}, {"//", "//"},       {"/lead", "lead"}};
  for (const auto& c : cases) EXPECT_EQ(shortModelName(c.id), c.shown) << c.id;
}

// Active covers waiting as well as working: a task held for an approval or an answer still has a
// run going. Idle, done and failed are the inactive ones.
TEST(ShellRules, StatusTable) {
  struct Case {
    AgentTaskStatus status;
    const char* label;
    ColorToken color;
    bool active;
  } cases[] = {
      {AgentTaskStatus::idle, "Idle", ColorToken::textTertiary, false},
      {AgentTaskStatus::planning, "Planning", ColorToken::accent, true},
      {AgentTaskStatus::running, "Running", ColorToken::accent, true},
      {AgentTaskStatus::awaitingApproval, "Awaiting approval", ColorToken::warning, true},
      {AgentTaskStatus::awaitingInput, "Awaiting input", ColorToken::warning, true},
      {AgentTaskStatus::done, "Done", ColorToken::success, false},
      {AgentTaskStatus::failed, "Failed", ColorToken::danger, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusLabel(c.status), c.label);
    EXPECT_EQ(statusColorToken(c.status), c.color) << c.label;
    EXPECT_EQ(isActiveStatus(c.status), c.active) << c.label;
  }
}

// Units go by elapsed time, not by the calendar, and the remainder is dropped. 47 hours before
// this base is 13:00 on 11 December, two dates back, yet still "yesterday"; 90 days before is 14
// September, just short of three calendar months, yet "3 months ago".
TEST(ShellRules, RelativeTimeTakesTheLargestWholeUnit) {
  const Date base = *parseISO8601("2026-12-13T12:00:00Z");
  struct Case {
    std::chrono::seconds before;  // negative: ahead
    const char* text;
  } cases[] = {
      {0s, "now"},
      {1s, "1 second ago"},
      {30s, "30 seconds ago"},
      {5min, "5 minutes ago"},
      {1h, "1 hour ago"},
      {3h + 59min, "3 hours ago"},
      {24h, "yesterday"},
      {47h, "yesterday"},
      {48h, "2 days ago"},
      {7 * 24h, "last week"},
      {15 * 24h, "2 weeks ago"},
      {30 * 24h, "last month"},
      {90 * 24h, "3 months ago"},
      {400 * 24h, "last year"},
      {800 * 24h, "2 years ago"},
      {-5min, "in 5 minutes"},
      {-24h, "tomorrow"},
      {-7 * 24h, "next week"},
      {-3 * 24h, "in 3 days"},
  };
  // Subtracting a negative entry moves the moment ahead of the base: -5min gives base + 5min,
  // shown as "in 5 minutes".
  for (const auto& c : cases) EXPECT_EQ(relativeTimeText(base - c.before, base), c.text) << c.before.count();
  // Under a second either way is now.
  EXPECT_EQ(relativeTimeText(base + 400ms, base), "now");
}

// Sets just the title and status; everything else, the id included, is as AgentTask makes it.
AgentTask taskWith(std::string title, AgentTaskStatus status) {
  AgentTask task;
  task.title = std::move(title);
  task.status = status;
  return task;
}

// Flattens entries to their texts, with "---" for a separator, so one list comparison covers
// wording, order and where the separators stand.
std::vector<std::string> texts(const std::vector<TrayMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.kind == TrayMenuEntry::Kind::separator ? "---" : entry.text);
  return out;
}

TEST(ShellRules, TrayMenuListsRunningTasksWithTheirCount) {
  using ::testing::ElementsAre;
  // The end that all these menus share. Only the head in front of it depends on the tasks.
  const std::vector<std::string> tail = {"---", "New Task", "Quick Task  Alt+Space", "---", "Open Velta Agent", "Quit"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // None of these statuses is active, so three such tasks must give the same menu as no tasks at
  // all.
  const std::vector<AgentTask> none = {taskWith("a", AgentTaskStatus::idle), taskWith("b", AgentTaskStatus::done),
                                       taskWith("c", AgentTaskStatus::failed)};
  EXPECT_EQ(texts(trayMenuEntries({})), with({"No running tasks"}));
  EXPECT_EQ(texts(trayMenuEntries(none)), with({"No running tasks"}));

  std::vector<AgentTask> one = none;
  one.push_back(taskWith("Sort photos", AgentTaskStatus::awaitingApproval));
  // The heading is singular for one task, and a task waiting for approval counts as running.
  EXPECT_EQ(texts(trayMenuEntries(one)), with({"1 running task", "Sort photos — Awaiting approval"}));

  const std::vector<AgentTask> two = {taskWith("<b>Q3</b> & notes", AgentTaskStatus::running),
                                      taskWith("idle", AgentTaskStatus::idle),
                                      taskWith("Plan", AgentTaskStatus::planning),
                                      taskWith("Ask", AgentTaskStatus::awaitingInput)};
  const auto entries = trayMenuEntries(two);
  // Four tasks but a count of three, since the idle one is left out. The ampersand is doubled
  // because a Qt menu would take a single one as the mark of a shortcut letter; the angle brackets
  // stay as typed.
  EXPECT_EQ(texts(entries), with({"3 running tasks", "<b>Q3</b> && notes — Running", "Plan — Planning",
                                  "Ask — Awaiting input"}));
  EXPECT_EQ(entries[1].kind, TrayMenuEntry::Kind::task);
  // The entry keeps its task's id, so choosing it does not depend on the title, which need not be
  // unique.
  EXPECT_EQ(entries[1].taskID, two[0].id);
  EXPECT_EQ(entries[0].kind, TrayMenuEntry::Kind::inert);
}

TEST(ShellRules, PaletteListsActionsTemplatesAndTheFirstSixtyTasks) {
  std::vector<TaskTemplate> templates = TaskTemplateLibrary::builtIn();
  TaskTemplate named;
  named.title = "Rename {{name}}";
  named.prompt = "Rename the file {{name}} in place";
  named.category = TemplateCategory::writing;
  TaskTemplate plain;
  plain.title = "Tidy";
  plain.prompt = "Tidy the downloads";
  plain.suggestedSafetyMode = SafetyMode::autonomous;
  plain.category = TemplateCategory::filesAndFolders;
  templates.push_back(named);
  templates.push_back(plain);
  std::vector<AgentTask> tasks;
  // More than the sixty the palette lists, so the cut is put to the test.
  for (int i = 0; i < 75; ++i) tasks.push_back(taskWith("task " + std::to_string(i), AgentTaskStatus::done));

  int browsed = 0;
  std::vector<std::string> used;
  std::optional<Uuid> selected;
  // Just the three callbacks that this test's items reach are set. The six fixed actions are
  // compared but never performed.
  PaletteActions actions;
  actions.browseTemplates = [&] { ++browsed; };
  actions.useTemplate = [&](const TaskTemplate& item) { used.push_back(item.prompt); };
  actions.selectTask = [&](const Uuid& id) { selected = id; };
  const auto items = paletteItems(templates, tasks, actions);

  // Six actions, then every template, then 60 of the 75 tasks. The positions used below rest on
  // this order and these counts.
  ASSERT_EQ(items.size(), 6 + templates.size() + 60);
  // The subtitle depends on the kind of item: the key for an action, if it has one, the category
  // for a template and the status for a task.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::string>> fixed = {
      {"action-new-task", "New Task", "Ctrl+N", "plus.circle"},
      {"action-settings", "Open Settings", "Ctrl+,", "gearshape"},
      {"action-templates", "Browse Templates", std::nullopt, "square.grid.2x2"},
      {"action-audit", "Open Audit Log", "Ctrl+Shift+A", "list.bullet.rectangle"},
      {"action-drawer", "Toggle Activity Drawer", std::nullopt, "terminal"},
      {"action-plan", "Toggle Plan Panel", std::nullopt, "sidebar.right"},
  };
  for (size_t i = 0; i < fixed.size(); ++i) {
    EXPECT_EQ(items[i].id, std::get<0>(fixed[i]));
    EXPECT_EQ(items[i].title, std::get<1>(fixed[i]));
    EXPECT_EQ(items[i].subtitle, std::get<2>(fixed[i]));
    EXPECT_EQ(items[i].symbolName, std::get<3>(fixed[i]));
    EXPECT_EQ(items[i].kind, PaletteItem::Kind::action);
  }
  // The two templates added above are the last ones, so the named one stands one place before the
  // end of the template block.
  const size_t namedAt = 6 + templates.size() - 2;
  EXPECT_EQ(items[namedAt].id, "template-" + named.id.toString());
  EXPECT_EQ(items[namedAt].subtitle, "Writing");
  EXPECT_EQ(items[namedAt].symbolName, "text.quote");
  EXPECT_EQ(items[namedAt + 1].subtitle, "Files & Folders");
  // Its prompt still holds {{name}}, which has to be filled in first, so it opens the template
  // browser instead of being used as it is.
  items[namedAt].perform();
  EXPECT_EQ(browsed, 1);
  EXPECT_TRUE(used.empty());
  // A prompt without placeholders is used straight away, and the browser is not opened again.
  items[namedAt + 1].perform();
  EXPECT_EQ(used, std::vector<std::string>{"Tidy the downloads"});

  const PaletteItem& firstTask = items[6 + templates.size()];
  EXPECT_EQ(firstTask.id, "task-" + tasks[0].id.toString());
  EXPECT_EQ(firstTask.subtitle, "Done");
  EXPECT_EQ(firstTask.symbolName, "checklist");
  // The tasks keep their order and the cut falls at the end, so the last of the sixty is number
  // 59.
  EXPECT_EQ(items.back().title, "task 59");
  items.back().perform();
  EXPECT_EQ(selected, tasks[59].id);
}

AIModel modelOf(std::string id, ProviderID provider) {
  AIModel model;
  model.id = std::move(id);
  model.provider = provider;
  // Copied from model.id because the id parameter has been moved from by now.
  model.displayName = model.id;
  return model;
}

// A trigger replaces only what it carries; the rest comes from the defaults. A persona's id is
// passed on even when its model cannot be used.
TEST(ShellRules, EveryNewTaskTriggerPassesItsOwnChoices) {
  ModelCatalog catalog;
  // Taken from the catalog itself, so a lookup by id and provider finds it. The list must not be
  // empty for front() to be valid.
  const AIModel known = catalog.builtIn().front();
  const AIModel fallback = modelOf("default-model", ProviderID::openai);
  const NewTaskDefaults defaults{fallback, SafetyMode::guarded};
  Persona full;
  full.modelID = known.id;
  full.provider = known.provider;
  full.safetyMode = SafetyMode::manual;
  Persona unknownModel;
  unknownModel.modelID = "no-such-model";
  unknownModel.provider = ProviderID::anthropic;
  // With no provider set, the id alone does not pick the model although the catalog has it, so the
  // default model is expected.
  Persona idOnly;
  idOnly.modelID = known.id;
  TaskTemplate item;
  item.prompt = "Tidy";
  item.suggestedSafetyMode = SafetyMode::autonomous;

  namespace t = newTaskTrigger;
  struct Case {
    const char* name;
    NewTaskTrigger trigger;
    // In order: model, safety mode, persona id and prompt.
    NewTaskArgs expected;
  } cases[] = {
      {"plain", t::Plain{}, {fallback, SafetyMode::guarded, std::nullopt, std::nullopt}},
      {"no persona", t::PersonaChosen{}, {fallback, SafetyMode::guarded, std::nullopt, std::nullopt}},
      {"persona", t::PersonaChosen{full}, {known, SafetyMode::manual, full.id, std::nullopt}},
      {"persona, unknown model", t::PersonaChosen{unknownModel},
       {fallback, SafetyMode::guarded, unknownModel.id, std::nullopt}},
      {"persona, id only", t::PersonaChosen{idOnly}, {fallback, SafetyMode::guarded, idOnly.id, std::nullopt}},
      {"model", t::ModelChosen{known}, {known, SafetyMode::guarded, std::nullopt, std::nullopt}},
      {"mode", t::ModeChosen{SafetyMode::autonomous}, {fallback, SafetyMode::autonomous, std::nullopt, std::nullopt}},
      {"suggestion", t::SuggestionChosen{"List files"}, {fallback, SafetyMode::guarded, std::nullopt, "List files"}},
      {"browser", t::TemplateUsed{"Filled", SafetyMode::manual}, {fallback, SafetyMode::manual, std::nullopt, "Filled"}},
      {"palette template", t::PaletteTemplate{item}, {fallback, SafetyMode::autonomous, std::nullopt, "Tidy"}},
  };
  for (const auto& c : cases) EXPECT_EQ(newTaskArgs(c.trigger, defaults, catalog), c.expected) << c.name;
}

TEST(ShellRules, FooterShowsTheSelectedTaskElseTheDefaults) {
  ModelCatalog catalog;
  const AIModel known = catalog.builtIn().front();
  const AIModel fallback = modelOf("default-model", ProviderID::openai);
  AgentTask chosen;
  chosen.safetyMode = SafetyMode::autonomous;
  chosen.modelID = known.id;
  chosen.providerID = known.provider;
  // A copy that differs from chosen in its model id alone, so its rows show that the mode still
  // comes from the task while the model falls back to the default.
  AgentTask stray = chosen;
  stray.modelID = "gone";
  // The defaults are built per row: g++ 12 at -O3 takes a table of them for uninitialised.
  struct Case {
    const char* name;
    // Null stands for no selection here; in the model column below it stands for no model to show,
    // which happens when the task's model is unknown and there is no default either.
    const AgentTask* selected;
    bool hasDefaultModel;
    SafetyMode defaultMode;
    SafetyMode mode;
    const AIModel* model;
  } cases[] = {
      {"nothing selected", nullptr, true, SafetyMode::manual, SafetyMode::manual, &fallback},
      {"selected", &chosen, true, SafetyMode::manual, SafetyMode::autonomous, &known},
      {"model not in catalog", &stray, true, SafetyMode::manual, SafetyMode::autonomous, &fallback},
      {"no default model", &stray, false, SafetyMode::guarded, SafetyMode::autonomous, nullptr},
  };
  for (const auto& c : cases) {
    const NewTaskDefaults defaults{c.hasDefaultModel ? std::optional(fallback) : std::nullopt, c.defaultMode};
    const auto selected = c.selected ? std::optional(*c.selected) : std::nullopt;
    EXPECT_EQ(footerSafetyMode(selected, defaults), c.mode) << c.name;
    EXPECT_EQ(footerModel(selected, defaults, catalog), c.model ? std::optional(*c.model) : std::nullopt) << c.name;
  }
}

// The contents get 1320 x 860 where the free area allows, shrink to fit it, but never go below
// 1040 x 680. Each direction is worked out on its own: centred where the framed window fits, else
// starting at the area's left or top edge.
TEST(ShellRules, MainWindowFirstGeometryFitsTheFreeArea) {
  struct Case {
    const char* name;
    QRect available;
    // Left, top, right and bottom; the top one is larger where there is a title bar.
    QMargins frame;
    QRect expected;  // the contents, inside the frame
  };
  // In the second row the framed height is 860 + 28 + 1 = 889. Of the 1048 free, 159 are left
  // over, and half of that, rounded down, is 79. The contents start at 32 + 79 + 28 = 139.
  const Case cases[] = {
      {"room to spare", {0, 0, 1920, 1200}, {}, {300, 170, 1320, 860}},
      {"room to spare, framed under a panel", {0, 32, 1920, 1048}, {1, 28, 1, 1}, {300, 139, 1320, 860}},
      {"1280 x 800", {0, 0, 1280, 800}, {}, {0, 0, 1280, 800}},
      {"1280 x 800 right of another screen, framed", {1920, 0, 1280, 800}, {2, 2, 2, 2}, {1922, 2, 1276, 796}},
      {"1280 x 800 under a panel, framed", {1920, 28, 1280, 772}, {1, 24, 1, 1}, {1921, 52, 1278, 747}},
      {"smaller than the minimum", {0, 0, 1024, 600}, {}, {0, 0, 1040, 680}},
      {"smaller than the minimum, framed", {3200, 0, 1024, 600}, {2, 2, 2, 2}, {3202, 2, 1040, 680}},
      {"too narrow only", {0, 0, 1000, 1200}, {}, {0, 170, 1040, 860}},
      {"short, not below the minimum", {0, 0, 1920, 700}, {}, {300, 0, 1320, 700}},
      {"too short only", {0, 0, 1920, 600}, {}, {300, 0, 1320, 680}},
  };
  for (const Case& c : cases) {
    const QRect placed = firstWindowGeometry(c.available, c.frame);
    EXPECT_EQ(placed, c.expected) << c.name << ": " << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                  << placed.height();
  }
}

// The tray wording has two spaces between the name and its key. The tray menu test above expects
// the very same text.
TEST(ShellRules, LinuxWording) {
  EXPECT_EQ(shellWording::newTaskHelp, "New Task (Ctrl+N)");
  EXPECT_EQ(shellWording::settingsHelp, "Settings (Ctrl+,)");
  EXPECT_EQ(shellWording::quickTaskTrayItem, "Quick Task  Alt+Space");
}

}  // namespace
}  // namespace shell_rules_test
}  // namespace velta::testing
