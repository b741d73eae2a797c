#include "gallery/screenshots_panels.h"

#include <QApplication>
#include <QTemporaryDir>

#include <fstream>

#include "state/background_work.h"
#include "state/run_controller.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/panels/file_preview_sheet.h"
#include "views/panels/plan_panel_view.h"
#include "views/panels/terminal_drawer_view.h"

namespace velta {
namespace {

using namespace std::chrono_literals;

bool save(QWidget& widget, const std::filesystem::path& file) {
  QCoreApplication::processEvents();  // the last layout pass settles the scroll bars
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

void settle() {
  BackgroundWork::instance().waitForAll();
  QCoreApplication::processEvents();
}

RunController::Fixture runUnderWay(Date now) {
  RunController::Fixture fixture;
  TaskPlan plan;
  const std::tuple<const char*, PlanItemStatus, const char*> items[] = {
      {"Read the build files", PlanItemStatus::done, nullptr},
      {"Reproduce the failing build", PlanItemStatus::done, nullptr},
      {"Find the missing header", PlanItemStatus::done, nullptr},
      {"Add the include and rebuild", PlanItemStatus::active, nullptr},
      {"Run the test suite", PlanItemStatus::failed, "2 tests failed: test_parse, test_io"},
      {"Write a summary of the changes", PlanItemStatus::pending, nullptr},
  };
  for (const auto& [title, status, note] : items)
    plan.items.push_back(PlanItem{Uuid(), title, status, note ? std::optional<std::string>(note) : std::nullopt});
  fixture.plan = plan;
  fixture.stepsUsed = 43;
  fixture.tokensUsed = 182'400;
  fixture.runStartedAt = now - 754s;
  const std::tuple<const char*, const char*, PolicyDecisionRecord::Ruling, std::optional<int32_t>> audit[] = {
      {"read_file", "CMakeLists.txt", PolicyDecisionRecord::Ruling::autoAllowed, std::nullopt},
      {"bash", "cmake --build build -j 3", PolicyDecisionRecord::Ruling::autoAllowed, 2},
      {"edit_file", "src/parser.cpp", PolicyDecisionRecord::Ruling::approvedByUser, std::nullopt},
      {"bash", "ctest --test-dir build --output-on-failure", PolicyDecisionRecord::Ruling::autoAllowed, 0},
      {"bash", "rm -rf build && echo <b>clean</b> \u202Etxt.exe", PolicyDecisionRecord::Ruling::denied, std::nullopt},
      {"write_file", "NOTES.md", PolicyDecisionRecord::Ruling::autoAllowed, std::nullopt},
  };
  Date at = now - 700s;
  for (const auto& [kind, payload, ruling, code] : audit) {
    AuditEntry entry;
    entry.timestamp = at;
    entry.actionKind = kind;
    entry.payload = payload;
    entry.ruling = ruling;
    entry.exitCode = code;
    fixture.auditEntries.push_back(entry);
    at += 97s;
  }
  const std::tuple<const char*, WorkspaceFileStatus, std::chrono::seconds> files[] = {
      {"NOTES.md", WorkspaceFileStatus::created, 40s},
      {"src/parser.cpp", WorkspaceFileStatus::modified, 5min},
      {"src/parser_test.cpp", WorkspaceFileStatus::created, 26h},
  };
  for (const auto& [path, status, ago] : files)
    fixture.workspaceFiles.push_back(WorkspaceFileEntry{path, status, now - ago, now - ago});
  return fixture;
}

void feed(RunController& controller) {
  using Kind = TerminalLine::Kind;
  const std::pair<Kind, const char*> lines[] = {
      {Kind::meta, "▶ run started — Claude Sonnet · guarded"},
      {Kind::meta, "cwd /home/me/Velta/Workspaces/fix-the-build-3f9a1c"},
      {Kind::command, "$ cmake --build build -j 3"},
      {Kind::stdout_, "[1/4] Building CXX object src/CMakeFiles/app.dir/parser.cpp.o"},
      {Kind::stderr_, "src/parser.cpp:3:10: fatal error: tokens.h: No such file or directory"},
      {Kind::stdout_, "ninja: build stopped: subcommand failed."},
      {Kind::note, "exit 1 · 2.4 s"},
      {Kind::command, "$ ctest --test-dir build --output-on-failure"},
      {Kind::stdout_, "100% tests passed, 0 tests failed out of 12"},
      {Kind::meta, "⚠ approval required: rm -rf build"},
  };
  for (const auto& [kind, text] : lines) controller.appendFixtureLine(kind, text);
}

}  // namespace

bool writePanelScreens(const std::filesystem::path& folder, bool dark) {
  const std::string suffix = dark ? "-dark.png" : "-light.png";
  QTemporaryDir temporary;
  const std::filesystem::path root(temporary.path().toStdString());
  const std::filesystem::path workspace = root / "fix-the-build-3f9a1c";
  std::filesystem::create_directories(workspace / "src");
  {
    std::ofstream notes(workspace / "NOTES.md");
    notes << "# Build fix\n\nThe parser included `tokens.h`, which moved to `include/`.\n\n"
             "- Added the include path in CMakeLists.txt\n- Rebuilt: all 12 tests pass\n\n"
             "```sh\ncmake --build build -j 3 && ctest --test-dir build\n```\n";
  }
  bool ok = true;
  {
    AppEnvironment environment(AppEnvironmentOptions{root / "VeltaAgent", {}});
    AgentTask task;
    task.title = "Fix the build";
    task.workspacePath = workspace.string();
    environment.tasks().setTasks({task});
    RunController* controller = environment.hub().controller(task.id);
    settle();
    const Date now = environment.clock().now();
    controller->showFixture(runUnderWay(now));
    feed(*controller);
    RecordingUiServices services;

    PlanClock clock;
    PlanPanelView panel(controller, now, clock);
    panel.resize(300, 560);
    panel.show();
    ok &= save(panel, folder / ("plan-panel" + suffix));

    TerminalDrawerView drawer(controller, environment.uiState(), services, environment.clock());
    drawer.resize(900, 240);
    drawer.show();
    ok &= save(drawer, folder / ("drawer-live" + suffix));
    drawer.selectTab(DrawerTab::audit);
    controller->showFixture(runUnderWay(now));  // the reload found no log: show the fixture again
    settle();
    controller->showFixture(runUnderWay(now));
    ok &= save(drawer, folder / ("drawer-audit" + suffix));
    drawer.selectTab(DrawerTab::files);
    settle();
    controller->showFixture(runUnderWay(now));
    ok &= save(drawer, folder / ("drawer-files" + suffix));

    FilePreviewSheet sheet("NOTES.md", workspace, services);
    sheet.open();
    settle();
    ok &= save(sheet, folder / ("file-preview" + suffix));
    sheet.reject();
  }
  return ok;
}

}  // namespace velta
