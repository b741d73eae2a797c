#include "gallery/screenshots_palette.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "gallery/gallery_shell.h"
#include "platform/clock.h"
#include "platform/iso_date.h"
#include "state/persona_store.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/empty_state/agent_empty_state_view.h"

namespace velta {

namespace {

class StillClock final : public Clock {
 public:
  Date now() const override { return *parseISO8601("2026-12-13T15:00:00Z"); }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

std::vector<Persona> galleryPersonas() {
  std::vector<Persona> personas;
  for (auto [name, symbol] : {std::pair{"Code reviewer", "ladybug"}, std::pair{"R&D writer", "pencil"}}) {
    Persona persona;
    persona.name = name;
    persona.symbolName = symbol;
    persona.systemPrompt = "Be brief.";
    personas.push_back(persona);
  }
  return personas;
}

std::vector<AgentTask> galleryTasks(Date now) {
  std::vector<AgentTask> tasks;
  for (const char* title : {"Tidy the Desktop screenshots", "Summarize <b>release</b> notes", "Back up Documents"}) {
    AgentTask task;
    task.title = title;
    task.createdAt = now;
    task.updatedAt = now;
    tasks.push_back(task);
  }
  return tasks;
}

bool save(QWidget& widget, const std::filesystem::path& file) {
  QApplication::processEvents();
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

bool writePaletteScreens(const std::filesystem::path& folder) {
  bool ok = true;
  for (bool dark : {false, true}) {
    QTemporaryDir root;
    StillClock clock;
    AppEnvironment environment({std::filesystem::path(root.path().toStdString()), TaskStoreOptions{.clock = &clock}});
    environment.appearance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    environment.personas().setPersonas(galleryPersonas());
    environment.tasks().setTasks(galleryTasks(clock.now()));
    RecordingUiServices services;
    AppShell shell(environment, services, galleryShellOptions());
    shell.showMainWindow();
    QWidget& window = *shell.mainWindow();
    const std::string suffix = dark ? "dark" : "light";
    ok &= save(window, folder / ("empty-state-" + suffix + ".png"));
    environment.uiState().setShowCommandPalette(true);
    PaletteOverlay* overlay = shell.mainWindow()->view().paletteOverlay();
    if (!overlay) return false;
    overlay->panel()->searchField().setText("ta");
    ok &= save(window, folder / ("palette-" + suffix + ".png"));
    if (!dark) {
      overlay->panel()->searchField().setText("qqzx");
      ok &= save(window, folder / "palette-nomatch.png");
      environment.uiState().setShowCommandPalette(false);
      AgentEmptyStateView narrow(environment, {std::nullopt, SafetyMode::guarded, "Code reviewer"},
                                 {.onSafetyMode = [](SafetyMode) {},
                                  .onPersona = [](const std::optional<Persona>&) {},
                                  .onBrowseTemplates = [] {},
                                  .onSuggestion = [](const std::string&) {}});
      narrow.resize(420, 760);
      narrow.show();
      ok &= save(narrow, folder / "empty-state-narrow.png");
    }
  }
  return ok;
}

}  // namespace velta
