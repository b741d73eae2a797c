#include "ui/controls/opened_by_user.h"

#include <QCoreApplication>
#include <QWidget>

namespace velta {

QEvent::Type OpenedByUserEvent::eventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void announceOpenedByUser(QWidget& widget, const QVariantAnimation* motion) {
  for (QWidget* ancestor = widget.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    OpenedByUserEvent event(motion);
    event.ignore();
    QCoreApplication::sendEvent(ancestor, &event);
    if (event.isAccepted()) return;
  }
}

}  // namespace velta
