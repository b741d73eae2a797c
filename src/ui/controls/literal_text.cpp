#include "ui/controls/literal_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QTabBar>
#include <QWidget>

#include "ui/shell/shell_rules.h"

namespace velta {
namespace {

void collect(const QString& text, QStringList& found) {
  if (losesAmpersand(text) && !found.contains(text)) found.push_back(text);
}

void collectActions(const QWidget& widget, QStringList& found) {
  for (const QAction* action : widget.actions()) {
    collect(action->text(), found);
    if (const QMenu* menu = action->menu()) collectActions(*menu, found);
  }
}

}  // namespace

QString literalText(const QString& text) { return QString::fromStdString(menuActionText(text.toStdString())); }

bool losesAmpersand(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
      ++i;  // "&&" shows one "&"
      continue;
    }
    const bool beforeLetter = i + 1 < text.size() && text[i + 1].isLetterOrNumber();
    const bool startsWord = i == 0 || text[i - 1].isSpace();
    if (!beforeLetter || !startsWord) return true;
  }
  return false;
}

QStringList textsLosingAmpersand(const QWidget& widget) {
  QStringList found;
  // Buttons of our own draw their text themselves, where "&" shows as it is.
  static const QStringList styled = {"QPushButton", "QToolButton", "QCheckBox", "QRadioButton", "QCommandLinkButton"};
  const auto* button = qobject_cast<const QAbstractButton*>(&widget);
  if (button && styled.contains(QLatin1String(widget.metaObject()->className()))) collect(button->text(), found);
  if (const auto* box = qobject_cast<const QGroupBox*>(&widget)) collect(box->title(), found);
  if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
    for (int i = 0; i < tabs->count(); ++i) collect(tabs->tabText(i), found);
  }
  if (const auto* menu = qobject_cast<const QMenu*>(&widget)) collect(menu->title(), found);
  collectActions(widget, found);
  for (const QObject* child : widget.children()) {
    if (const auto* inner = qobject_cast<const QWidget*>(child)) {
      for (const QString& text : textsLosingAmpersand(*inner)) {
        if (!found.contains(text)) found.push_back(text);
      }
    }
  }
  return found;
}

}  // namespace velta
