// A click of the user's that opened more of a widget (an output's earlier lines, a whole result,
// a folded section, the next part of a long text). A scroll view that follows its end holds still
// while such an opening settles, so following never moves away what the click just opened.
// Main thread only.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QVariantAnimation>

class QWidget;

namespace velta {

class OpenedByUserEvent final : public QEvent {
 public:
  static QEvent::Type eventType();
  explicit OpenedByUserEvent(const QVariantAnimation* motion) : QEvent(eventType()), motion_(motion) {}
  // The opening's growth, while it runs; null (or stopped) when the widget opened at once.
  const QVariantAnimation* motion() const { return motion_; }

 private:
  QPointer<const QVariantAnimation> motion_;
};

// Tells the ancestors of `widget`, nearest first, until one accepts. Call it right after the
// widget took its new content, with the motion that grows it, if any.
void announceOpenedByUser(QWidget& widget, const QVariantAnimation* motion = nullptr);

}  // namespace velta
