#include "views/panels/model_chip_view.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/app_environment.h"
#include "views/panels/model_picker_view.h"
#include "views/panels/panel_widgets.h"

namespace velta {

namespace {

QFont titleFont() { return veltaFont(FontFamily::system, 12.5, QFont::Medium); }

double titleAdvance(const std::string& title) {
  return QFontMetricsF(titleFont()).horizontalAdvance(QString::fromStdString(title));
}

// Closes the popup on Escape in its search field, whatever the field makes of the key.
class EscapeCloser : public QObject {
 public:
  EscapeCloser(QObject* parent, std::function<void()> close) : QObject(parent), close_(std::move(close)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      if (const auto close = close_) close();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> close_;
};

}  // namespace

// ---- ModelPickerPopup

ModelPickerPopup::ModelPickerPopup(QWidget* anchor) : QFrame(nullptr, Qt::Popup), anchor_(anchor) {
  setObjectName("ModelPickerPopup");
}

void ModelPickerPopup::mousePressEvent(QMouseEvent* event) {
  // The press that closes the popup on its own chip would reach the chip again and reopen it.
  if (anchor_ && anchor_->isVisible()) {
    const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    if (anchor.contains(event->globalPosition().toPoint())) setAttribute(Qt::WA_NoMouseReplay);
  }
  QFrame::mousePressEvent(event);
}

void ModelPickerPopup::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  emit closed();
}

void ModelPickerPopup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool dark = drawsDark(*this);
  painter.fillRect(rect(), veltaColor(ColorToken::surface, dark));
  painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- ModelChipView

ModelChipView::ModelChipView(AppEnvironment& environment, std::optional<AIModel> model,
                             std::function<void(const AIModel&)> onSelect, QWidget* parent)
    : PressableButton(QString(), parent),
      environment_(environment),
      model_(std::move(model)),
      onSelect_(std::move(onSelect)),
      look_(modelChipLook(model_)) {
  setObjectName("ModelChipView");
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setAccessibleName(QString::fromStdString(look_.title));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (showingPicker()) {
      closePicker();
    } else {
      openPicker();
    }
  });
}

ModelChipView::~ModelChipView() {
  if (ModelPickerPopup* popup = popup_) {
    popup->disconnect(this);
    popup->hide();
    popup->deleteLater();
  }
}

void ModelChipView::setModel(std::optional<AIModel> model) {
  if (model == model_) return;
  model_ = std::move(model);
  look_ = modelChipLook(model_);
  setAccessibleName(QString::fromStdString(look_.title));
  updateGeometry();
  update();
}

ModelChipView::Geometry ModelChipView::geometry(double width) const {
  Geometry g;
  const double h = height() > 0 ? height() : sizeHint().height();
  double right = width - 8;
  g.chevron = QRectF(right - 8, std::floor((h - 8) / 2), 8, 8);
  right = g.chevron.left() - 4;
  if (look_.warning) {
    g.warning = QRectF(right - 9, std::floor((h - 9) / 2), 9, 9);
    right = g.warning.left() - 4;
  }
  g.symbol = QRectF(8, std::floor((h - 11) / 2), 11, 11);
  const double titleLeft = g.symbol.right() + 4;
  g.title = QRectF(titleLeft, 0, std::max(0.0, std::min(titleAdvance(look_.title), right - titleLeft)), h);
  return g;
}

QSize ModelChipView::sizeHint() const {
  const QFontMetrics metrics(titleFont());
  const int title = qCeil(titleAdvance(look_.title));
  const int width = 8 + 11 + 4 + title + (look_.warning ? 4 + 9 : 0) + 4 + 8 + 8;
  return {width, 4 + std::max(metrics.height(), 11) + 4};
}

QSize ModelChipView::minimumSizeHint() const {
  const QSize full = sizeHint();
  const int title = qCeil(titleAdvance(look_.title));
  return {full.width() - title + std::min(title, 40), full.height()};
}

QString ModelChipView::shownTitle() const {
  const Geometry g = geometry(width());
  return QFontMetrics(titleFont())
      .elidedText(QString::fromStdString(look_.title), Qt::ElideRight, qCeil(g.title.width()));
}

bool ModelChipView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return PressableButton::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const Geometry g = geometry(width());
  const QString title = QString::fromStdString(look_.title);
  if (look_.warning && g.warning.adjusted(-3, -4, 3, 4).contains(help->pos())) {
    QToolTip::showText(help->globalPos(), qs(ModelPickerTexts::chipWarningHelp), this);
  } else if (g.title.contains(help->pos()) && shownTitle() != title) {
    QToolTip::showText(help->globalPos(), plainToolTip(title), this);
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

void ModelChipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  painter.translate(centre);
  painter.scale(contentScale(), contentScale());
  painter.translate(-centre);
  const bool dark = drawsDark(*this);
  const double ratio = devicePixelRatioF();
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::surfaceSecondary, dark));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  const Geometry g = geometry(width());
  drawSymbol(painter, QString::fromStdString(look_.symbolName), ColorToken::accent, dark, g.symbol, ratio);
  painter.setFont(titleFont());
  painter.setPen(veltaColor(ColorToken::textPrimary, dark));
  painter.drawText(g.title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownTitle());
  if (look_.warning) drawSymbol(painter, "exclamationmark.triangle", ColorToken::warning, dark, g.warning, ratio);
  drawSymbol(painter, "chevron.down", ColorToken::textTertiary, dark, g.chevron, ratio);
}

void ModelChipView::openPicker() {
  if (popup_) return;
  auto* popup = new ModelPickerPopup(this);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  QPointer<ModelChipView> self(this);
  auto* picker = new ModelPickerView(
      environment_, model_, [self](const AIModel& chosen) { if (self) self->choose(chosen); }, popup);
  layout->addWidget(picker);
  picker->searchField().installEventFilter(new EscapeCloser(picker, [self] { if (self) self->closePicker(); }));
  popup_ = popup;
  picker_ = picker;
  connect(popup, &ModelPickerPopup::closed, this, [this, popup] {
    if (popup_ == popup) closePicker();
  });
  popup->adjustSize();
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), popup->size());
  popup->move(chipPopupOrigin(QRect(mapToGlobal(QPoint(0, 0)), size()), popup->size(), available));
  popup->show();
  picker->searchField().setFocus(Qt::PopupFocusReason);
  update();
}

void ModelChipView::closePicker() {
  ModelPickerPopup* popup = popup_;
  popup_ = nullptr;
  picker_ = nullptr;
  if (popup) {
    popup->hide();
    popup->deleteLater();
  }
  update();
}

void ModelChipView::choose(const AIModel& model) {
  // Copies first: the host's action may retire this chip.
  const std::function<void(const AIModel&)> callback = onSelect_;
  closePicker();
  if (callback) callback(model);
}

}  // namespace velta
