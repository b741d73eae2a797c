#include "ui/controls/sideways_scroll.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace velta {

namespace {

class SidewaysWheel final : public QObject {
 public:
  explicit SidewaysWheel(QAbstractScrollArea& block) : QObject(&block), block_(block) {
    // Filters installed last see the event first: the viewport's before the area's own.
    block.viewport()->installEventFilter(this);
    block.horizontalScrollBar()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    QScrollBar* bar = block_.horizontalScrollBar();
    if (watched != bar && watched != block_.viewport()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    // A sideways wheel without Shift is the bar's own (the one sent below, too).
    if (watched == bar && !turnsSideways(*wheel)) return false;
    if (!scrollSideways(*wheel)) wheel->ignore();  // taken here, so the page gets it next
    return true;
  }

 private:
  static bool turnsSideways(const QWheelEvent& event) {
    const QPoint angle = event.angleDelta();
    return event.modifiers().testFlag(Qt::ShiftModifier) || std::abs(angle.x()) <= std::abs(angle.y());
  }

  // Takes `event` as sideways scrolling when it is; false when it belongs to the page.
  bool scrollSideways(QWheelEvent& event) {
    const QPoint angle = event.angleDelta();
    const bool shifted = event.modifiers().testFlag(Qt::ShiftModifier);
    if (!shifted && std::abs(angle.x()) <= std::abs(angle.y())) return false;
    QScrollBar* bar = block_.horizontalScrollBar();
    // Shift turns the wheel sideways; the slider would read Shift as a page step.
    const QPoint pixels = shifted ? QPoint(event.pixelDelta().y(), event.pixelDelta().x()) : event.pixelDelta();
    QWheelEvent sideways(bar->mapFromGlobal(event.globalPosition()), event.globalPosition(), pixels,
                         shifted ? QPoint(angle.y(), angle.x()) : angle, event.buttons(),
                         event.modifiers() & ~Qt::ShiftModifier, event.phase(), event.inverted(), event.source(),
                         event.pointingDevice());
    QCoreApplication::sendEvent(bar, &sideways);
    event.accept();
    return true;
  }

  QAbstractScrollArea& block_;
};

}  // namespace

void leaveVerticalWheelToPage(QAbstractScrollArea& block) { new SidewaysWheel(block); }

}  // namespace velta
