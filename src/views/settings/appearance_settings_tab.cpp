#include "views/settings/appearance_settings_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

namespace {

constexpr const char* kAccentNames[] = {"Violet", "Graphite", "Sky", "Emerald", "Amber"};
constexpr const char* kPreviewText =
    "The quick brown fox jumps over the lazy dog \u2014 Velta Agent renders task text at this size, with generous "
    "1.45 line height for readability.";

// A 26 pt circle in the accent's colour over its name; the chosen one carries a check mark and a
// 2 pt ring.
class AccentSwatch final : public QAbstractButton {
 public:
  AccentSwatch(AccentChoice choice, QWidget* parent = nullptr) : QAbstractButton(parent), choice_(choice) {
    setCheckable(true);
    setText(kAccentNames[int(choice)]);
    setToolTip(QString("%1 accent").arg(kAccentNames[int(choice)]));
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(VeltaFont::caption());
    return {std::max(26, metrics.horizontalAdvance(text())), 26 + 4 + metrics.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(*this);
    const QRectF circle((width() - 26) / 2.0, 0, 26, 26);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppearanceSettingsTab::swatchColor(choice_, dark));
    painter.drawEllipse(circle);
    const double ring = isChecked() ? 2 : 0.5;
    painter.setPen(QPen(veltaColor(isChecked() ? ColorToken::textPrimary : ColorToken::border, dark), ring));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    if (isChecked()) {
      QFont check = veltaFont(FontFamily::system, 10, QFont::Bold);
      painter.setFont(check);
      painter.setPen(Qt::white);
      painter.drawText(circle, Qt::AlignCenter, QString::fromUtf8("\u2713"));
    }
    painter.setFont(VeltaFont::caption());
    painter.setPen(veltaColor(isChecked() ? ColorToken::textPrimary : ColorToken::textSecondary, dark));
    painter.drawText(QRectF(0, 30, width(), height() - 30), Qt::AlignHCenter | Qt::AlignTop, text());
  }

 private:
  AccentChoice choice_;
};

}  // namespace

QColor AppearanceSettingsTab::swatchColor(AccentChoice choice, bool dark) {
  const uint32_t value = accentColor(choice).resolved(dark);
  return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QString AppearanceSettingsTab::sizeText(double size) { return QString::fromStdString(fixed(size, 1) + " pt"); }

AppearanceSettingsTab::AppearanceSettingsTab(AppearanceStore& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance) {
  QVBoxLayout* form = scrolledForm(*this);
  QVBoxLayout* body = nullptr;
  form->addWidget(sectionBox({}, body));

  auto* themeRow = new QHBoxLayout;
  themeRow->addWidget(new QLabel("Theme"));
  themeRow->addStretch();
  theme_ = new SegmentedPicker({"System", "Light", "Dark"});
  themeRow->addWidget(theme_);
  body->addLayout(themeRow);

  body->addWidget(new QLabel("Accent"));
  auto* swatchRow = new QHBoxLayout;
  swatchRow->setSpacing(12);
  for (int i = 0; i < 5; ++i) {
    auto* swatch = new AccentSwatch(AccentChoice(i));
    swatches_[size_t(i)] = swatch;
    swatchRow->addWidget(swatch);
    connect(swatch, &QAbstractButton::clicked, this, [this, i] { appearance_.setAccent(AccentChoice(i)); });
  }
  swatchRow->addStretch();
  body->addLayout(swatchRow);

  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(new QLabel("Chat font size"));
  sizeRow->addStretch();
  sizeLabel_ = new QLabel;
  QFont digits = VeltaFont::caption();
  digits.setStyleHint(QFont::Monospace);
  sizeLabel_->setFont(digits);
  sizeRow->addWidget(sizeLabel_);
  body->addLayout(sizeRow);
  // Half points: 24-36 is 12-18 in steps of 0.5.
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setRange(24, 36);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  body->addWidget(slider_);
  previewTitle_ = captionLabel("Preview");
  body->addWidget(previewTitle_);
  preview_ = new QTextEdit;
  preview_->setReadOnly(true);
  preview_->setFrameShape(QFrame::NoFrame);
  preview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview_->setFixedHeight(110);
  preview_->document()->setDocumentMargin(12);
  body->addWidget(preview_);
  form->addStretch();

  connect(theme_, &SegmentedPicker::chosen, this, [this](int index) { appearance_.setThemeMode(ThemeMode(index)); });
  connect(slider_, &QSlider::valueChanged, this, [this](int halfPoints) { appearance_.setChatFontSize(halfPoints / 2.0); });
  connect(&appearance_, &AppearanceStore::themeModeChanged, this, &AppearanceSettingsTab::updateValues);
  connect(&appearance_, &AppearanceStore::accentChanged, this, &AppearanceSettingsTab::updateValues);
  connect(&appearance_, &AppearanceStore::chatFontSizeChanged, this, &AppearanceSettingsTab::updateValues);
  refresh();
}

void AppearanceSettingsTab::updateValues() {
  theme_->setCurrent(int(appearance_.themeMode()));
  for (size_t i = 0; i < swatches_.size(); ++i) {
    swatches_[i]->setChecked(AccentChoice(i) == appearance_.accent());
    swatches_[i]->update();
  }
  const double size = appearance_.chatFontSize();
  {
    const QSignalBlocker blocker(slider_);
    slider_->setValue(int(size * 2 + 0.5));
  }
  sizeLabel_->setText(sizeText(size));
  preview_->setFont(veltaFont(FontFamily::system, size));
  preview_->setPlainText(kPreviewText);
  QTextCursor cursor(preview_->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(lineDistance(size), QTextBlockFormat::LineDistanceHeight);
  cursor.mergeBlockFormat(format);
}

void AppearanceSettingsTab::refresh() {
  const bool dark = isDark(*this);
  tintText(*sizeLabel_, veltaColor(ColorToken::textSecondary, dark));
  tintText(*previewTitle_, veltaColor(ColorToken::textTertiary, dark));
  QPalette palette = preview_->palette();
  palette.setColor(QPalette::Base, veltaColor(ColorToken::surface, dark));
  palette.setColor(QPalette::Text, veltaColor(ColorToken::textPrimary, dark));
  preview_->setPalette(palette);
  preview_->setStyleSheet(QString("QTextEdit { border: 0.5px solid %1; border-radius: 10px; }")
                              .arg(veltaColor(ColorToken::border, dark).name()));
  updateValues();
}

}  // namespace velta
