#include "app/quick/quick_task_controller.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <iostream>

#include "app/quick/hot_key.h"
#include "app/quick/quick_task_rules.h"
#include "app/quick/quick_task_view.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_settings.h"
#include "ui/services/ui_services.h"

namespace velta {

namespace {
int hotKeyInstallations = 0;

// The screen of the active window, else the one under the cursor, else the primary one.
QScreen* activeScreen() {
  if (QWindow* window = QGuiApplication::focusWindow()) {
    if (QScreen* screen = window->screen()) return screen;
  }
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  return QGuiApplication::primaryScreen();
}
// The rounded card alone, so the shadow effect renders a plain shape rather than the live view.
class CardBacking : public QWidget {
 public:
  explicit CardBacking(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGraphicsEffect(VeltaShadow::soft(this));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = drawsDark(*this);
    painter.setPen(QPen(veltaColor(ColorToken::border, dark), 0.5));
    painter.setBrush(veltaColor(ColorToken::surface, dark));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 14, 14);
  }
};
}  // namespace

QuickTaskPanel::QuickTaskPanel(QuickTaskView* view, bool translucent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      view_(view),
      translucent_(translucent) {
  setObjectName("quickTaskPanel");
  setWindowTitle("Quick Task");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
    const int margin = shadowMargin();
    layout->setContentsMargins(margin, margin, margin, margin);
    backing_ = new CardBacking(this);
    backing_->lower();
  }
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(view_);
}

int QuickTaskPanel::shadowMargin() const {
  return translucent_ ? static_cast<int>(std::ceil(VeltaShadow::kBlurRadius + std::abs(VeltaShadow::kOffsetY))) : 0;
}

void QuickTaskPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (backing_) {
    const int margin = shadowMargin();
    backing_->setGeometry(rect().adjusted(margin, margin, -margin, -margin));
  }
}

void QuickTaskPanel::paintEvent(QPaintEvent*) {
  if (backing_) return;  // the backing draws the card
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  // Without a compositor there is no shadow or transparency: a whole-pixel border keeps the card
  // apart from the window under it.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
  painter.setBrush(veltaColor(ColorToken::surface, dark));
  painter.drawRect(card);
}

void QuickTaskPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void QuickTaskPanel::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

QuickTaskController::QuickTaskController(AppEnvironment& environment, UiServices& services, QuickTaskOptions options,
                                         QObject* parent)
    : QObject(parent), environment_(environment), services_(services), options_(std::move(options)) {}

QuickTaskController::~QuickTaskController() {
  if (filter_) qApp->removeEventFilter(filter_.get());
  delete panel_;
}

int QuickTaskController::installationsInProcess() { return hotKeyInstallations; }

void QuickTaskController::installHotKey() {
  if (installed_) return;
  installed_ = true;
  ++hotKeyInstallations;
  QPointer<QuickTaskController> self(this);
  auto press = [self] {
    if (self) self->toggle();
  };
  filter_ = std::make_unique<QuickKeyFilter>(press);
  qApp->installEventFilter(filter_.get());
  hotKey_ = options_.makeHotKey ? options_.makeHotKey() : makeSystemHotKey();
  refusal_ = hotKey_->grab(press);
  if (!refusal_) return;
  // A desktop whose window manager holds the key refuses it at every start: said once per data
  // folder, without holding up the window; the Shortcuts tab keeps saying it. The folders it was
  // said for are user defaults, so the data folder holds only the app's records.
  const auto settings = appSettings();
  QStringList saidFor = settings->value(quickKeyNoticeKey).toStringList();
  const QString folder = QString::fromStdString(environment_.persistence().rootDirectory().string());
  if (saidFor.contains(folder)) return;
  const QuickKeyNotice notice = quickKeyNotice(*refusal_, options_.trayShown && options_.trayShown());
  std::cerr << notice.errorLine << '\n';
  saidFor.append(folder);
  settings->setValue(quickKeyNoticeKey, saidFor);
  services_.notify(QString::fromStdString(notice.title), QString::fromStdString(notice.message));
}

void QuickTaskController::show() {
  if (!panel_) {
    QPointer<QuickTaskController> self(this);
    QuickTaskView::Hooks hooks;
    hooks.onDismiss = [self] {
      if (self) self->hide();
    };
    hooks.bringAppForward = options_.bringAppForward;
    hooks.hasKey = options_.hasKey;
    hooks.prepareRun = options_.prepareRun;
    auto* view = new QuickTaskView(environment_, services_, std::move(hooks));
    const bool translucent = QGuiApplication::platformName().startsWith("wayland") || x11CompositorRunning();
    panel_ = new QuickTaskPanel(view, translucent);
    if (options_.onPanelMade) options_.onPanelMade(*panel_);
  }
  panel_->adjustSize();
  if (QScreen* screen = activeScreen()) {
    // The card is what is centred; the shadow's margin lies around it.
    const int margin = panel_->shadowMargin();
    panel_->move(quickPanelOrigin(screen->availableGeometry(), panel_->view()->width()) - QPoint(margin, margin));
  }
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
  panel_->view()->focusPrompt();
}

void QuickTaskController::hide() {
  if (panel_) panel_->hide();
}

void QuickTaskController::toggle() {
  if (panelVisible()) {
    hide();
  } else {
    show();
  }
}

bool QuickTaskController::panelVisible() const { return panel_ && panel_->isVisible(); }

}  // namespace velta
