#include "gallery/screenshots_quick.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "app/quick/quick_task_controller.h"
#include "app/quick/quick_task_view.h"
#include "gallery/task_scene.h"
#include "providers/mock_provider_client.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/live_run_rows.h"

namespace velta {

namespace {

// The bound only keeps a run that never settles from hanging the gallery: a loaded machine with
// the sanitizer build takes its time, which must not fail the drawing.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 180000) {
      std::fprintf(stderr, "the quick-task panel's run never settled\n");
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool save(QWidget& widget, const std::filesystem::path& folder, const std::string& name, bool dark) {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  widget.adjustSize();
  const auto file = folder / (name + (dark ? "-dark.png" : "-light.png"));
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

bool writeQuickTaskScreens(const std::filesystem::path& folder, bool dark) {
  QTemporaryDir root;
  // The scripted run's workspace goes to the shared data folder: keep it in the temporary one.
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", root.path().toUtf8());
  bool ok = true;
  {
    const MockModelKey key;
    AppEnvironment environment({std::filesystem::path(root.path().toStdString()) / "VeltaAgent", {}});
    environment.appearance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    RecordingUiServices services;
    QuickTaskOptions options;
    options.prepareRun = [](RunController& run) {
      run.setClientFactory([](const AIModel&) { return std::make_shared<MockProviderClient>(); });
    };
    QuickTaskController controller(environment, services, options);
    controller.show();
    QuickTaskPanel& panel = *controller.panel();
    QuickTaskView& view = *panel.view();
    ok &= save(panel, folder, "quick-idle", dark);

    for (const AIModel& model : environment.catalog().catalog().builtIn()) {
      if (model.provider == ProviderID::openai && model.agentCapable()) view.setModel(model);
    }
    qunsetenv("OPENAI_API_KEY");
    view.field()->setText("Free up space in my Downloads folder");
    view.run();
    ok &= save(panel, folder, "quick-error", dark);

    view.setModel(MockProviderClient::model());
    view.field()->setText("Make a demo folder and list it");
    view.run();
    ok &= waitFor([&] { return view.runView()->approvalCard() != nullptr; });
    // The step card's streamed text waits for the next frame; draw it before the shot.
    view.runView()->rows()->flush();
    ok &= save(panel, folder, "quick-approval", dark);
    view.controller()->resolveApproval(ApprovalResolution::approve());
    ok &= waitFor([&] { return view.controller()->outcome().has_value() && !view.controller()->isRunning(); });
    ok &= save(panel, folder, "quick-answer", dark);
    controller.hide();
  }
  if (dataHome.isEmpty()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", dataHome);
  }
  return ok;
}

bool writeSwitchedQuickScreen(const std::filesystem::path& folder, const std::function<void()>& toDark) {
  QTemporaryDir root;
  AppEnvironment environment({std::filesystem::path(root.path().toStdString()) / "VeltaAgent", {}});
  environment.appearance().setThemeMode(ThemeMode::light);
  RecordingUiServices services;
  QuickTaskController controller(environment, services);
  controller.show();
  QApplication::processEvents();
  environment.appearance().setThemeMode(ThemeMode::dark);
  toDark();
  const bool ok = save(*controller.panel(), folder, "switched-quick-idle", true);
  controller.hide();
  return ok;
}

}  // namespace velta
