/*
 * Shows a number through the caller's formatter and moves it with two arrows. Both arrows go
 * through press(), which asks the settings rules for the next value, and setValue() is the one
 * place that updates the number, its text and the arrows' enabled state together.
 */
#include "views/settings/stepper_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace velta {

StepperRow::StepperRow(const QString& title, settings::StepperRange range, std::function<QString(int64_t)> valueText,
                       QWidget* parent)
    : QWidget(parent), range_(range), valueText_(std::move(valueText)) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(title);
  line->addWidget(title_);
  line->addStretch();
  text_ = new QLabel;
  text_->setTextFormat(Qt::PlainText);
  line->addWidget(text_);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  up_ = new QToolButton;
  up_->setArrowType(Qt::UpArrow);
  up_->setAccessibleName(title + " up");
  down_ = new QToolButton;
  down_->setArrowType(Qt::DownArrow);
  down_->setAccessibleName(title + " down");
  for (QToolButton* arrow : {up_, down_}) {
    arrow->setFixedSize(18, 11);
    arrow->setFocusPolicy(Qt::NoFocus);
    arrows->addWidget(arrow);
  }
  line->addLayout(arrows);
  connect(up_, &QToolButton::clicked, this, [this] { press(true); });
  connect(down_, &QToolButton::clicked, this, [this] { press(false); });
  // Needs the label and both arrows to exist. The row shows 0 until the owner sets a value, even
  // where the range leaves 0 out.
  setValue(0);
}

void StepperRow::setValue(int64_t value) {
  value_ = value;
  text_->setText(valueText_(value));
  up_->setEnabled(settings::canStepUp(value, range_));
  down_->setEnabled(settings::canStepDown(value, range_));
}

QString StepperRow::valueText() const { return text_->text(); }

void StepperRow::press(bool upward) {
  const int64_t next = upward ? settings::steppedUp(value_, range_) : settings::steppedDown(value_, range_);
  if (next == value_) return;
  // Stored before the signal, so a listener that reads value() gets the new number, and one that
  // calls setValue() in reply has the last word.
  setValue(next);
  emit stepped(next);
}

}  // namespace velta
