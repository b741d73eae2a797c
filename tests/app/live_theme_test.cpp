// Windows that stay open while the appearance changes (light → dark → light, a new accent) draw
// exactly as the same windows built in the new appearance: the task page running and finished
// with its plan panel and drawer, the quick-task panel and the settings window. Also the colour
// tokens' distinct values the restyling relies on, themed icons, and literal "&" in labels.
#include <gmock/gmock.h>

#include <QApplication>
#include <QMessageBox>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/quick/quick_task_controller.h"
#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "gallery/gallery_shell.h"
#include "gallery/task_scene.h"
#include "providers/mock_provider_client.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/controls/literal_text.h"
#include "ui/controls/live_theme.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/theme_applier.h"
#include "ui/icons/velta_icons.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/settings/safety_settings_tab.h"
#include "views/settings/settings_view.h"
#include "views/task/conversation_view.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace live_theme_test {
namespace {

// Where two grabs differ; empty when they are alike.
QRect differences(const QImage& a, const QImage& b) {
  // Grabs of unequal size differ over the larger extent in each direction: 100x50 against 80x60
  // gives 100x60 at 0,0. The loop below relies on equal sizes, as it reads both images with the
  // bounds of the first.
  if (a.size() != b.size()) return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
  // One 32-bit format for both, so that a scan line can be read as an array of QRgb whatever
  // format the grab came in.
  const QImage left = a.convertToFormat(QImage::Format_ARGB32);
  const QImage right = b.convertToFormat(QImage::Format_ARGB32);
  QRect found;
  for (int y = 0; y < left.height(); ++y) {
    const auto* one = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const auto* two = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x) {
      // Uniting single pixels grows a bounding box: pixels at 3,4 and 10,6 give 8x3 at 3,4. The
      // box starts null, and a null rectangle adds nothing to a union.
      if (one[x] != two[x]) found |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

// A text caret blinks on its own clock: a thin upright strip may differ, nothing else.
bool sameApartFromCaret(const QImage& a, const QImage& b, std::string* where) {
  const QRect diff = differences(a, b);
  // The limit is on the box around all differences, not on their number: two pixels at x 10 and x
  // 12 already make it 3 wide and fail. `where` is written only on failure.
  if (diff.isEmpty() || (diff.width() <= 2 && diff.height() <= 40)) return true;
  *where = std::to_string(diff.x()) + "," + std::to_string(diff.y()) + " " + std::to_string(diff.width()) + "x" +
           std::to_string(diff.height());
  return false;
}

QImage grabbed(QWidget& widget) {
  // Handling one event may post another, such as a layout or repaint after a palette change, so a
  // single round could grab a widget halfway through its update.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  return widget.grab().toImage();
}

// Every scene once built and kept open across the changes, once built anew in each appearance.
class LiveTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the environment is built and removed only after it is gone, so the key is there
    // for the environment's whole life.
    setenv("VELTA_CUSTOM_API_KEY", "test-key", 1);
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{makeTempFolder("theme") / "VeltaAgent", {}});
    // The running task below names this model by its id, so the catalog has to hold it.
    environment_->catalog().setCustomModels({MockProviderClient::model()});
    AgentTask finished = finishedSalesTask();
    // Three days old: the sidebar shows it in an older group than the running task.
    finished.createdAt = finished.updatedAt = now() - std::chrono::hours(72);
    AgentTask running = makeTask("Build and test", now() - std::chrono::hours(50));
    running.modelID = MockProviderClient::model().id;
    running.providerID = ProviderID::custom;
    finishedID_ = finished.id;
    runningID_ = running.id;
    environment_->tasks().setTasks({finished, running});
    RunController* controller = environment_->hub().controller(runningID_);
    RunController::Fixture fixture;
    TaskPlan plan;
    // Each item has a different status, so colours that depend on the status are compared too; the
    // terminal lines below differ in kind for the same reason.
    plan.items.push_back(PlanItem{Uuid(), "Read the build files", PlanItemStatus::done, std::nullopt});
    plan.items.push_back(PlanItem{Uuid(), "Run the test suite", PlanItemStatus::failed, "2 tests failed"});
    plan.items.push_back(PlanItem{Uuid(), "Write a summary", PlanItemStatus::pending, std::nullopt});
    fixture.plan = plan;
    fixture.isRunning = true;
    controller->showFixture(fixture);
    controller->setFixtureEntry(0, RunEntry{liveBuildStep()});
    controller->appendFixtureLine(TerminalLine::Kind::meta, "run started");
    controller->appendFixtureLine(TerminalLine::Kind::stdout_, "[1/2] Building parser.cpp.o");
    controller->appendFixtureLine(TerminalLine::Kind::stderr_, "warning: unused variable 'count'");
    // Typed into the sidebar's search: what it shows must stay readable.
    environment_->tasks().setSearchText("s");
    environment_->tasks().setSelectedID(finishedID_);
    switchTo(ThemeMode::light);
  }

  void TearDown() override {
    quick_.clear();
    shells_.clear();
    environment_->hub().cancelAll();
    environment_.reset();
    unsetenv("VELTA_CUSTOM_API_KEY");
  }

  // As the app does: the store's choice, which the applier and the settings window follow.
  void switchTo(ThemeMode mode) {
    environment_->appearance().setThemeMode(mode);
    applier_.setMode(mode);
  }

  // `build` is a function and not a finished widget, so one scene can be built again and again,
  // each time in the appearance then in force.
  struct Scene {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> build;
  };

  std::unique_ptr<QWidget> taskPage(const Uuid& id) {
    auto page = std::make_unique<TaskDetailView>(*environment_, services_, [] {}, id);
    // A fixed size, because grabs of different sizes never compare as alike.
    page->resize(1000, 760);
    page->setPlanVisible(true);
    page->setDrawerVisible(true);
    page->show();
    return page;
  }

  std::unique_ptr<QWidget> quickPanel() {
    QuickTaskOptions options;
    options.makeHotKey = [] { return std::make_unique<GalleryHotKey>(); };
    // Each build adds a controller and none goes before TearDown, so a panel opened earlier stays
    // open beside the fresh one.
    quick_.push_back(std::make_unique<QuickTaskController>(*environment_, services_, options));
    quick_.back()->show();
    // The panel belongs to its controller: an empty child of it stands for it here.
    return std::make_unique<QWidget>(quick_.back()->panel());
  }

  std::unique_ptr<QWidget> mainWindow() {
    AppShellOptions options = galleryShellOptions();
    options.quit = [] {};
    shells_.push_back(std::make_unique<AppShell>(*environment_, services_, options));
    shells_.back()->showMainWindow();
    shells_.back()->mainWindow()->resize(1320, 860);
    // An empty child stands for the window, as with the quick panel: dropping it does not close
    // the window, which stays with its shell in shells_.
    return std::make_unique<QWidget>(shells_.back()->mainWindow());
  }

  // The desktop's own notice over the main window, as a refused quick-task key shows it.
  std::unique_ptr<QWidget> notice() {
    std::unique_ptr<QWidget> window = mainWindow();
    auto boxes = [] {
      std::set<QWidget*> found;
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget)) found.insert(widget);
      return found;
    };
    // Notices from earlier builds of this scene may still be open, so the new one is found as the
    // box that was not there before the call.
    const std::set<QWidget*> before = boxes();
    DesktopUiServices(window->parentWidget()).notify("Alt+Space does not open the quick-task panel",
                                                    "Another program already holds Alt+Space.");
    for (QWidget* box : boxes()) {
      if (before.contains(box)) continue;
      box->resize(500, 110);
      return std::make_unique<QWidget>(box);
    }
    ADD_FAILURE() << "no notice was shown";
    return window;
  }

  // `tab` is a position in the settings tabs: the scenes pass 4 for appearance and 2 for safety,
  // so moving a tab means changing those numbers.
  std::unique_ptr<QWidget> settingsWindow(int tab) {
    SettingsStores stores{environment_->appearance(), environment_->vault(), environment_->catalog(),
                          environment_->settings(), environment_->personas(), fixedEnvironment({})};
    stores.services = &services_;
    auto view = std::make_unique<SettingsView>(stores);
    view->tabs()->setCurrentIndex(tab);
    view->show();
    return view;
  }

  // Tests call this more than once and pair the results by index, so the order must be the same on
  // every call. Nothing is built until a scene's `build` runs.
  std::vector<Scene> scenes() {
    return {
        {"task page, running", [this] { return taskPage(runningID_); }},
        {"task page, finished", [this] { return taskPage(finishedID_); }},
        {"quick-task panel", [this] { return quickPanel(); }},
        {"main window, sidebar searched", [this] { return mainWindow(); }},
        {"settings, appearance", [this] { return settingsWindow(4); }},
        {"settings, safety", [this] { return settingsWindow(2); }},
        {"a notice over the main window", [this] { return notice(); }},
    };
  }

  // The window a scene's widget stands for (the quick panel's and main window's stand-ins are inside them).
  static QWidget& shown(QWidget& widget) { return *widget.window(); }

  ThemeApplier applier_;
  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  // Both own what the scenes only stand for, so they keep the windows open from one change of
  // appearance to the next.
  std::vector<std::unique_ptr<QuickTaskController>> quick_;
  std::vector<std::unique_ptr<AppShell>> shells_;
  Uuid finishedID_;
  Uuid runningID_;
};

TEST_F(LiveTheme, OpenWindowsDrawAsWindowsBuiltInTheNewAppearance) {
  std::vector<std::unique_ptr<QWidget>> open;
  // Built once, in light, and never rebuilt; whatever these windows show later has come through
  // restyling.
  for (const Scene& scene : scenes()) open.push_back(scene.build());
  // The way back to light counts as much as the way to dark: it fails if a colour was turned dark
  // but could not be traced back to its token.
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    switchTo(mode);
    const std::vector<Scene> all = scenes();
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(std::string(all[i].name) + (mode == ThemeMode::dark ? ", now dark" : ", light again"));
      // Grabbed before its fresh twin is built, so that building the twin cannot be what brought
      // the open window up to date.
      const QImage switched = grabbed(shown(*open[i]));
      std::unique_ptr<QWidget> fresh = all[i].build();
      const QImage built = grabbed(shown(*fresh));
      std::string where;
      EXPECT_TRUE(sameApartFromCaret(switched, built, &where)) << "differs at " << where;
    }
  }
}

TEST_F(LiveTheme, ANewAccentReachesOpenWindows) {
  std::vector<std::unique_ptr<QWidget>> open;
  for (const Scene& scene : scenes()) open.push_back(scene.build());
  // As the shell does: the store sets the accent the tokens read, then the palette follows.
  environment_->appearance().setAccent(AccentChoice::emerald);
  applier_.refresh();
  const std::vector<Scene> all = scenes();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    const QImage switched = grabbed(shown(*open[i]));
    std::unique_ptr<QWidget> fresh = all[i].build();
    std::string where;
    EXPECT_TRUE(sameApartFromCaret(switched, grabbed(shown(*fresh)), &where)) << "differs at " << where;
  }
  // The tokens read one accent that outlives this fixture, so emerald would otherwise carry over
  // into later tests.
  environment_->appearance().setAccent(AccentChoice::violet);
}

TEST_F(LiveTheme, ThemeSystemFollowsTheDesktopWhileTheSettingsWindowIsOpen) {
  switchTo(ThemeMode::system);
  applier_.setDesktopScheme(2);  // light
  std::unique_ptr<QWidget> window = settingsWindow(4);
  // settingsWindow makes a SettingsView and returns it as a plain QWidget, which is what makes
  // this cast valid.
  auto& settings = static_cast<SettingsView&>(*window);
  EXPECT_FALSE(settings.drawsDarkNow());
  applier_.setDesktopScheme(1);  // the desktop turned dark
  EXPECT_TRUE(settings.drawsDarkNow());
  // Neither of the two values above. Coming straight from dark, it must give light and not keep
  // the last look.
  applier_.setDesktopScheme(0);
  EXPECT_FALSE(settings.drawsDarkNow());
  // Forced light ignores the desktop.
  switchTo(ThemeMode::light);
  applier_.setDesktopScheme(1);
  EXPECT_FALSE(settings.drawsDarkNow());
}

TEST_F(LiveTheme, ANewChatFontSizeLaysAnOpenConversationOutAgain) {
  std::unique_ptr<QWidget> window = taskPage(finishedID_);
  auto& page = static_cast<TaskDetailView&>(*window);
  ASSERT_NE(page.conversation(), nullptr);
  // The height the content asks for, not the height on screen, which the fixed page size would
  // hold constant.
  const int before = page.conversation()->scrollArea()->widget()->sizeHint().height();
  environment_->appearance().setChatFontSize(18);
  QCoreApplication::processEvents();
  // Asked for again, not kept from before the change, so the test also holds if the page replaces
  // its conversation view.
  ASSERT_NE(page.conversation(), nullptr);
  EXPECT_GT(page.conversation()->scrollArea()->widget()->sizeHint().height(), before);
}

TEST(ColorTokens, EveryValueNamesOneTokenInBothAppearancesAndEveryAccent) {
  // Restyling maps a colour back to its token by value: no two tokens may share one.
  std::map<QRgb, ColorToken> owner;
  const AccentChoice accents[] = {AccentChoice::violet, AccentChoice::graphite, AccentChoice::sky,
                                  AccentChoice::emerald, AccentChoice::amber};
  for (ColorToken token : kAllColorTokens) {
    for (bool dark : {false, true}) {
      for (AccentChoice accent : accents) {
        const QColor color = resolveColor(token, dark, accent);
        // emplace keeps an existing entry and returns it, so `at` names the first token that had
        // this colour. A token that ignores the accent meets its own entry five times and passes;
        // a second token with the same value fails. The key leaves out opacity, so two tokens that
        // differ only in alpha would clash as well.
        const auto [at, added] = owner.emplace(color.rgb(), token);
        EXPECT_EQ(at->second, token) << color.name().toStdString() << " is both " << colorTokenName(at->second)
                                     << " and " << colorTokenName(token);
        EXPECT_EQ(tokenOfColor(color), token) << color.name().toStdString();
        // A colour resolved for either appearance and any accent must come out as the token's
        // present colour. veltaColor takes no accent, so one resolved for sky, for example, ends
        // in the accent now in force.
        for (bool now : {false, true}) EXPECT_EQ(followTheme(color, now), veltaColor(token, now));
      }
    }
  }
  // Colours that belong to no token, a fully transparent one among them, must pass through
  // restyling unchanged.
  for (const QColor& other : {QColor(Qt::black), QColor(0x7A, 0x5A, 0xF1), QColor(0, 0, 0, 0)}) {
    EXPECT_FALSE(tokenOfColor(other).has_value()) << other.name().toStdString();
    EXPECT_EQ(followTheme(other, true), other);
  }
  // White is the light surface as a fill, and stays white as ink (text and icons on accent fills).
  EXPECT_EQ(followTheme(Qt::white, true, ColorUse::fill), veltaColor(ColorToken::surface, true));
  EXPECT_EQ(followTheme(Qt::white, true, ColorUse::ink), QColor(Qt::white));
}

TEST(LiveThemeRestyle, PaletteStyleSheetDocumentAndIconFollowTheirTokens) {
  QWidget window;
  window.setPalette(ThemeApplier::paletteFor(false));
  auto* label = new QWidget(&window);
  tintText(*label, veltaColor(ColorToken::danger, false));
  auto* button = new QPushButton("Keys", &window);
  // The surface colour must follow the theme, while the border's colour belongs to no token and
  // must survive as it is.
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #ffffff; border: 1px solid %2; }")
                            .arg(veltaColor(ColorToken::surface, false).name(), QColor(0x12, 0x34, 0x56).name()));
  auto* feed = new QPlainTextEdit(&window);
  // This is what sets the two editors apart: both hold text given the same explicit colour, but
  // only the read-only one is expected to be recoloured.
  feed->setReadOnly(true);
  QTextCharFormat format;
  format.setForeground(veltaColor(ColorToken::textPrimary, false));
  QTextCursor(feed->document()).insertText("stdout line", format);
  auto* typed = new QPlainTextEdit(&window);
  QTextCursor(typed->document()).insertText("typed", format);

  // The palette serves the roles a widget has not set for itself; restyleWidget handles colours
  // written into widget palettes, style sheets and documents.
  window.setPalette(ThemeApplier::paletteFor(true));
  restyleWidget(window, true);

  EXPECT_EQ(label->palette().color(QPalette::WindowText), veltaColor(ColorToken::danger, true));
  // Only the text was tinted, so the background has to come from the window's new palette.
  EXPECT_EQ(label->palette().color(QPalette::Window), veltaColor(ColorToken::background, true));
  // The same white: a surface behind, ink on it.
  EXPECT_EQ(button->styleSheet(), QStringLiteral("QPushButton { background: %1; color: #ffffff; border: 1px solid #123456; }")
                                      .arg(veltaColor(ColorToken::surface, true).name()));
  EXPECT_EQ(feed->document()->begin().begin().fragment().charFormat().foreground().color(),
            veltaColor(ColorToken::textPrimary, true));
  // What the user types keeps its own history; it draws in the palette's colours anyway.
  EXPECT_EQ(typed->document()->begin().begin().fragment().charFormat().foreground().color(),
            veltaColor(ColorToken::textPrimary, false));
  // Recolouring typed text must not cost the user the undo step made by the insertion above.
  EXPECT_TRUE(typed->document()->isUndoAvailable());
}

TEST(LiveThemeRestyle, ThemedIconsDrawInTheAppearanceOfTheMoment) {
  ThemeApplier applier;
  applier.setMode(ThemeMode::light);
  // Made once, in light, with the light colour; the later checks ask this same icon for new
  // pixmaps.
  const QIcon icon = themedIcon("stop.fill", veltaColor(ColorToken::danger, false), QSize(32, 32));
  // Takes the first fully opaque pixel, because smoothed edges are partly transparent and would
  // not give the exact tint. An image with no such pixel gives an invalid colour, which equals
  // neither expected one.
  auto tintOf = [&icon] {
    const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) == 255) return QColor(image.pixel(x, y));
    return QColor();
  };
  EXPECT_EQ(tintOf(), veltaColor(ColorToken::danger, false));
  applier.setMode(ThemeMode::dark);
  EXPECT_EQ(tintOf(), veltaColor(ColorToken::danger, true));
  // Icons draw by a mode they are never handed, so it is put back to light for the tests that
  // follow.
  applier.setMode(ThemeMode::light);
}

TEST(LiteralText, AmpersandsShowAsTyped) {
  struct Case {
    const char* text;
    // True where a lone "&" would vanish from a Qt label. Qt takes "&" before a character as a
    // shortcut mark and "&&" as one visible ampersand, so "AT&T" loses its sign, while "&File" and
    // "Save &As" mean theirs as marks.
    bool loses;
  };
  const Case cases[] = {
      {"Providers & Keys…", true},   {"AppleScript & workspace boundaries", true},
      {"Delete Task & Workspace", true}, {"AT&T", true},
      {"trailing &", true},          {"Approve && Remember", false},
      {"&File", false},              {"Save &As", false},
      {"no ampersand", false},       {"&& alone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(losesAmpersand(QString::fromUtf8(c.text)), c.loses);
    // Holds for the cases that lose nothing as well: escaping must never produce a text that loses
    // an ampersand.
    EXPECT_FALSE(losesAmpersand(literalText(QString::fromUtf8(c.text))));
  }
  // Each "&" is doubled, even in a pair, since the input is taken as the text to be seen: "&&"
  // becomes "&&&&" and shows as two. Escaping a text twice would therefore show too many.
  EXPECT_EQ(literalText("A & B && C"), QStringLiteral("A && B &&&& C"));
}

TEST(LiteralText, TheWidgetWalkFindsEveryLostAmpersand) {
  QWidget window;
  new QPushButton("Providers & Keys…", &window);
  new QPushButton(literalText("Delete Task & Workspace"), &window);
  auto* box = new QGroupBox("AppleScript & workspace boundaries", &window);
  // Nested in the group box, so the walk has to go below the window's direct children to find the
  // tab.
  auto* tabs = new QTabBar(box);
  tabs->addTab("Files & Folders");
  tabs->addTab(literalText("Providers & Keys"));
  auto* tool = new QToolButton(&window);
  auto* menu = new QMenu(tool);
  menu->addAction("Export & Share");
  menu->addAction(literalText("Approve & Remember"));
  tool->setMenu(menu);
  // The menu can now be reached in two ways, as the button's menu and through its action.
  tool->addAction(menu->menuAction());
  const QStringList found = textsLosingAmpersand(window);
  // The matcher wants exactly these four, so it fails on an escaped text reported by mistake and
  // also if "Export & Share" is listed twice.
  EXPECT_THAT(found, ::testing::UnorderedElementsAre(QString("Providers & Keys…"), QString("AppleScript & workspace boundaries"),
                                                     QString("Files & Folders"), QString("Export & Share")));
}

TEST(LiteralText, SettingsSectionsAndTabsShowTheirAmpersands) {
  const std::filesystem::path root = makeTempFolder("literal") / "VeltaAgent";
  AppEnvironment environment(AppEnvironmentOptions{root, {}});
  RecordingUiServices services;
  SettingsStores stores{environment.appearance(), environment.vault(), environment.catalog(), environment.settings(),
                        environment.personas(), fixedEnvironment({})};
  stores.services = &services;
  SettingsView view(stores);
  EXPECT_TRUE(textsLosingAmpersand(view).isEmpty()) << textsLosingAmpersand(view).join(" | ").toStdString();
  // tabText returns the stored text, so the pair here is one ampersand on screen. It also shows
  // that the sign was escaped and not left out, which the check above would accept.
  EXPECT_EQ(view.tabs()->tabBar()->tabText(0), QStringLiteral("Providers && Keys"));
}

}  // namespace
}  // namespace live_theme_test
}  // namespace velta::testing
