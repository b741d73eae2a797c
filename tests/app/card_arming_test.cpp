// A card that answers for a run takes an answer only from input given once it could be read:
// every card, every control that answers, every kind of input, given before the card was armed,
// across its arming (pressed before, released after) and after it. Keys and clicks go through
// the window and the shortcut check as a user's do, with the window system's time stamps; the
// cards' clock stands still unless a test moves it, so nothing here waits on real time.
#include <gmock/gmock.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpontaneKeyEvent>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/card_clock.h"
#include "ui/controls/card_arming.h"
#include "views/task/run_cards.h"

namespace velta::testing {
namespace card_arming_test {
namespace {

using namespace std::chrono_literals;

// The window system's clock for the events below: far apart unless a case puts them close.
quint64 stamp = 1'000'000;
quint64 later() { return stamp += 5000; }

void key(QEvent::Type type, int code, bool repeat = false, quint64 at = later()) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  const QString text = code == Qt::Key_Return ? "\r" : code == Qt::Key_Space ? " " : code == Qt::Key_Escape ? "\x1b" : "";
  QKeyEvent event(type, code, Qt::NoModifier, text, repeat);
  event.setTimestamp(at);
  QSpontaneKeyEvent::setSpontaneous(&event);
  if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(target, at, code, Qt::NoModifier, text, repeat)) return;
  QApplication::instance()->notify(target, &event);
}

void mouse(QWidget& window, QPoint at, QEvent::Type type, quint64 time) {
  QWindow* handle = window.windowHandle();
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  qt_handleMouseEvent(handle, at, handle->mapToGlobal(at), held, Qt::LeftButton, type, {}, static_cast<int>(time));
  QApplication::processEvents();
}

// A click on the middle of `target`, far from any click before it.
void click(QWidget& window, QWidget& target) {
  const QPoint at = target.mapTo(&window, target.rect().center());
  mouse(window, at, QEvent::MouseButtonPress, later());
  mouse(window, at, QEvent::MouseButtonRelease, stamp += 40);
}

// A page around one card, as the task page and the quick panel hold theirs: keys its focused
// widget leaves unused reach answerPageKey, and Escape from anywhere reaches pressEscape.
class Page : public QWidget {
 public:
  ApprovalCardView* approval = nullptr;
  QWidget* field = nullptr;  // a widget of the page outside the card, that takes no Return

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (approval && approval->answerPageKey(*event, false)) return;
    QWidget::keyPressEvent(event);
  }
};

enum class CardKind { approval, destructive, lift, guardTrip };

struct Scene {
  Page page;
  QWidget* card = nullptr;
  std::vector<std::string> answers;
  CardClock& clock;

  Scene(CardKind kind, CardClock& clock) : clock(clock) {
    auto* column = new QVBoxLayout(&page);
    page.field = new QWidget(&page);
    page.field->setFocusPolicy(Qt::StrongFocus);
    page.field->setFixedHeight(20);
    column->addWidget(page.field);
    if (kind == CardKind::guardTrip) {
      card = new GuardTripCardView(
          LoopGuardTrip{LoopGuardTripReason::maxSteps, "Paused.", 5}, [this] { answers.push_back("continue"); },
          [this] { answers.push_back("stop"); }, &page);
    } else {
      PendingApproval pending;
      pending.id = "card";
      pending.action.kind = ActionRequest::Kind::shellCommand;
      pending.action.payload = "rm -rf build";
      pending.action.cwd = "/tmp";
      pending.action.rememberPatterns = {"rm -rf build"};
      pending.action.withoutLimit = kind == CardKind::lift;
      pending.risk.level = kind == CardKind::approval ? RiskAssessment::Level::mutating : RiskAssessment::Level::destructive;
      page.approval = new ApprovalCardView(pending, [this](const ApprovalResolution& r) { answers.push_back(name(r)); },
                                           &page);
      card = page.approval;
      auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &page);
      escape->setContext(Qt::WidgetWithChildrenShortcut);
      QObject::connect(escape, &QShortcut::activated, &page, [this] { page.approval->pressEscape(); });
    }
    column->addWidget(card);
    column->addStretch(1);
    page.resize(760, 600);
    page.show();
    QApplication::setActiveWindow(&page);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
  }

  static std::string name(const ApprovalResolution& r) {
    switch (r.kind) {
      case ApprovalResolution::Case::approve: return "approve";
      case ApprovalResolution::Case::approveAndRemember: return "approveAndRemember";
      case ApprovalResolution::Case::approveEdited: return "approveEdited " + r.editedPayload;
      case ApprovalResolution::Case::deny: return "deny";
    }
    return "?";
  }

  // Shown again: armed anew from the clock's reading now.
  void showAgain() {
    card->hide();
    card->show();
    QApplication::processEvents();
  }
  void passArming() { clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(cardArmingDelay()) + 1ms); }
};

// What a user answers with: a control of a card (a button, or a key the card or its page takes)
// and where the focus sits for keys.
struct Control {
  const char* name;
  CardKind card;
  std::function<QWidget*(Scene&)> target;  // the button; null for a key of the page or card
  std::function<QWidget*(Scene&)> focus;   // where keys go
  int code;                                // the key, for a key control
  std::string answer;
  std::function<void(Scene&)> prepare = [](Scene&) {};
};

ApprovalCardView& approvalOf(Scene& s) { return *static_cast<ApprovalCardView*>(s.card); }
GuardTripCardView& tripOf(Scene& s) { return *static_cast<GuardTripCardView*>(s.card); }

// One kind of input, in two halves: what goes down, and what lets go; `held` comes between them
// when the input is a held key.
struct Input {
  const char* name;
  bool buttonsOnly;
  std::function<void(Scene&, const Control&)> press;
  std::function<void(Scene&, const Control&)> release;
};

QPoint centre(Scene& s, QWidget& w) { return w.mapTo(&s.page, w.rect().center()); }

int keyOf(Scene& s, const Control& c, int buttonKey) { return c.target && c.target(s) ? buttonKey : c.code; }

void focusFor(Scene& s, const Control& c) {
  QWidget* focus = c.target ? c.target(s) : c.focus(s);
  focus->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
}

// The window system's repeats of a held key, in each of the forms they reach the application.
enum class Repeats { flagged, pressesWhileDown, releaseAndPressOfOneInstant };

void repeat(Scene& s, const Control& c, Repeats form) {
  const int code = keyOf(s, c, Qt::Key_Return);
  for (int i = 0; i < 3; ++i) {
    const quint64 at = stamp += 33;
    switch (form) {
      case Repeats::flagged:
        key(QEvent::KeyRelease, code, true, at);
        key(QEvent::KeyPress, code, true, at);
        break;
      case Repeats::pressesWhileDown:
        key(QEvent::KeyPress, code, false, at);
        break;
      case Repeats::releaseAndPressOfOneInstant:
        key(QEvent::KeyRelease, code, false, at);
        key(QEvent::KeyPress, code, false, at);
        break;
    }
  }
}

std::vector<Input> inputs() {
  auto pressKey = [](int buttonKey) {
    return [buttonKey](Scene& s, const Control& c) {
      focusFor(s, c);
      key(QEvent::KeyPress, keyOf(s, c, buttonKey));
    };
  };
  auto releaseKey = [](int buttonKey) {
    return [buttonKey](Scene& s, const Control& c) { key(QEvent::KeyRelease, keyOf(s, c, buttonKey)); };
  };
  auto held = [&](const char* name, Repeats form) {
    return Input{name, false,
                 [pressKey, form](Scene& s, const Control& c) {
                   pressKey(Qt::Key_Return)(s, c);
                   repeat(s, c, form);
                 },
                 [releaseKey, form](Scene& s, const Control& c) {
                   repeat(s, c, form);
                   releaseKey(Qt::Key_Return)(s, c);
                 }};
  };
  return {
      {"click", true,
       [](Scene& s, const Control& c) { mouse(s.page, centre(s, *c.target(s)), QEvent::MouseButtonPress, later()); },
       [](Scene& s, const Control& c) { mouse(s.page, centre(s, *c.target(s)), QEvent::MouseButtonRelease, stamp += 40); }},
      // The second press comes 150 ms after the first click, as a double click's does.
      {"double click", true,
       [](Scene& s, const Control& c) {
         const QPoint at = centre(s, *c.target(s));
         mouse(s.page, at, QEvent::MouseButtonPress, later());
         mouse(s.page, at, QEvent::MouseButtonRelease, stamp += 60);
       },
       [](Scene& s, const Control& c) {
         const QPoint at = centre(s, *c.target(s));
         mouse(s.page, at, QEvent::MouseButtonPress, stamp += 90);
         mouse(s.page, at, QEvent::MouseButtonRelease, stamp += 60);
       }},
      {"a key press (Return on a button)", false, pressKey(Qt::Key_Return), releaseKey(Qt::Key_Return)},
      {"Space", true, pressKey(Qt::Key_Space), releaseKey(Qt::Key_Space)},
      held("a held key, repeats flagged", Repeats::flagged),
      held("a held key, repeats as presses while down", Repeats::pressesWhileDown),
      held("a held key, repeats as a release and a press of one instant", Repeats::releaseAndPressOfOneInstant),
  };
}

std::vector<Control> controls() {
  using K = CardKind;
  auto approveEdited = [](Scene& s) {
    // Turned to the editor once readable; the card is read again from there.
    if (approvalOf(s).editing()) return;
    s.passArming();
    approvalOf(s).editButton()->click();
  };
  auto button = [](QPushButton* (ApprovalCardView::*get)() const) {
    return [get](Scene& s) -> QWidget* { return (approvalOf(s).*get)(); };
  };
  auto payload = [](Scene& s) -> QWidget* { return approvalOf(s).payloadView(); };
  auto field = [](Scene& s) -> QWidget* { return s.page.field; };
  std::vector<Control> all;
  for (K card : {K::approval, K::destructive, K::lift}) {
    all.push_back({"Approve", card, button(&ApprovalCardView::approveButton), nullptr, 0, "approve"});
    all.push_back({"Deny", card, button(&ApprovalCardView::denyButton), nullptr, 0, "deny"});
    all.push_back({"Return in the card", card, nullptr, payload, Qt::Key_Return, "approve"});
    all.push_back({"Return on the page", card, nullptr, field, Qt::Key_Return, "approve"});
    all.push_back({"Escape in the card", card, nullptr, payload, Qt::Key_Escape, "deny"});
    all.push_back({"Escape shortcut of the page", card, nullptr, field, Qt::Key_Escape, "deny"});
    if (card != K::lift)
      all.push_back({"Approve Edited", card, button(&ApprovalCardView::approveEditedButton), nullptr, 0,
                     "approveEdited rm -rf build", approveEdited});
  }
  all.push_back({"Approve & Remember", K::approval, button(&ApprovalCardView::rememberButton), nullptr, 0,
                 "approveAndRemember"});
  all.push_back({"Continue with raised budget", K::guardTrip,
                 [](Scene& s) -> QWidget* { return tripOf(s).continueButton(); }, nullptr, 0, "continue"});
  all.push_back({"Stop", K::guardTrip, [](Scene& s) -> QWidget* { return tripOf(s).stopButton(); }, nullptr, 0, "stop"});
  return all;
}

const char* cardName(CardKind kind) {
  switch (kind) {
    case CardKind::approval: return "approval";
    case CardKind::destructive: return "destructive approval";
    case CardKind::lift: return "lift";
    case CardKind::guardTrip: return "guard trip";
  }
  return "?";
}

// Every card × control × input: nothing before the card is armed, nothing from a press before
// it and a release after (a key held across it, whatever form its repeats take), and the
// control's own answer from the same input once armed.
TEST(CardArming, NoCardAnswersInputThatBeganBeforeItWasArmed) {
  KeyHolds::instance();
  for (const Control& control : controls()) {
    CardClock clock;
    Scene scene(control.card, clock);
    for (const Input& input : inputs()) {
      if (input.buttonsOnly && !control.target) continue;
      SCOPED_TRACE(std::string(cardName(control.card)) + " · " + control.name + " · " + input.name);
      scene.showAgain();
      control.prepare(scene);
      scene.answers.clear();
      if (control.target) {
        ASSERT_TRUE(control.target(scene)->isVisible());
      }

      clock.advance(100ms);
      input.press(scene, control);
      input.release(scene, control);
      EXPECT_THAT(scene.answers, ::testing::IsEmpty()) << "answered before it was armed";

      clock.advance(100ms);
      input.press(scene, control);
      scene.passArming();
      input.release(scene, control);
      EXPECT_THAT(scene.answers, ::testing::IsEmpty()) << "answered a press from before it was armed";

      input.press(scene, control);
      input.release(scene, control);
      ASSERT_FALSE(scene.answers.empty()) << "the same input once armed did not answer";
      EXPECT_EQ(scene.answers.front(), control.answer);
    }
  }
}

// A double click on a control that changes what lies under the pointer ("Edit" becomes
// "Approve Edited", "Cancel Edit" becomes "Approve" or "Approve & Remember") answers nothing,
// wherever on the control it lands; the control it changed into answers once read.
TEST(CardArming, ADoubleClickOnAControlThatChangesAnswersNothing) {
  struct Case {
    const char* name;
    CardKind card;
    bool fromEditing;
  };
  const Case cases[] = {{"Edit", CardKind::approval, false},
                        {"Edit without remembering", CardKind::destructive, false},
                        {"Cancel Edit", CardKind::approval, true},
                        {"Cancel Edit without remembering", CardKind::destructive, true}};
  for (const Case& c : cases) {
    for (double along : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(along));
      CardClock clock;
      Scene scene(c.card, clock);
      ApprovalCardView& card = approvalOf(scene);
      scene.passArming();
      if (c.fromEditing) {
        card.editButton()->click();
        scene.passArming();
      }
      QPushButton* control = c.fromEditing ? card.cancelEditButton() : card.editButton();
      const QPoint at = control->mapTo(&scene.page, QPoint(int(control->width() * along), control->height() / 2));
      mouse(scene.page, at, QEvent::MouseButtonPress, later());
      mouse(scene.page, at, QEvent::MouseButtonRelease, stamp += 60);
      mouse(scene.page, at, QEvent::MouseButtonPress, stamp += 90);
      mouse(scene.page, at, QEvent::MouseButtonRelease, stamp += 60);
      EXPECT_EQ(card.editing(), !c.fromEditing) << "the first click did not change the card";
      EXPECT_THAT(scene.answers, ::testing::IsEmpty());
      scene.passArming();
      QPushButton* now = c.fromEditing ? card.approveButton() : card.approveEditedButton();
      click(scene.page, *now);
      EXPECT_EQ(scene.answers, std::vector<std::string>{c.fromEditing ? "approve" : "approveEdited rm -rf build"});
    }
  }
}

// The card waits at least the desktop's double-click interval, and never less than its own.
TEST(CardArming, TheDelayIsAtLeastTheDesktopsDoubleClickInterval) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int before = hints->mouseDoubleClickInterval();
  for (int interval : {250, 600, 900, 1500}) {
    SCOPED_TRACE(interval);
    hints->setMouseDoubleClickInterval(interval);
    const auto delay = std::max(std::chrono::milliseconds(interval), 600ms);
    EXPECT_EQ(cardArmingDelay(), delay);
    for (CardKind kind : {CardKind::approval, CardKind::guardTrip}) {
      CardClock clock;
      Scene scene(kind, clock);
      QPushButton* target = kind == CardKind::guardTrip ? tripOf(scene).stopButton() : approvalOf(scene).denyButton();
      clock.advance(delay - 1ms);
      click(scene.page, *target);
      EXPECT_THAT(scene.answers, ::testing::IsEmpty());
      clock.advance(1ms);
      click(scene.page, *target);
      EXPECT_EQ(scene.answers.size(), 1u);
    }
  }
  hints->setMouseDoubleClickInterval(before);
}

}  // namespace
}  // namespace card_arming_test
}  // namespace velta::testing
