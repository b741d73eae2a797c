/*
 * Builds the main window: a menu bar over a splitter with the task sidebar on the left and, on the
 * right, either the selected task's page or an empty state that starts new tasks. Menu actions,
 * palette items and page callbacks call the shell or change the stores, and the stores' change
 * signals then bring the view up to date. The palette and the template browser thus open and close
 * by flags in AppUIState, which several callers can set. The window's geometry is set twice, once
 * before it has a frame and once when the frame's margins are known.
 */
#include "app/shell/main_window.h"

#include "ui/shell/app_shortcuts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QSplitter>
#include <QStackedLayout>

#include "app/shell/app_shell.h"
#include "app/shell/new_task.h"
#include "app/shell/sidebar_view.h"
#include "model/template_library.h"
#include "ui/controls/logo_glyph.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_color.h"
#include "views/task/task_detail_view.h"
#include "views/task/task_rules.h"

namespace velta {

// ---- PaletteOverlay

PaletteOverlay::PaletteOverlay(std::vector<PaletteItem> items, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
  setObjectName("paletteOverlay");
  // Nearly transparent, yet it takes the clicks around the panel.
  setAttribute(Qt::WA_NoSystemBackground);
  // The member is passed because the parameter was already moved from in the initialiser list.
  panel_ = new CommandPaletteView(std::move(items), onDismiss_, this);
  // The parent must not be null. No layout manages the overlay, so its owner has to resize it
  // later, as MainWindowView::resizeEvent does.
  setGeometry(parent->rect());
}

// A press outside the panel dismisses the palette. The callback clears the flag and followPalette
// then starts removing this overlay, so nothing here touches it afterwards.
void PaletteOverlay::mousePressEvent(QMouseEvent* event) {
  if (!panel_->geometry().contains(event->position().toPoint()) && onDismiss_) return onDismiss_();
  QWidget::mousePressEvent(event);
}

void PaletteOverlay::resizeEvent(QResizeEvent* event) {
  // Centred across, at a fixed distance from the top: a panel 600 wide in an overlay 1000 wide
  // starts at (1000 - 600) / 2 = 200.
  panel_->move((width() - panel_->width()) / 2, 64);
  QWidget::resizeEvent(event);
}

// ---- MainWindowView

namespace {

// A view whose own event may have led here is deleted once that event is done.
void retire(QWidget* view) {
  // Null on the first call from showDetail, when no page came before.
  if (!view) return;
  // Hidden at once, since deleteLater leaves the widget alive until control is back in the event
  // loop.
  view->hide();
  view->deleteLater();
}

}  // namespace

MainWindowView::MainWindowView(AppShell& shell, QWidget* parent)
    : QWidget(parent), shell_(shell), environment_(shell.environment()) {
  // The window holds the minimum size: its view, under the menu bar, gets what is left of it.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setChildrenCollapsible(true);
  splitter_->setHandleWidth(1);
  sidebar_ = new SidebarView(environment_, shell_, shell_.services());
  sidebar_->setMinimumWidth(260);
  sidebar_->setMaximumWidth(360);
  detailHost_ = new QWidget;
  detailStack_ = new QStackedLayout(detailHost_);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(detailHost_);
  splitter_->setCollapsible(0, true);
  splitter_->setCollapsible(1, false);
  // Extra width goes to the detail side; the sidebar keeps its own when the window grows.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({260, 1060});
  layout->addWidget(splitter_);

  TaskStore& store = environment_.tasks();
  connect(&store, &TaskStore::selectedIDChanged, this, &MainWindowView::showDetail);
  // The list matters as well as the selection: a selected task can be removed while its ID stays
  // selected. showDetail returns early when the right page is up, so frequent signals do not
  // rebuild it.
  connect(&store, &TaskStore::tasksChanged, this, &MainWindowView::showDetail);
  connect(&environment_.uiState(), &AppUIState::showCommandPaletteChanged, this, &MainWindowView::followPalette);
  // The empty state shows what a new task gets, as the sidebar footer does.
  connect(&environment_.settings(), &AgentSettingsStore::settingsChanged, this, &MainWindowView::followDefaults);
  connect(&environment_.catalog(), &ObservableModelCatalog::changed, this, &MainWindowView::followDefaults);
  connect(&environment_.uiState(), &AppUIState::showTemplateBrowserChanged, this,
          &MainWindowView::followTemplateBrowser);
  // Signals report only later changes, so the state that already holds is read once here.
  showDetail();
  followPalette();
  followTemplateBrowser();
}

// The items are a snapshot of the templates and tasks at this moment, built-in templates first.
// followPalette calls this for each new overlay, so a change made while the palette is open shows
// the next time it opens.
std::vector<PaletteItem> MainWindowView::paletteItems() {
  std::vector<TaskTemplate> templates = TaskTemplateLibrary::builtIn();
  const auto& user = environment_.templates().userTemplates();
  templates.insert(templates.end(), user.begin(), user.end());
  AppUIState& ui = environment_.uiState();
  PaletteActions actions;
  actions.newTask = [this] { shell_.newTask(newTaskTrigger::Plain{}); };
  actions.openSettings = [this] { shell_.openSettingsWindow(); };
  actions.browseTemplates = [&ui] { ui.setShowTemplateBrowser(true); };
  // A request is a number that goes up, say from 3 to 4, so asking twice gives two different
  // values where a flag would just stay true.
  actions.openAuditLog = [&ui] { ui.setAuditLogRequest(ui.auditLogRequest() + 1); };
  actions.toggleDrawer = [&ui] { ui.setDrawerToggleRequest(ui.drawerToggleRequest() + 1); };
  actions.togglePlan = [&ui] { ui.setPlanToggleRequest(ui.planToggleRequest() + 1); };
  actions.useTemplate = [this](const TaskTemplate& item) { shell_.newTask(newTaskTrigger::PaletteTemplate{item}); };
  actions.selectTask = [&store = environment_.tasks()](const Uuid& id) { store.setSelectedID(id); };
  // The qualifier is needed: unqualified, the name would find this member function, which takes no
  // arguments.
  return velta::paletteItems(templates, environment_.tasks().tasks(), actions);
}

void MainWindowView::showDetail() {
  const TaskStore& store = environment_.tasks();
  std::optional<Uuid> selected = store.selectedID();
  // An ID with no stored task counts as no selection, so the empty state shows instead of a page
  // without a task.
  if (selected && !storedTask(store.tasks(), *selected)) selected.reset();
  if (selected) {
    // Keeps the page, and whatever it holds, when the list changes but the shown task does not.
    if (shownTask_ == selected && detail_) return;
    shownTask_ = selected;
    showingEmpty_ = false;
    QWidget* page = new TaskDetailView(environment_, shell_.services(), [this] { shell_.openSettingsWindow(); }, *selected);
    detailStack_->addWidget(page);
    // The new page becomes current before the old one is retired, so the stack goes straight from
    // one to the other. detail_ must name the old page until retire has been given it.
    detailStack_->setCurrentWidget(page);
    retire(detail_);
    detail_ = page;
    return;
  }
  if (showingEmpty_ && detail_) return;
  // Without this reset, selecting task A, then nothing, then A again would match the early return
  // above and leave the empty state up.
  shownTask_.reset();
  showingEmpty_ = true;
  const NewTaskDefaults defaults = newTaskDefaults(environment_);
  // These run from inside the empty page's own events. If the new task becomes the selected one,
  // showDetail replaces that page while its handler is still running, which is why retire deletes
  // it later.
  EmptyStateCallbacks callbacks;
  callbacks.onModel = [this](const AIModel& model) { shell_.newTask(newTaskTrigger::ModelChosen{model}); };
  callbacks.onSafetyMode = [this](SafetyMode mode) { shell_.newTask(newTaskTrigger::ModeChosen{mode}); };
  callbacks.onPersona = [this](const std::optional<Persona>& persona) {
    shell_.newTask(newTaskTrigger::PersonaChosen{persona});
  };
  callbacks.onBrowseTemplates = [&ui = environment_.uiState()] { ui.setShowTemplateBrowser(true); };
  callbacks.onSuggestion = [this](const std::string& text) { shell_.newTask(newTaskTrigger::SuggestionChosen{text}); };
  QWidget* page = new AgentEmptyStateView(environment_, {defaults.model, defaults.mode, std::nullopt}, std::move(callbacks));
  detailStack_->addWidget(page);
  detailStack_->setCurrentWidget(page);
  retire(detail_);
  detail_ = page;
}

void MainWindowView::followDefaults() {
  auto* empty = showingEmpty_ ? qobject_cast<AgentEmptyStateView*>(detail_.data()) : nullptr;
  if (!empty) return;
  const NewTaskDefaults defaults = newTaskDefaults(environment_);
  // Starts from the page's current data so that only the model and mode change and its other
  // fields survive.
  EmptyStateData data = empty->data();
  data.model = defaults.model;
  data.mode = defaults.mode;
  empty->setData(std::move(data));
}

void MainWindowView::followPalette() {
  const bool wanted = environment_.uiState().showCommandPalette();
  if (!wanted) {
    // The click that closes it may still be on its way through the overlay.
    if (overlay_) {
      // Typing goes nowhere near a palette that is fading away.
      QWidget* focused = QApplication::focusWidget();
      if (focused && overlay_->isAncestorOf(focused)) focused->clearFocus();
      fadeOutAndDelete(*overlay_);
      // The fading overlay is forgotten at once. Otherwise reopening the palette during the fade
      // would stop at the overlay_ check below and show nothing new.
      overlay_ = nullptr;
    }
    return;
  }
  if (overlay_) return;
  // Built anew each time it shows, so the query starts empty.
  overlay_ = new PaletteOverlay(paletteItems(), [&ui = environment_.uiState()] { ui.setShowCommandPalette(false); },
                                this);
  overlay_->setGeometry(rect());
  fadeIn(*overlay_);
  // Above the splitter, which fills the same area.
  overlay_->raise();
  overlay_->panel()->setFocus();
}

void MainWindowView::followTemplateBrowser() {
  AppUIState& ui = environment_.uiState();
  if (!ui.showTemplateBrowser()) {
    if (browser_) browser_->close();
    return;
  }
  if (browser_) return;
  browser_ = new TemplateBrowserView(
      environment_.templates(),
      [this](const std::string& prompt, SafetyMode mode) { shell_.newTask(newTaskTrigger::TemplateUsed{prompt, mode}); },
      window());
  browser_->setAttribute(Qt::WA_DeleteOnClose);
  // The flag and the dialog follow each other both ways: clearing the flag closes the dialog, and
  // closing the dialog clears the flag. Otherwise the flag would stay true and the next request to
  // open would change nothing.
  connect(browser_, &QDialog::finished, this, [&ui] { ui.setShowTemplateBrowser(false); });
  // Window-modal and open(): the sheet never blocks the event loop.
  browser_->open();
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
  // The new size also reaches the overlay's own resizeEvent, which centres the panel again.
  if (overlay_) overlay_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

// ---- MainWindow

QIcon appIcon() {
  QIcon icon;
  // Drawn afresh at each size rather than scaled, with proportions taken from the side: at 64 the
  // inset is 12.8, which leaves the logo a square of 38.4.
  for (int side : {16, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolveColor(ColorToken::surface, false, AccentChoice::violet));
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    const double inset = side * 0.2;
    paintLogo(painter, QRectF(inset, inset, side - 2 * inset, side - 2 * inset),
              resolveColor(ColorToken::accent, false, AccentChoice::violet));
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

MainWindow::MainWindow(AppShell& shell) : shell_(shell) {
  setWindowTitle("Velta Agent");
  setWindowIcon(appIcon());
  view_ = new MainWindowView(shell_);
  setCentralWidget(view_);
  // The search field takes the focus only when asked (Ctrl+F or a click).
  view_->setFocusPolicy(Qt::StrongFocus);
  view_->setFocus();
  setMinimumSize(kMainWindowMinimumSize);
  placeOnScreen();
  installMenus();
}

void MainWindow::installMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* newTask = file->addAction("New Task", appShortcut(AppShortcut::newTask));
  connect(newTask, &QAction::triggered, this, [this] { shell_.newTask(newTaskTrigger::Plain{}); });
  QAction* settings = file->addAction(QString::fromUtf8("Settings\u2026"), appShortcut(AppShortcut::settings));
  settings->setMenuRole(QAction::PreferencesRole);
  connect(settings, &QAction::triggered, this, [this] { shell_.openSettingsWindow(); });
  file->addSeparator();
  // This shortcut belongs to the main window; other windows get theirs through
  // AppShell::addQuitShortcut.
  QAction* quit = file->addAction("Quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, [this] { shell_.quit(); });

  QMenu* task = menuBar()->addMenu("&Task");
  connect(task->addAction("Command Palette", appShortcut(AppShortcut::commandPalette)), &QAction::triggered, this,
          [this] { shell_.toggleCommandPalette(); });
  connect(task->addAction("Quick Task"), &QAction::triggered, this, [this] { shell_.showQuickTask(); });
  connect(task->addAction(QString::fromUtf8("Browse Templates\u2026")), &QAction::triggered, this,
          [this] { shell_.browseTemplates(); });
  task->addSeparator();
  connect(task->addAction("Open Audit Log", appShortcut(AppShortcut::openAuditLog)), &QAction::triggered, this,
          [this] { shell_.requestAuditLog(); });
  task->addSeparator();
  QAction* markdown =
      task->addAction(QString::fromUtf8("Export Transcript as Markdown\u2026"), appShortcut(AppShortcut::exportTranscript));
  connect(markdown, &QAction::triggered, this,
          [this] { shell_.exportSelected(TaskTranscriptExporter::Format::markdown); });
  QAction* pdf = task->addAction(QString::fromUtf8("Export Transcript as PDF\u2026"));
  connect(pdf, &QAction::triggered, this, [this] { shell_.exportSelected(TaskTranscriptExporter::Format::pdf); });
  auto followSelection = [this, markdown, pdf] {
    const bool enabled = shell_.environment().tasks().selectedID().has_value();
    markdown->setEnabled(enabled);
    pdf->setEnabled(enabled);
  };
  // Sets the first state by hand, as the signal below comes only with a later change.
  followSelection();
  connect(&shell_.environment().tasks(), &TaskStore::selectedIDChanged, this, followSelection);
}

// Finds an item by its exact text, ellipsis character included, directly under a top-level menu;
// submenus are not searched. The first match wins, and null means none.
QAction* MainWindow::action(const QString& text) const {
  for (QAction* menu : menuBar()->actions()) {
    if (!menu->menu()) continue;
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == text) return item;
    }
  }
  return nullptr;
}

void MainWindow::placeOnScreen() {
  // Null when the cursor is on no screen, hence the fallback to the primary one. With no screen at
  // all the window gets only its preferred size, and no later fitting is awaited.
  screen_ = QGuiApplication::screenAt(QCursor::pos());
  if (!screen_) screen_ = QGuiApplication::primaryScreen();
  if (!screen_) return resize(kMainWindowPreferredSize);
  // The native window does not exist yet, so the position given is the frame's, whatever frame
  // the window gets; its size is set again once that frame is known.
  const QRect first = firstWindowGeometry(screen_->availableGeometry(), QMargins());
  resize(first.size());
  move(first.topLeft());
  awaitingFrame_ = true;
}

void MainWindow::fitFrameToScreen() {
  if (!awaitingFrame_ || !screen_ || !windowHandle()) return;
  const QMargins frame = windowHandle()->frameMargins();
  // Null margins mean no frame is known yet, so the wait goes on. If none ever comes, the geometry
  // from placeOnScreen stands.
  if (frame.isNull()) return;
  // Cleared before setGeometry, which can send a move event that leads back here. It also keeps
  // later moves by the person from being undone.
  awaitingFrame_ = false;
  // setGeometry places the contents without the frame, unlike move, so the margins have to be
  // allowed for.
  setGeometry(firstWindowGeometry(screen_->availableGeometry(), frame));
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  fitFrameToScreen();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // An X11 window manager frames the window only after it is mapped, and the frame moves the
  // contents: the first move that comes with a frame is the moment to fit it.
  fitFrameToScreen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window is only hidden, so showing it again keeps everything it held.
  event->accept();
  // This may return with the app still running even without a tray icon: during an export or
  // import, quit() only opens its question.
  shell_.mainWindowClosed();
}

}  // namespace velta
