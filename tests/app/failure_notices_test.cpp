// Every place the user changes something in the app, with the write of its store made to fail
// (a full disk, or a folder or file in the way): the failure is said in a notice that stands over
// a window still open when the change returns (never the sheet that closed after it), once per
// failure, naming the file and the reason. The app is the real one: its shell, its windows, its
// settings and the desktop services, driven with the mouse where the user uses it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <functional>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar_view.h"
#include "app/shell/windowed_app.h"
#include "model/template_library.h"
#include "platform/atomic_file.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_settings.h"
#include "ui/shell/task_row.h"
#include "views/panels/template_browser_view.h"
#include "views/panels/template_editor_sheet.h"
#include "views/panels/template_fill_sheet.h"
#include "views/settings/advanced_settings_tab.h"
#include "views/settings/agent_settings_tab.h"
#include "views/settings/appearance_settings_tab.h"
#include "views/settings/persona_editor_sheet.h"
#include "views/settings/safety_settings_tab.h"
#include "views/settings/settings_view.h"
#include "views/settings/settings_widgets.h"
#include "views/settings/stepper_row.h"

namespace velta::testing {
namespace failure_notices_test {
namespace {

namespace fs = std::filesystem;

// The whole app over a fresh data folder, its main window shown, with the desktop's services.
struct App {
  fs::path root = makeTempFolder("notices") / "VeltaAgent";
  std::unique_ptr<AppEnvironment> environment;
  DesktopUiServices services;
  std::unique_ptr<AppShell> shell;
  AgentTask stored = makeTask("Stored", at(1'800'000'000));

  App() {
    appSettings()->clear();
    fs::create_directories(root / "Tasks");
    PersistenceService(root).writeJSON(root / "Tasks" / taskFileName(stored.id), stored.toJSON());
    TaskTemplate mine;
    mine.title = "Mine";
    mine.prompt = "Tidy {{folder}}";
    TaskTemplate other;
    other.title = "Also mine";
    other.prompt = "List the folders";
    PersistenceService(root).writeJSON(root / "templates.json", Json::array({mine.toJSON(), other.toJSON()}));
    environment = std::make_unique<AppEnvironment>(AppEnvironmentOptions{root, {}});
    AppShellOptions options;
    options.trayAvailable = false;
    options.quit = [] {};
    options.settingsContent = settingsContent;
    shell = std::make_unique<AppShell>(*environment, services, options);
    shell->showMainWindow();
    settle();
    // The first show's own note (no global key on this platform) is not what the tests look for.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(window)) box->close();
    settle();
  }

  ~App() {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(window)) delete box;
    shell.reset();
    environment.reset();
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  MainWindow& window() { return *shell->mainWindow(); }

  SettingsView& settings() {
    shell->openSettingsWindow();
    settle();
    return *shell->settingsWindow()->findChild<SettingsView*>();
  }

  TemplateBrowserView& browser() {
    window().action(QString::fromUtf8("Browse Templates\u2026"))->trigger();
    settle();
    return *window().view().templateBrowser();
  }
};

template <typename Widget>
Widget* shownWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<Widget*>(window); found && found->isVisible()) return found;
  return nullptr;
}

void click(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  // A check box takes the click on its box (its row may be wider than its label).
  const QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(6, button->height() / 2) : button->rect().center();
  QTest::mouseClick(button, Qt::LeftButton, {}, at);
  App::settle();
}

// Saves with a sheet's enabled Save, which closes the sheet.
void saveClosing(QWidget* sheet, QAbstractButton* save) {
  ASSERT_TRUE(save->isEnabled());
  QPointer<QWidget> open(sheet);
  click(save);
  ASSERT_TRUE(!open || !open->isVisible()) << "Save closes the sheet";
}

// Brings `tab` forward as the user does, with a click on its tab.
template <typename Tab>
Tab* onTab(SettingsView& view, Tab* tab) {
  QTabBar* bar = view.tabs()->tabBar();
  const int index = view.tabs()->indexOf(tab);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  App::settle();
  return tab;
}

// Types into `field` once its window takes keys (a window manager gives the focus later).
void type(QWidget* field, const QString& text) {
  QWidget* window = field->window();
  window->activateWindow();
  (void)QTest::qWaitForWindowActive(window, 2000);
  field->setFocus();
  QTest::keyClicks(field, text);
  App::settle();
  EXPECT_TRUE(field->property("plainText").toString().contains(text) || field->property("text").toString().contains(text))
      << "typed elsewhere";
}

// The failure notices on screen.
std::vector<QMessageBox*> noticesShown() {
  std::vector<QMessageBox*> shown;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) shown.push_back(box);
  return shown;
}

QString noticeText(const QMessageBox& box) { return box.text() + "\n" + box.detailedText(); }

enum class Break { fullDisk, inTheWay };

// One place the user changes something, the file its store writes and what stands in that
// file's way for Break::inTheWay (a folder; a file where the file's folder should be).
struct Place {
  const char* name;
  std::function<fs::path(App&)> file;
  std::function<void(App&)> change;
};

fs::path inRoot(App& app, const char* name) { return app.root / name; }

const std::vector<Place>& places() {
  static const std::vector<Place> all = {
      {"appearance tab: theme", [](App& a) { return inRoot(a, "appearance.json"); },
       [](App& a) {
         SettingsView& view = a.settings();
         auto* picker = onTab(view, view.appearanceTab())->themePicker();
         click(picker->button(picker->current() == 2 ? 1 : 2));
       }},
      {"agent tab: max steps", [](App& a) { return inRoot(a, "AgentSettings.json"); },
       [](App& a) {
         SettingsView& view = a.settings();
         click(onTab(view, view.agentTab())->maxStepsRow()->upButton());
       }},
      {"safety tab: script approval", [](App& a) { return inRoot(a, "AgentSettings.json"); },
       [](App& a) {
         SettingsView& view = a.settings();
         click(onTab(view, view.safetyTab())->appleScriptToggle());
       }},
      {"persona editor sheet: save", [](App& a) { return inRoot(a, "personas.json"); },
       [](App& a) {
         SettingsView& view = a.settings();
         click(onTab(view, view.agentTab())->newPersonaButton());
         auto* sheet = shownWindow<PersonaEditorSheet>();
         ASSERT_NE(sheet, nullptr);
         type(sheet->nameField(), "Reviewer");
         type(sheet->promptEditor(), "Be brief.");
         saveClosing(sheet, sheet->saveButton());
       }},
      {"template editor sheet: save", [](App& a) { return inRoot(a, "templates.json"); },
       [](App& a) {
         click(a.browser().newButton());
         auto* sheet = shownWindow<TemplateEditorSheet>();
         ASSERT_NE(sheet, nullptr);
         type(sheet->titleField(), "Backup");
         type(sheet->promptEditor(), "Copy it all");
         saveClosing(sheet, sheet->saveButton());
       }},
      {"template editor sheet: delete", [](App& a) { return inRoot(a, "templates.json"); },
       [](App& a) {
         TemplateRow* row = nullptr;
         for (TemplateRow* listed : a.browser().rows())
           if (!row && listed->editButton()) row = listed;
         ASSERT_NE(row, nullptr);
         click(row->editButton());
         auto* sheet = shownWindow<TemplateEditorSheet>();
         ASSERT_NE(sheet, nullptr);
         click(sheet->deleteButton());
       }},
      {"template fill sheet: use", [](App& a) { return a.root / "Tasks"; },
       [](App& a) {
         TemplateRow* row = a.browser().row("Mine");
         ASSERT_NE(row, nullptr);
         click(row);
         auto* sheet = shownWindow<TemplateFillSheet>();
         ASSERT_NE(sheet, nullptr);
         type(sheet->fields().front(), "Downloads");
         click(sheet->useButton());
       }},
      {"File menu: New Task", [](App& a) { return a.root / "Tasks"; },
       [](App& a) { a.window().action("New Task")->trigger(); }},
      {"task row menu: Pin", [](App& a) { return a.root / "Tasks" / taskFileName(a.stored.id); },
       [](App& a) {
         TaskRow* row = a.window().view().sidebar().row(a.stored.id);
         ASSERT_NE(row, nullptr);
         std::unique_ptr<QMenu> menu = row->contextMenu();
         for (QAction* action : menu->actions())
           if (action->text() == "Pin" || action->text() == "Unpin") action->trigger();
       }},
      {"task row menu: Rename", [](App& a) { return a.root / "Tasks" / taskFileName(a.stored.id); },
       [](App& a) {
         TaskRow* row = a.window().view().sidebar().row(a.stored.id);
         ASSERT_NE(row, nullptr);
         std::unique_ptr<QMenu> menu = row->contextMenu();
         for (QAction* action : menu->actions())
           if (action->text().startsWith("Rename")) action->trigger();
         auto* prompt = shownWindow<QInputDialog>();
         ASSERT_NE(prompt, nullptr);
         auto* field = prompt->findChild<QLineEdit*>();
         ASSERT_NE(field, nullptr);
         field->selectAll();
         type(field, "Renamed " + QString::number(a.environment->tasks().task(a.stored.id)->title.size()));
         QTest::keyClick(field, Qt::Key_Return);
         App::settle();
       }},
      {"advanced tab: import", [](App& a) { return a.root / "Tasks"; },
       [](App& a) {
         AgentTask incoming = makeTask("Imported", at(1'800'000'500));
         const fs::path file = makeTempFolder("export") / "tasks.json";
         writeFile(file, Json::array({incoming.toJSON()}).dump());
         SettingsView& view = a.settings();
         QPushButton* button = onTab(view, view.advancedTab())->taskImportButton();
         click(button);
         auto* chooser = shownWindow<QFileDialog>();
         ASSERT_NE(chooser, nullptr);
         // Typed into the chooser's name field and confirmed, as the user does.
         auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
         ASSERT_NE(name, nullptr);
         name->setText(QString::fromStdString(file.string()));
         QTest::keyClick(name, Qt::Key_Return);
       }},
  };
  return all;
}

// Puts the break in place; whatever it takes stays until the returned guard goes.
std::shared_ptr<void> breakWrites(App& app, Break kind, const fs::path& file) {
  if (kind == Break::fullDisk) return std::make_shared<FullDiskUnder>(app.root);
  if (file.extension() == ".json") {
    fs::remove(file);
    fs::create_directories(file);
  } else {  // a folder: a file in its place
    fs::remove_all(file);
    writeFile(file, "in the way");
  }
  return nullptr;
}

// The one notice the failure made: shown over a window still open, naming the file and why.
void expectOneNotice(const fs::path& file, const char* reason) {
  ASSERT_TRUE(QTest::qWaitFor([] { return !noticesShown().empty(); }, 10'000)) << "no notice";
  App::settle();
  const std::vector<QMessageBox*> shown = noticesShown();
  std::string all;
  for (QMessageBox* box : shown) all += noticeText(*box).toStdString() + "\n---\n";
  ASSERT_EQ(shown.size(), 1u) << all;
  const QString text = noticeText(*shown[0]);
  EXPECT_TRUE(text.contains(QString::fromStdString(file.string()))) << text.toStdString();
  EXPECT_TRUE(text.contains(reason)) << text.toStdString();
  QWidget* over = shown[0]->parentWidget();
  ASSERT_NE(over, nullptr);
  EXPECT_TRUE(over->window()->isVisible()) << "over a window that closed: " << over->metaObject()->className();
  EXPECT_EQ(qobject_cast<TemplateEditorSheet*>(over->window()), nullptr);
  EXPECT_EQ(qobject_cast<PersonaEditorSheet*>(over->window()), nullptr);
  EXPECT_EQ(qobject_cast<TemplateFillSheet*>(over->window()), nullptr);
}

TEST(FailureNotices, EveryPlaceSaysEveryFailedWriteInAWindowThatStays) {
  for (const Place& place : places()) {
    for (const Break kind : {Break::fullDisk, Break::inTheWay}) {
      SCOPED_TRACE(std::string(place.name) + (kind == Break::fullDisk ? ", full disk" : ", something in the way"));
      App app;
      const fs::path file = place.file(app);
      const char* reason = kind == Break::fullDisk                     ? "No space left on device"
                           : file.extension() == ".json"              ? "Is a directory"
                                                                       : "Not a directory";
      std::shared_ptr<void> broken = breakWrites(app, kind, file);
      place.change(app);
      expectOneNotice(file, reason);
      if (HasFatalFailure()) continue;

      // Dismissed, the next failure of the same change is said again, once.
      click(noticesShown()[0]->button(QMessageBox::Ok));
      ASSERT_TRUE(noticesShown().empty());
      place.change(app);
      expectOneNotice(file, reason);
    }
  }
}

// One failure, said once: every store, its writes failing the same way change after change
// (each write names a temporary file of its own), raises one notice while that one is open,
// not one per write.
TEST(FailureNotices, EveryStoreSaysARepeatedFailureOnce) {
  const struct {
    const char* name;
    std::function<void(App&, int)> change;
  } stores[] = {
      {"appearance", [](App& a, int n) { a.environment->appearance().setChatFontSize(12 + n); }},
      {"agent settings",
       [](App& a, int n) {
         AgentSettings settings = a.environment->settings().settings();
         settings.maxSteps = 10 + n;
         a.environment->settings().setSettings(settings);
       }},
      {"templates",
       [](App& a, int n) {
         TaskTemplate item;
         item.title = "T" + std::to_string(n);
         item.prompt = "Do it";
         a.environment->templates().add(item);
       }},
      {"personas",
       [](App& a, int n) {
         Persona persona;
         persona.name = "P" + std::to_string(n);
         persona.systemPrompt = "Be brief.";
         a.environment->personas().add(persona);
       }},
      {"tasks",
       [](App& a, int n) {
         AgentTask task = *a.environment->tasks().task(a.stored.id);
         task.title = "Changed " + std::to_string(n);
         a.environment->tasks().update(task, false);
         a.environment->tasks().waitForWrites();
       }},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    App app;
    FullDiskUnder full(app.root);
    for (int n = 0; n < 3; ++n) {
      store.change(app, n);
      App::settle();
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return !noticesShown().empty(); }, 10'000)) << "no notice";
    App::settle();
    std::string all;
    for (QMessageBox* box : noticesShown()) all += noticeText(*box).toStdString() + "\n---\n";
    EXPECT_EQ(noticesShown().size(), 1u) << all;
  }
}

// A failure while another's notice is still open is said beside it, not swallowed: another
// store's (from the main window, which the notice over Settings leaves free), and the same
// store's again for another reason (a change made elsewhere than the blocked Settings window).
TEST(FailureNotices, AFailureDuringAnotherIsSaidToo) {
  App app;
  fs::create_directories(app.root / "personas.json");
  places()[3].change(app);  // the persona editor's Save
  ASSERT_TRUE(QTest::qWaitFor([] { return noticesShown().size() == 1; }, 10'000));
  fs::remove(app.root / "personas.json");
  {
    FullDiskUnder full(app.root);
    app.window().action("New Task")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return noticesShown().size() == 2; }, 10'000));
    Persona second;
    second.name = "Second";
    second.systemPrompt = "Again.";
    app.environment->personas().add(second);
    ASSERT_TRUE(QTest::qWaitFor([] { return noticesShown().size() == 3; }, 10'000));
  }
  int personas = 0;
  int tasks = 0;
  for (QMessageBox* box : noticesShown()) {
    personas += noticeText(*box).contains("personas.json");
    tasks += noticeText(*box).contains(QString::fromStdString((app.root / "Tasks").string()));
    EXPECT_TRUE(box->parentWidget()->window()->isVisible());
  }
  EXPECT_EQ(personas, 2);
  EXPECT_EQ(tasks, 1);
}


// What the desktop was asked to open.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// Without a session bus no file manager can be asked to select the file: its folder opens at
// once, and nothing else is said.
TEST(FailureNotices, ShowInFileManagerWithoutASessionBusOpensTheFolder) {
  if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus answers here";
  const fs::path folder = makeTempFolder("reveal");
  writeFile(folder / "tasks.json", "[]");
  OpenedUrls opened;
  QDesktopServices::setUrlHandler("file", &opened, "open");
  DesktopUiServices services;
  services.reveal(folder / "tasks.json");
  QApplication::processEvents();
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QMessageBox*>(window) && window->isVisible()) << "said as failed";
}

}  // namespace
}  // namespace failure_notices_test
}  // namespace velta::testing

#include "failure_notices_test.moc"
