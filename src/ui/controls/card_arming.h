// What keeps a card that answers for a run (an approval, a lift, a guard trip, wherever it shows)
// from taking an answer its user gave before it could be read. Each time a card shows it is
// armed only after cardArmingDelay(); an answer counts only when its press began once the card
// was armed and its release followed:
// - a click: the press and the release on the same button, both in the same arming, and not
//   the second press of a double click whose first press came too early;
// - a key (Return, Enter, Space, Select on a focused button; the card's own Return and Escape):
//   it answers on its release, when the key went down once armed. A held key's repeats never
//   start a press of their own, also where the window system hands them over unflagged (a press
//   while the key is down, or one stamped with the time of the release just before it).
// A card whose controls change meaning under the pointer (an "Edit" that becomes "Approve
// Edited") is armed again, so a double click's second press lands on nothing.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

class QAbstractButton;
class QWidget;

namespace velta {

using ArmingTime = std::chrono::steady_clock::time_point;

// The clock cards time their arming and key presses by; null for the system's. Tests set one of
// theirs. Returns the clock it replaces.
const Clock* setCardArmingClock(const Clock* clock);
const Clock& cardArmingClock();

// kAnswerArming, or the desktop's double-click interval when that is longer.
std::chrono::milliseconds cardArmingDelay();

// Follows the keys the application receives, so a card knows when the press it sees began: one
// object for the application, watching from its first use.
class KeyHolds final : public QObject {
  Q_OBJECT
 public:
  static KeyHolds& instance();
  // When the press of `key` that is down now, or that went up last, began; none when its
  // beginning was not seen.
  std::optional<ArmingTime> pressBegan(int key) const;

 signals:
  // `key` went up (not a repeat's release as the window system flags it).
  void released(int key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  KeyHolds();
  struct Hold {
    bool down = false;
    std::optional<ArmingTime> began;
    quint64 releasedAt = 0;  // the window system's time of the last release
    qint64 pressStamp = 0;   // the window system's time of the last press seen; 0 when it gave none
    ArmingTime pressSeen{};  // when the last press was seen
  };
  std::unordered_map<int, Hold> holds_;
};

class CardArming final : public QObject {
  Q_OBJECT
 public:
  // Arms `card` each time it shows, disarms it when it hides.
  explicit CardArming(QWidget& card);
  // `button` answers: its clicks and keys obey the arming.
  void guard(QAbstractButton& button);
  bool armed() const;
  // The card's controls changed meaning: it is read again before it answers.
  void rearm();
  // A press of `key` that would answer; `answer` runs on its release when the press began once
  // the card was armed, and never for a press from before the last arming.
  void pressKey(int key, std::function<void()> answer);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void arm(bool shown);
  void keyReleased(int key);
  bool guardButton(QAbstractButton& button, QEvent& event);

  QWidget& card_;
  std::vector<QPointer<QAbstractButton>> buttons_;
  std::optional<ArmingTime> armedAt_;  // while shown
  int epoch_ = 0;                      // one more at each arming and disarming
  struct PendingKey {
    int key;
    int epoch;
    std::function<void()> answer;
  };
  std::optional<PendingKey> pending_;
  QPointer<QAbstractButton> pressed_;  // the button the mouse went down on, in pressEpoch_
  int pressEpoch_ = -1;
  std::optional<qint64> refusedPressAt_;  // the window system's time of the last press refused
};

}  // namespace velta
