// The main window "Velta Agent" (at least 1040 × 680; first 1320 × 860 where the screen has room,
// centred on the screen under the pointer) with its File and Task menus, and its content: the sidebar beside the selected task's page or the empty state, the
// command palette over both while the UI state asks for it, and the template browser.
//
// Thread rule: main thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <optional>

#include "app/palette/command_palette_view.h"
#include "platform/uuid.h"
#include "ui/shell/shell_rules.h"
#include "views/empty_state/agent_empty_state_view.h"
#include "views/panels/template_browser_view.h"

class QSplitter;
class QStackedLayout;

namespace velta {

class AppEnvironment;
class AppShell;
class SidebarView;

// The palette's backdrop and panel, 64 below the top; a click on the backdrop closes it.
class PaletteOverlay : public QWidget {
  Q_OBJECT

 public:
  PaletteOverlay(std::vector<PaletteItem> items, std::function<void()> onDismiss, QWidget* parent);
  CommandPaletteView* panel() const { return panel_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> onDismiss_;
  CommandPaletteView* panel_;
};

class MainWindowView : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindowView(AppShell& shell, QWidget* parent = nullptr);

  SidebarView& sidebar() { return *sidebar_; }
  QSplitter& splitter() { return *splitter_; }
  // The detail column's current view: a TaskDetailView or the AgentEmptyStateView.
  QWidget* detail() const { return detail_; }
  PaletteOverlay* paletteOverlay() const { return overlay_; }
  TemplateBrowserView* templateBrowser() const { return browser_; }
  std::vector<PaletteItem> paletteItems();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showDetail();
  void followDefaults();
  void followPalette();
  void followTemplateBrowser();

  AppShell& shell_;
  AppEnvironment& environment_;
  SidebarView* sidebar_;
  QSplitter* splitter_;
  QWidget* detailHost_;
  QStackedLayout* detailStack_;
  QPointer<QWidget> detail_;
  std::optional<Uuid> shownTask_;
  bool showingEmpty_ = false;
  QPointer<PaletteOverlay> overlay_;
  QPointer<TemplateBrowserView> browser_;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(AppShell& shell);
  MainWindowView& view() { return *view_; }
  // The menu actions by their text, for tests.
  QAction* action(const QString& text) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void installMenus();
  // Where the window first opens: the screen under the pointer (else the primary one), sized
  // and centred there; fitted again, once, when the platform tells the frame around it.
  void placeOnScreen();
  void fitFrameToScreen();

  AppShell& shell_;
  MainWindowView* view_;
  QPointer<QScreen> screen_;
  bool awaitingFrame_ = false;
};

// The app's window icon: the logo in the accent on the surface colour.
QIcon appIcon();

}  // namespace velta
