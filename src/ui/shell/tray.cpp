#include "ui/shell/tray.h"

#include <QPixmap>
#include <QSettings>

#include "state/task_store.h"
#include "ui/design/velta_color.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/app_settings.h"

// The resource lives in a static library, so nothing registers it until asked.
static void registerTrayResource() { Q_INIT_RESOURCE(tray); }

namespace velta {

MenuBarExtraSetting::MenuBarExtraSetting(QObject* parent) : QObject(parent) {
  enabled_ = appSettings()->value(kMenuBarExtraKey, true).toBool();
}

void MenuBarExtraSetting::setEnabled(bool enabled) {
  enabled_ = enabled;
  appSettings()->setValue(kMenuBarExtraKey, enabled);
  emit changed(enabled);
}

QIcon trayIconImage(const QString& resourcePath) {
  static const bool registered = (registerTrayResource(), true);
  (void)registered;
  QPixmap image(resourcePath);
  if (!image.isNull()) return QIcon(image);
  // The accent sits between light and dark panels, so one colour reads on both.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64})
    icon.addPixmap(tintedIcon("bolt.circle", resolveColor(ColorToken::accent, false, AccentChoice::violet),
                              QSize(size, size)));
  return icon;
}

void fillTrayMenu(QMenu& menu, const std::vector<TrayMenuEntry>& entries, const TrayActions& actions) {
  using Kind = TrayMenuEntry::Kind;
  // An action may be the one whose choice made the tasks change: delete the old ones later.
  for (QAction* old : menu.actions()) {
    menu.removeAction(old);
    if (old->parent() == &menu) old->deleteLater();
  }
  for (const TrayMenuEntry& entry : entries) {
    if (entry.kind == Kind::separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(entry.text));
    auto run = [](const std::function<void()>& f) { return [f] { if (f) f(); }; };
    switch (entry.kind) {
      case Kind::inert: action->setEnabled(false); break;
      case Kind::task:
        QObject::connect(action, &QAction::triggered, &menu, [select = actions.selectTask, id = *entry.taskID] {
          if (select) select(id);
        });
        break;
      case Kind::newTask: QObject::connect(action, &QAction::triggered, &menu, run(actions.newTask)); break;
      case Kind::quickTask: QObject::connect(action, &QAction::triggered, &menu, run(actions.quickTask)); break;
      case Kind::openApp: QObject::connect(action, &QAction::triggered, &menu, run(actions.openApp)); break;
      case Kind::quit: QObject::connect(action, &QAction::triggered, &menu, run(actions.quit)); break;
      case Kind::separator: break;
    }
  }
}

TrayIcon::TrayIcon(TaskStore& store, MenuBarExtraSetting& setting, TrayActions actions,
                   std::optional<bool> trayAvailable, QObject* parent)
    : QObject(parent),
      store_(store),
      setting_(setting),
      actions_(std::move(actions)),
      trayAvailable_(trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      menu_(std::make_unique<QMenu>()) {
  rebuildMenu();
  connect(&store_, &TaskStore::tasksChanged, this, &TrayIcon::rebuildMenu);
  connect(&setting_, &MenuBarExtraSetting::changed, this, &TrayIcon::follow);
  follow();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::rebuildMenu() { fillTrayMenu(*menu_, trayMenuEntries(store_.tasks()), actions_); }

void TrayIcon::follow() {
  const bool wanted = trayAvailable_ && setting_.enabled();
  if (wanted == shown()) return;
  if (wanted) {
    if (!icon_) {
      icon_ = std::make_unique<QSystemTrayIcon>(trayIconImage());
      icon_->setToolTip("Velta Agent");
      icon_->setContextMenu(menu_.get());
    }
    icon_->show();
  } else {
    icon_->hide();
  }
  shown_ = wanted;
  emit shownChanged();
}

}  // namespace velta
