#include "views/empty_state/safety_mode_picker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/shell_rules.h"
#include "views/empty_state/empty_state_rules.h"

namespace velta {

namespace {

// One segment: its label, on a raised surface while checked.
class Segment : public QAbstractButton {
 public:
  explicit Segment(QString text, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setText(std::move(text));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(veltaFont(FontFamily::system, 11.5, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 18, metrics.height() + 6};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = drawsDark(*this);
    if (isChecked()) {
      painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
      painter.setBrush(veltaColor(ColorToken::surface, dark));
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    painter.setPen(veltaColor(isChecked() ? ColorToken::textPrimary : ColorToken::textSecondary, dark));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

SafetyModePicker::SafetyModePicker(SafetyMode mode, std::function<void(SafetyMode)> onSelect, QWidget* parent)
    : QWidget(parent), mode_(mode), onSelect_(std::move(onSelect)), group_(new QButtonGroup(this)) {
  setAccessibleName("Safety mode");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  group_->setExclusive(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  for (SafetyMode each : allSafetyModes()) {
    auto* segment = new Segment(toQString(safetyModeSegmentLabel(each)));
    group_->addButton(segment, static_cast<int>(each));
    layout->addWidget(segment);
  }
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    // The click has checked the segment; the check goes back to the stored mode until it changes.
    QPointer<SafetyModePicker> alive(this);
    if (const auto select = onSelect_) select(static_cast<SafetyMode>(id));
    if (alive) follow();
  });
  follow();
}

void SafetyModePicker::setMode(SafetyMode mode) {
  mode_ = mode;
  follow();
}

QAbstractButton* SafetyModePicker::segment(SafetyMode mode) const { return group_->button(static_cast<int>(mode)); }

void SafetyModePicker::follow() {
  segment(mode_)->setChecked(true);
  setToolTip(toQString(safetyModeTooltip(mode_)));
  update();
}

void SafetyModePicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::surfaceSecondary, drawsDark(*this)));
  painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

}  // namespace velta
