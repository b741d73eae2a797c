// The tray icon: the user's "menuBarExtraEnabled" choice as an object the settings window writes
// through, and the icon itself, shown while the choice is on and the desktop has a tray; with no
// tray there is no icon and no error. Its menu is rebuilt from trayMenuEntries() on every change
// of the task list. Main thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

#include "ui/shell/shell_rules.h"

namespace velta {

class TaskStore;

inline constexpr const char* kMenuBarExtraKey = "menuBarExtraEnabled";

// Over the user-defaults key; true when it is absent. Every set writes and signals a change.
class MenuBarExtraSetting : public QObject {
  Q_OBJECT

 public:
  explicit MenuBarExtraSetting(QObject* parent = nullptr);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

 signals:
  void changed(bool enabled);

 private:
  bool enabled_ = true;
};

struct TrayActions {
  std::function<void(const Uuid&)> selectTask;  // selects it and brings the main window forward
  std::function<void()> newTask;
  std::function<void()> quickTask;
  std::function<void()> openApp;
  std::function<void()> quit;
};

// The image at `resourcePath` when it loads, else the "bolt.circle" icon in the accent, legible
// on light and dark panels alike.
QIcon trayIconImage(const QString& resourcePath = ":/tray/MenuBarIcon.png");

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // `trayAvailable` absent: ask the desktop.
  TrayIcon(TaskStore& store, MenuBarExtraSetting& setting, TrayActions actions,
           std::optional<bool> trayAvailable = std::nullopt, QObject* parent = nullptr);
  ~TrayIcon() override;

  bool shown() const { return shown_; }
  // Whether the desktop has a tray at all.
  bool available() const { return trayAvailable_; }
  QMenu& menu() { return *menu_; }

 signals:
  void shownChanged();

 private:
  void rebuildMenu();
  void follow();

  TaskStore& store_;
  MenuBarExtraSetting& setting_;
  TrayActions actions_;
  bool trayAvailable_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool shown_ = false;
};

// Fills `menu` with `entries`; every choice calls the matching action.
void fillTrayMenu(QMenu& menu, const std::vector<TrayMenuEntry>& entries, const TrayActions& actions);

}  // namespace velta
