#include "ui/controls/card_arming.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>
#include <utility>

#include "model/answer_arming.h"

namespace velta {

namespace {

const Clock* armingClock = nullptr;

// Longer than any desktop waits before a held key repeats, and than the gap between repeats.
constexpr std::chrono::milliseconds kLongestRepeatDelay{3000};

// The keys that press a focused button.
bool pressesButton(int key) {
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

}  // namespace

const Clock* setCardArmingClock(const Clock* clock) { return std::exchange(armingClock, clock); }

const Clock& cardArmingClock() { return armingClock ? *armingClock : SystemClock::instance(); }

std::chrono::milliseconds cardArmingDelay() {
  return std::max(kAnswerArming, std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
}

KeyHolds::KeyHolds() { qApp->installEventFilter(this); }

KeyHolds& KeyHolds::instance() {
  static KeyHolds* holds = new KeyHolds();  // lives as long as the application's filters
  return *holds;
}

std::optional<ArmingTime> KeyHolds::pressBegan(int key) const {
  const auto found = holds_.find(key);
  return found == holds_.end() ? std::nullopt : found->second.began;
}

bool KeyHolds::eventFilter(QObject* watched, QEvent* event) {
  // One key event reaches the window, its focus widget and their parents in turn, or only the
  // shortcut check when a shortcut takes it: each sighting leaves the same state.
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
    return QObject::eventFilter(watched, event);
  const auto* key = static_cast<const QKeyEvent*>(event);
  Hold& hold = holds_[key->key()];
  if (type == QEvent::KeyRelease) {
    if (key->isAutoRepeat()) return false;
    hold.down = false;
    hold.releasedAt = key->timestamp();
    emit released(key->key());
    return false;
  }
  // A held key repeats as presses while it is down, or as releases each followed by a press of
  // the same instant; either way the press began when the first went down. A key down with no
  // press seen for longer than any repeat takes had its release go to another window.
  const ArmingTime now = cardArmingClock().steadyNow();
  const auto stamp = static_cast<qint64>(key->timestamp());
  const bool stale = stamp != 0 && hold.pressStamp != 0
                         ? stamp - hold.pressStamp > kLongestRepeatDelay.count() || stamp < hold.pressStamp
                         : now - hold.pressSeen > kLongestRepeatDelay;
  const bool repeats = (hold.down && !stale) || key->isAutoRepeat() ||
                       (stamp != 0 && static_cast<quint64>(stamp) == hold.releasedAt);
  hold.down = true;
  hold.pressStamp = stamp;
  hold.pressSeen = now;
  if (!repeats) hold.began = now;
  return false;
}

CardArming::CardArming(QWidget& card) : QObject(&card), card_(card) {
  card.installEventFilter(this);
  connect(&KeyHolds::instance(), &KeyHolds::released, this, &CardArming::keyReleased);
  if (card.isVisible()) arm(true);
}

void CardArming::guard(QAbstractButton& button) {
  button.installEventFilter(this);
  buttons_.emplace_back(&button);
}

bool CardArming::armed() const { return armedAt_ && cardArmingClock().steadyNow() >= *armedAt_; }

void CardArming::rearm() {
  if (armedAt_) arm(true);
}

void CardArming::arm(bool shown) {
  ++epoch_;
  pending_.reset();
  pressed_ = nullptr;
  // A button held down from before lets go without a click.
  for (const QPointer<QAbstractButton>& button : buttons_)
    if (button) button->setDown(false);
  armedAt_.reset();
  if (shown) armedAt_ = cardArmingClock().steadyNow() + cardArmingDelay();
}

void CardArming::pressKey(int key, std::function<void()> answer) {
  if (!armedAt_) return;
  pending_ = PendingKey{key, epoch_, std::move(answer)};
}

void CardArming::keyReleased(int key) {
  if (!pending_ || pending_->key != key) return;
  PendingKey pending = *std::exchange(pending_, std::nullopt);
  const std::optional<ArmingTime> began = KeyHolds::instance().pressBegan(key);
  if (pending.epoch == epoch_ && armedAt_ && began && *began >= *armedAt_ && armed()) pending.answer();
}

bool CardArming::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &card_) {
    // Shown again (the page came back), it is read again before it answers.
    if (event->type() == QEvent::Show) arm(true);
    if (event->type() == QEvent::Hide) arm(false);
    return QObject::eventFilter(watched, event);
  }
  if (auto* button = qobject_cast<QAbstractButton*>(watched); button && guardButton(*button, *event)) return true;
  return QObject::eventFilter(watched, event);
}

bool CardArming::guardButton(QAbstractButton& button, QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // The second press of a double click whose first came too early is as early as the first.
      const auto time = static_cast<qint64>(static_cast<QMouseEvent&>(event).timestamp());
      const bool secondOfEarly = refusedPressAt_ && time >= *refusedPressAt_ &&
                                 time - *refusedPressAt_ < QGuiApplication::styleHints()->mouseDoubleClickInterval();
      if (!armed() || secondOfEarly) {
        refusedPressAt_ = time;
        return true;
      }
      pressed_ = &button;
      pressEpoch_ = epoch_;
      return false;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      // A press from before the last arming neither slides back onto the button nor clicks it.
      const bool ours = pressed_ == &button && pressEpoch_ == epoch_;
      if (event.type() == QEvent::MouseButtonRelease) pressed_ = nullptr;
      if (ours || !(static_cast<QMouseEvent&>(event).buttons() || event.type() == QEvent::MouseButtonRelease))
        return false;
      button.setDown(false);
      return true;
    }
    case QEvent::KeyPress: {
      // The button's own handling would press on the key's press; the card's answers on its release.
      auto& key = static_cast<QKeyEvent&>(event);
      if (!pressesButton(key.key())) return false;
      if (!key.isAutoRepeat()) {
        QPointer<QAbstractButton> target = &button;
        pressKey(key.key(), [target] {
          if (target && target->isVisible()) target->click();
        });
      }
      return true;
    }
    case QEvent::KeyRelease:
      return pressesButton(static_cast<QKeyEvent&>(event).key());
    default:
      return false;
  }
}

}  // namespace velta
