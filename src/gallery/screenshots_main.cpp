// velta-screenshots <folder>: draws the design gallery on the offscreen platform and writes
// tokens-{light,dark}.png, controls-{light,dark}.png, the settings window's screens, the main
// window empty and with a sidebar of fixture tasks (main-empty-*.png, main-sidebar-*.png), the
// tray menu (tray-menu.png), the command palette and the empty state (palette-*.png,
// empty-state-*.png), markdown-{light,dark}.png, the quick-task panel's screens, the template
// sheets (template-*.png), the model picker and chips (model-picker-*.png, model-chip-*.png), the
// plan panel, drawer and file preview (plan-panel-*, drawer-{live,audit,files}-*,
// file-preview-*), the main window at its minimum size (window-minimum-*), a table of long paths at
// the smallest and a large window (table-window-*), three screens built
// light and switched to dark while shown (switched-*.png) and a sample transcript export
// (export-sample.md, export-sample.pdf) into the folder. Exit status 1 when any file is missing.
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "app/shell/app_shell.h"
#include "gallery/gallery_shell.h"
#include "app/shell/main_window.h"
#include "gallery/screenshots_model_picker.h"
#include "gallery/screenshots_palette.h"
#include "gallery/screenshots_panels.h"
#include "gallery/screenshots_quick.h"
#include "gallery/screenshots_settings.h"
#include "gallery/screenshots_task.h"
#include "gallery/screenshots_templates.h"
#include "gallery/task_scene.h"
#include "model/agent_task.h"
#include "platform/iso_date.h"
#include "providers/mock_provider_client.h"
#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_view.h"
#include "state/transcript_exporter.h"
#include "ui/controls/literal_text.h"
#include "ui/controls/logo_glyph.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/theme_applier.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/tray.h"
#include "views/task/task_detail_view.h"

namespace {

using namespace velta;

class Swatch : public QWidget {
 public:
  Swatch(QColor color, QString label, QWidget* parent = nullptr)
      : QWidget(parent), color_(std::move(color)), label_(std::move(label)) {
    setFixedSize(150, 64);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = drawsDark(*this);
    painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
    painter.setBrush(color_);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 149, 34), 6, 6);
    painter.setPen(veltaColor(ColorToken::textPrimary, dark));
    painter.setFont(VeltaFont::caption());
    painter.drawText(QRect(0, 38, 150, 13), Qt::AlignLeft, label_);
    painter.setPen(veltaColor(ColorToken::textSecondary, dark));
    painter.drawText(QRect(0, 51, 150, 13), Qt::AlignLeft, color_.name().toUpper());
  }

 private:
  QColor color_;
  QString label_;
};

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(VeltaFont::title());
  return label;
}

QWidget* tokensPage(bool dark) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(heading(dark ? "Colour tokens · dark" : "Colour tokens · light"));
  auto* grid = new QGridLayout;
  int i = 0;
  for (ColorToken token : kAllColorTokens) {
    grid->addWidget(new Swatch(veltaColor(token, dark), QString::fromUtf8(colorTokenName(token).data())), i / 6, i % 6);
    ++i;
  }
  layout->addLayout(grid);
  layout->addWidget(heading("Accents"));
  auto* accents = new QGridLayout;
  int column = 0;
  for (AccentChoice accent : enumCases<AccentChoice>()) {
    const QString name = QString::fromUtf8(enumName(accent).data());
    accents->addWidget(new Swatch(resolveColor(ColorToken::accent, dark, accent), name + " accent"), 0, column);
    accents->addWidget(new Swatch(resolveColor(ColorToken::accentSubtle, dark, accent), name + " subtle"), 1, column);
    ++column;
  }
  layout->addLayout(accents);
  return page;
}

QWidget* controlsPage(bool dark) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(heading(dark ? "Controls · dark" : "Controls · light"));

  auto* row = new QHBoxLayout;
  row->addWidget(new VeltaBadge("Guarded", veltaColor(ColorToken::textSecondary, dark)));
  row->addWidget(new VeltaBadge("Autonomous", veltaColor(ColorToken::warning, dark)));
  row->addWidget(new VeltaBadge("", veltaColor(ColorToken::textSecondary, dark)));
  for (auto status : {StatusDot::Status::verified, StatusDot::Status::unset, StatusDot::Status::failed})
    row->addWidget(new StatusDot(status));
  auto* pressed = new PressableButton("Pressed");
  pressed->showPressed(true);
  row->addWidget(pressed);
  row->addWidget(new PressableButton("Run"));
  row->addStretch();
  layout->addLayout(row);

  auto* hovered = new QLabel("A hovered row with its highlight");
  hovered->setContentsMargins(10, 6, 10, 6);
  auto* highlight = new HoverHighlight(hovered, 8);
  highlight->setHovering(true);
  layout->addWidget(hovered);
  layout->addWidget(new VeltaHairline);

  auto* logos = new QHBoxLayout;
  for (double size : {88.0, 28.0, 22.0}) logos->addWidget(new AgentVGlyph(size, veltaColor(ColorToken::accent, dark)));
  logos->addStretch();
  layout->addLayout(logos);

  auto* icons = new QGridLayout;
  icons->setHorizontalSpacing(8);
  const QStringList names = iconNames();
  const QColor tint = veltaColor(ColorToken::textPrimary, dark);
  for (int i = 0; i < names.size(); ++i) {
    auto* cell = new QWidget;
    auto* cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    auto* image = new QLabel;
    image->setPixmap(tintedIcon(names[i], tint, QSize(18, 18), 2));
    auto* name = new QLabel(names[i]);
    name->setFont(veltaFont(FontFamily::system, 10));
    cellLayout->addWidget(image);
    cellLayout->addWidget(name, 1);
    icons->addWidget(cell, i / 5, i % 5);
  }
  layout->addLayout(icons);
  return page;
}

// A model answer with every block kind and five fenced languages.
constexpr const char* kSampleAnswer = R"md(# Fixing the build

The build failed because **`missing.h`** was never *installed*. Here is what changed, with a
[link to the docs](https://example.org/docs) and ~~an old workaround~~.
A hard line break follows.\
Inline HTML stays literal: <b>x</b>.

## Steps

1. Read the error
2. Add the include
   - [x] header found
   - [ ] tests updated
3. Rebuild

> Quotes get an accent bar.
>
> > And they nest, with a [link](https://example.org) that keeps its colour.

| Tool | Calls | Share |
|:-----|:-----:|------:|
| run_shell | 4 | 50% |
| read_file | 3 | 37.5% |
| write_file | 1 | 12.5% |

---

```swift
// Greets once.
struct Greeter { let name: String }
func greet(_ g: Greeter) -> String { return "Hello, \(g.name)" }
```

```python
@cache
def fib(n: int) -> int:
    return n if n < 2 else fib(n - 1) + fib(n - 2)  # 0x1F
```

```bash
export PATH="$HOME/bin:$PATH"
make -j 3 && echo "done"
```

```json
{ "name": "velta", "version": 1.2, "ok": true }
```

```sql
SELECT name, COUNT(*) FROM calls WHERE ok = 1 GROUP BY name;
```

```
plain text without a language
```
)md";

QWidget* markdownPage(bool dark, UiServices& services) {
  auto* page = new QWidget;
  page->setFixedWidth(760);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 20, 24, 24);
  layout->addWidget(heading(dark ? "Markdown answer · dark" : "Markdown answer · light"));
  auto* view = new MarkdownView(services, 13.5);
  view->setBlocks(MarkdownBlockParser::parse(kSampleAnswer, 13.5));
  layout->addWidget(view);
  // The page is as tall as its content at its width.
  page->layout()->activate();
  page->setFixedHeight(page->heightForWidth(page->width()));
  return page;
}

AgentTask sampleTask() {
  AgentTask task;
  task.title = "Fix the build!!";
  task.modelID = "claude-sonnet-5";
  task.providerID = ProviderID::anthropic;
  task.workspacePath = "/home/me/project";
  TaskMessage prompt;
  prompt.text = "The build fails on a missing header. Fix it.";
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.text = "The build passes: the include was added.";
  AgentStep step;
  step.index = 0;
  step.text = "Building to see the error.";
  AgentToolInvocation call;
  call.call.name = "run_shell";
  call.call.argumentsJSON = R"({"command":"make"})";
  call.result = ToolResult{.content = "main.cpp:3: fatal error: missing.h: No such file"};
  step.toolInvocations.push_back(call);
  run.steps = std::vector<AgentStep>{step};
  task.messages = {prompt, run};
  return task;
}

class GalleryClock final : public Clock {
 public:
  Date now() const override { return *parseISO8601("2026-12-13T15:00:00Z"); }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

// A task in every date group, two of them busy, one pinned, one titled with markup.
std::vector<AgentTask> sidebarFixture(Date now) {
  using namespace std::chrono_literals;
  struct Row {
    const char* title;
    std::chrono::seconds age;
    AgentTaskStatus status;
    const char* model;
    bool pinned;
  } rows[] = {
      {"Weekly report draft", 40 * 24h, AgentTaskStatus::done, "claude-sonnet-5", true},
      {"Organise the Downloads folder", 2min, AgentTaskStatus::running, "openai/gpt-5", false},
      {"<b>Q3</b> & notes", 25min, AgentTaskStatus::awaitingApproval, "claude-sonnet-5", false},
      {"Find large files in my home folder and list the twenty biggest", 3h, AgentTaskStatus::done, "gpt-5-mini", false},
      {"Rename holiday photos by date", 20h, AgentTaskStatus::failed, "claude-haiku-4", false},
      {"Check disk usage", 3 * 24h, AgentTaskStatus::idle, "", false},
      {"Summarise meeting notes", 12 * 24h, AgentTaskStatus::done, "openai/gpt-5", false},
  };
  std::vector<AgentTask> tasks;
  for (const Row& row : rows) {
    AgentTask task;
    task.title = row.title;
    task.updatedAt = now - row.age;
    task.createdAt = task.updatedAt;
    task.status = row.status;
    task.modelID = row.model;
    task.pinned = row.pinned;
    tasks.push_back(task);
  }
  return tasks;
}

// The main window over a fresh data folder, empty or with the fixture tasks, in each appearance,
// and the tray menu of the fixture.
// Every window the gallery draws is searched for texts whose "&" Qt would hide; each is named once
// on standard error, which fails the gallery's check.
class AmpersandWatch final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint && widget && widget->isWindow()) {
      for (const QString& text : textsLosingAmpersand(*widget)) {
        if (reported_.contains(text)) continue;
        reported_.push_back(text);
        std::fprintf(stderr, "an \"&\" is lost in \"%s\"\n", text.toUtf8().constData());
      }
    }
    return false;
  }

 private:
  QStringList reported_;
};

bool shellScreens(const std::filesystem::path& folder) {
  bool ok = true;
  for (bool withTasks : {false, true}) {
    for (bool dark : {false, true}) {
      QTemporaryDir root;
      GalleryClock clock;
      AppEnvironment environment({std::filesystem::path(root.path().toStdString()),
                                  TaskStoreOptions{.clock = &clock, .calendar = LocalCalendar::named("UTC")}});
      environment.appearance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      if (withTasks) {
        const std::vector<AgentTask> tasks = sidebarFixture(clock.now());
        environment.tasks().setTasks(tasks);
        environment.tasks().setSelectedID(tasks[3].id);
      }
      RecordingUiServices services;
      AppShell shell(environment, services, galleryShellOptions());
      shell.showMainWindow();
      QWidget* window = shell.mainWindow();
      QApplication::processEvents();
      const std::string name = std::string(withTasks ? "main-sidebar-" : "main-empty-") + (dark ? "dark" : "light");
      ok &= window->grab().save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
      if (withTasks && !dark) {
        QMenu menu;
        fillTrayMenu(menu, trayMenuEntries(environment.tasks().tasks()), {});
        menu.adjustSize();
        ok &= menu.grab().save(QString::fromStdString((folder / "tray-menu.png").string()), "PNG");
      }
    }
  }
  return ok;
}

// The main window at its minimum size, showing a task whose workspace folder has a long name.
bool minimumWindowScreens(const std::filesystem::path& folder) {
  bool ok = true;
  const MockModelKey key;
  for (bool dark : {false, true}) {
    QTemporaryDir root;
    GalleryClock clock;
    const std::filesystem::path data(root.path().toStdString());
    AppEnvironment environment({data, TaskStoreOptions{.clock = &clock, .calendar = LocalCalendar::named("UTC")}});
    environment.appearance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    environment.catalog().setCustomModels({MockProviderClient::model()});
    std::vector<AgentTask> tasks = sidebarFixture(clock.now());
    AgentTask& shown = tasks[3];
    shown.modelID = MockProviderClient::model().id;
    shown.providerID = ProviderID::custom;
    const auto workspace = data / "Workspaces" / "find-large-files-in-my-home-folder-and-list-the-twenty-biggest";
    std::filesystem::create_directories(workspace);
    shown.workspacePath = workspace.string();
    TaskMessage prompt;
    prompt.text = "Find large files in my home folder and list the twenty biggest.";
    TaskMessage answer;
    answer.kind = TaskMessage::Kind::agentRun;
    answer.text = "The twenty biggest files take **41 GB**; the largest is `~/Videos/holiday.mkv` (8.2 GB).";
    answer.outcome = AgentRunOutcome::completed(answer.text);
    shown.messages = {prompt, answer};
    environment.tasks().setTasks(tasks);
    environment.tasks().setSelectedID(shown.id);
    RecordingUiServices services;
    AppShell shell(environment, services, galleryShellOptions());
    shell.showMainWindow();
    QWidget* window = shell.mainWindow();
    window->resize(window->minimumSize());
    QApplication::processEvents();
    QApplication::processEvents();
    const std::string name = std::string("window-minimum-") + (dark ? "dark" : "light") + ".png";
    ok &= window->grab().save(QString::fromStdString((folder / name).string()), "PNG");
  }
  return ok;
}

// An answer with a table of long paths, in the main window at its smallest with the plan panel
// and the drawer open, and at 1600 × 1000: every word in the table stays whole.
bool pathTableScreens(const std::filesystem::path& folder) {
  bool ok = true;
  const MockModelKey key;
  for (bool small : {true, false}) {
    for (bool dark : {false, true}) {
      QTemporaryDir root;
      GalleryClock clock;
      AppEnvironment environment({std::filesystem::path(root.path().toStdString()),
                                  TaskStoreOptions{.clock = &clock, .calendar = LocalCalendar::named("UTC")}});
      environment.appearance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      environment.catalog().setCustomModels({MockProviderClient::model()});
      AgentTask task;
      task.title = "Find the largest files";
      task.modelID = MockProviderClient::model().id;
      task.providerID = ProviderID::custom;
      TaskMessage prompt;
      prompt.text = "Which files in the workspace are the largest?";
      TaskMessage answer;
      answer.kind = TaskMessage::Kind::agentRun;
      answer.text = pathTableAnswer();
      answer.outcome = AgentRunOutcome::completed(answer.text);
      task.messages = {prompt, answer};
      environment.tasks().setTasks({task});
      environment.tasks().setSelectedID(task.id);
      RecordingUiServices services;
      AppShell shell(environment, services, galleryShellOptions());
      shell.showMainWindow();
      MainWindow* window = shell.mainWindow();
      window->resize(small ? window->minimumSize() : QSize(1600, 1000));
      if (auto* page = qobject_cast<TaskDetailView*>(window->view().detail())) {
        page->setPlanVisible(true, false);
        page->setDrawerVisible(small, false);
      }
      for (int turn = 0; turn < 4; ++turn) QApplication::processEvents();
      const std::string name =
          std::string("table-window-") + (small ? "small-" : "large-") + (dark ? "dark" : "light") + ".png";
      ok &= window->grab().save(QString::fromStdString((folder / name).string()), "PNG");
    }
  }
  return ok;
}

// The offscreen platform says so whenever a window asks for something only a real display does;
// the gallery only draws, so those notices are dropped and every other message still shows.
QtMessageHandler previousHandler = nullptr;

void dropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support propagateSizeHints()") ||
      message == QLatin1String("This plugin does not support raise()"))
    return;
  previousHandler(type, context, message);
}

// The offscreen platform's own screen is smaller than the main window's first size, which would
// shrink the window to fit it; a desktop monitor's screen shows the window as most users see it.
bool writeScreenConfig(QTemporaryFile& file) {
  if (!file.open()) return false;
  const QByteArray config = R"({"screens": [{"name": "gallery", "x": 0, "y": 0, "width": 1920, "height": 1200}]})";
  return file.write(config) == config.size() && file.flush();
}

bool grabTo(QWidget* page, const std::filesystem::path& file) {
  page->setAutoFillBackground(true);
  page->adjustSize();
  return page->grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velta-screenshots <folder>\n");
    return 2;
  }
  QTemporaryFile screens;
  if (!writeScreenConfig(screens)) {
    std::fprintf(stderr, "cannot write the offscreen screen configuration\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
  qputenv("VELTA_ANIMATIONS", "off");
  previousHandler = qInstallMessageHandler(dropOffscreenNotices);
  QApplication app(argc, argv);
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  AmpersandWatch ampersands;
  app.installEventFilter(&ampersands);

  ThemeApplier applier;
  bool ok = true;
  for (bool dark : {false, true}) {
    applier.setMode(dark ? ThemeMode::dark : ThemeMode::light);
    const char* suffix = dark ? "dark" : "light";
    std::unique_ptr<QWidget> tokens(tokensPage(dark));
    ok &= grabTo(tokens.get(), folder / (std::string("tokens-") + suffix + ".png"));
    std::unique_ptr<QWidget> controls(controlsPage(dark));
    ok &= grabTo(controls.get(), folder / (std::string("controls-") + suffix + ".png"));
    ok &= writeSettingsScreens(folder, dark);
    ok &= writeQuickTaskScreens(folder, dark);
    ok &= writeTaskScreens(folder, dark);
    ok &= writeTemplateScreens(folder, dark);
    ok &= writeModelPickerScreens(folder, dark);
    ok &= writePanelScreens(folder, dark);
    RecordingUiServices services;
    std::unique_ptr<QWidget> markdown(markdownPage(dark, services));
    ok &= grabTo(markdown.get(), folder / (std::string("markdown-") + suffix + ".png"));
  }
  // Built light, then switched to dark while shown: each must equal its built-dark twin.
  auto toDark = [&applier] { applier.setMode(ThemeMode::dark); };
  applier.setMode(ThemeMode::light);
  ok &= writeSwitchedTaskScreen(folder, toDark);
  applier.setMode(ThemeMode::light);
  ok &= writeSwitchedQuickScreen(folder, toDark);
  applier.setMode(ThemeMode::light);
  ok &= writeSettingsScreens(folder, false, toDark);
  ok &= shellScreens(folder);
  ok &= minimumWindowScreens(folder);
  ok &= pathTableScreens(folder);
  ok &= writePaletteScreens(folder);
  const AgentTask task = sampleTask();
  const std::string markdown = TaskTranscriptExporter::markdown(task);
  using TaskTranscriptExporter::Format;
  for (auto [format, name] : {std::pair{Format::markdown, "export-sample.md"}, std::pair{Format::pdf, "export-sample.pdf"}}) {
    if (auto failure = TaskTranscriptExporter::writeExport(folder / name, markdown, task.title, format)) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      ok = false;
    }
  }
  for (const char* name : {"tokens-light.png", "tokens-dark.png", "controls-light.png", "controls-dark.png",
                           "export-sample.md", "export-sample.pdf", "settings-providers-light.png",
                           "settings-providers-dark.png", "settings-models-light.png", "settings-models-dark.png",
                           "settings-agent-light.png", "settings-agent-dark.png", "persona-editor-light.png",
                           "persona-editor-dark.png", "settings-safety-light.png", "settings-safety-dark.png",
                           "settings-appearance-light.png", "settings-appearance-dark.png",
                           "settings-shortcuts-light.png", "settings-shortcuts-dark.png",
                           "settings-advanced-light.png", "settings-advanced-dark.png",
                           "settings-advanced-exporting-light.png", "settings-advanced-exporting-dark.png",
                           "quit-exporting-light.png", "quit-exporting-dark.png", "main-empty-light.png",
                           "main-empty-dark.png", "main-sidebar-light.png", "main-sidebar-dark.png",
                           "tray-menu.png", "markdown-light.png", "markdown-dark.png",
                           "palette-light.png", "palette-dark.png", "palette-nomatch.png",
                           "empty-state-light.png", "empty-state-dark.png", "empty-state-narrow.png",
                           "quick-idle-light.png", "quick-idle-dark.png", "quick-error-light.png", "quick-error-dark.png",
                           "quick-approval-light.png", "quick-approval-dark.png", "quick-answer-light.png",
                           "quick-answer-dark.png", "task-running-light.png", "task-running-dark.png",
                           "task-finished-light.png", "task-finished-dark.png", "task-unwritten-light.png",
                           "task-unwritten-dark.png", "task-moved-runs-light.png", "task-moved-runs-dark.png", "template-browser-light.png", "template-browser-dark.png",
                           "template-fill-light.png", "template-fill-dark.png",
                           "template-editor-light.png", "template-editor-dark.png", "model-picker-light.png",
                           "model-picker-dark.png", "model-chip-light.png", "model-chip-dark.png",
                           "plan-panel-light.png", "plan-panel-dark.png",
                           "drawer-live-light.png", "drawer-live-dark.png", "drawer-audit-light.png",
                           "drawer-audit-dark.png", "drawer-files-light.png", "drawer-files-dark.png",
                           "file-preview-light.png", "file-preview-dark.png", "task-info-light.png",
                           "task-info-dark.png", "step-thinking-light.png", "step-thinking-dark.png", "task-approval-light.png",
                           "task-approval-dark.png", "task-approval-once-light.png", "task-approval-once-dark.png",
                           "task-long-word-light.png", "task-long-word-dark.png", "step-long-command-light.png",
                           "step-long-command-dark.png", "window-minimum-light.png",
                           "window-minimum-dark.png", "switched-task-dark.png", "switched-quick-idle-dark.png",
                           "switched-settings-appearance-dark.png", "table-window-small-light.png",
                           "table-window-small-dark.png", "table-window-large-light.png", "table-window-large-dark.png"}) {
    if (std::filesystem::file_size(folder / name, error) == 0 || error) {
      std::fprintf(stderr, "not written: %s\n", (folder / name).c_str());
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
