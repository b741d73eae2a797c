// QuickTaskController: the quick-task panel and the hot key behind it. Made once by the shell
// when the main window is first shown; the constructor installs nothing, installHotKey() (called
// once by the shell) adds the in-app key filter and the global grab, and a second call does
// nothing. show() builds the panel on first use, then places, shows, raises and activates it
// every time; toggle() hides a visible panel, else shows it. The panel is hidden, never closed.
//
// Thread rule: main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/provider_id.h"

namespace velta {

class AppEnvironment;
class GlobalHotKey;
class QuickKeyFilter;
class QuickTaskView;
class RunController;
class UiServices;

// The frameless always-on-top window: under a compositor a rounded card with its soft shadow on a
// translucent background (the window then reaches past the card by the shadow's margin), else an
// opaque card; dragged by its background; the card's width fixed, its height the content's.
class QuickTaskPanel : public QWidget {
  Q_OBJECT
 public:
  QuickTaskPanel(QuickTaskView* view, bool translucent);
  QuickTaskView* view() const { return view_; }
  // Room around the card for its shadow.
  int shadowMargin() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QuickTaskView* view_;
  bool translucent_;
  QWidget* backing_ = nullptr;  // the card under a compositor; carries the shadow
  QPoint dragOffset_;
};

struct QuickTaskOptions {
  // The global grab; the session's own (X11, or a refusal) when empty.
  std::function<std::unique_ptr<GlobalHotKey>()> makeHotKey;
  std::function<void()> bringAppForward;  // "Open in Velta Agent"
  std::function<bool(ProviderID)> hasKey;  // the environment, then the vault, when empty
  std::function<void(RunController&)> prepareRun;  // tests give the run a scripted client
  std::function<void(QWidget&)> onPanelMade;       // the shell adds its window-wide keys
  std::function<bool()> trayShown;                 // the notice names the tray menu only then
};

class QuickTaskController : public QObject {
  Q_OBJECT

 public:
  QuickTaskController(AppEnvironment& environment, UiServices& services, QuickTaskOptions options = {},
                      QObject* parent = nullptr);
  ~QuickTaskController() override;

  void installHotKey();
  bool hotKeyInstalled() const { return installed_; }
  // Why Alt+Space could not be taken for the desktop; none when it was, or before installHotKey().
  const std::optional<std::string>& hotKeyRefusal() const { return refusal_; }
  static int installationsInProcess();

  void show();
  void hide();
  void toggle();
  bool panelVisible() const;
  QuickTaskPanel* panel() const { return panel_; }

 private:
  AppEnvironment& environment_;
  UiServices& services_;
  QuickTaskOptions options_;
  bool installed_ = false;
  std::unique_ptr<QuickKeyFilter> filter_;
  std::unique_ptr<GlobalHotKey> hotKey_;
  std::optional<std::string> refusal_;
  QPointer<QuickTaskPanel> panel_;
};

}  // namespace velta
