#include "views/panels/template_fill_sheet.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/symbol_view.h"
#include "views/panels/template_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using settings::surfaceSheet;
using settings::tokenColor;

namespace {

constexpr int kPreviewLines = 5;


// The preview's plain text on a rounded secondary-surface plate, cut after five lines.
class PreviewLabel final : public QLabel {
 public:
  PreviewLabel() {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFont(veltaFont(FontFamily::system, 12));
    setMargin(8);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setMaximumHeight(QFontMetrics(font()).lineSpacing() * kPreviewLines + 2 * 8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(veltaColor(ColorToken::surfaceSecondary, drawsDark(*this)));
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    QLabel::paintEvent(event);
  }
};

// The fields' scroll area asks for all of their height, so the sheet follows its content; the
// sheet itself is kept within the screen, and past that the fields scroll.
class FieldsScroll final : public QScrollArea {
 public:
  QSize sizeHint() const override {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const QSize hint = content->sizeHint();
    return {hint.width() + verticalScrollBar()->sizeHint().width(), hint.height()};
  }
  // A scroll area's own least height (room for its bars) is more than a field or two take: the
  // fields' height would then leave a gap of its own above the preview.
  QSize minimumSizeHint() const override {
    const QSize least = QScrollArea::minimumSizeHint();
    return {least.width(), std::min(least.height(), sizeHint().height())};
  }
};

}  // namespace

TemplateFillSheet::TemplateFillSheet(TaskTemplate item, std::function<void(const std::string&)> onSubmit,
                                     QWidget* parent)
    : QDialog(parent),
      item_(std::move(item)),
      names_(TaskTemplate::variables(item_.prompt)),
      onSubmit_(std::move(onSubmit)) {
  setWindowTitle(qs(item_.title));
  setFixedWidth(440);
  QVBoxLayout* column = surfaceSheet(*this);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(new SymbolView(qs(item_.displaySymbol()), 14, ColorToken::accent));
  auto* title = new QLabel(qs(item_.title));
  title->setTextFormat(Qt::PlainText);
  title->setFont(VeltaFont::title());
  tintText(*title, tokenColor(*this, ColorToken::textPrimary));
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  auto* fields = new FieldsScroll;
  fieldsScroll_ = fields;
  fields->setFrameShape(QFrame::NoFrame);
  fields->setWidgetResizable(true);
  fields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* formHost = new QWidget;
  formHost->setAutoFillBackground(false);
  auto* form = new QFormLayout(formHost);
  form->setContentsMargins(0, 0, 0, 0);
  for (const std::string& name : names_) {
    // Labels made here, not by the form: a name is shown as plain text, without mnemonics.
    auto* label = new QLabel(qs(fieldLabel(name)));
    label->setTextFormat(Qt::PlainText);
    auto* field = new QLineEdit;
    connect(field, &QLineEdit::textChanged, this, [this, name](const QString& text) {
      values_[name] = text.toStdString();
      refresh();
    });
    form->addRow(label, field);
    labels_.push_back(label);
    fields_.push_back(field);
  }
  fields->setWidget(formHost);
  fields->viewport()->setAutoFillBackground(false);
  column->addWidget(fields);

  preview_ = new PreviewLabel;
  preview_->setObjectName("preview");
  tintText(*preview_, tokenColor(*this, ColorToken::textSecondary));
  column->addWidget(preview_);
  // Height the window manager adds lies above the buttons, never between the fields and the
  // preview.
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_ = new QPushButton("Cancel");
  cancel_->setAutoDefault(false);
  use_ = new QPushButton("Use Template");
  use_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(use_);
  column->addLayout(buttons);

  // A template of very many placeholders must not push the buttons off the screen; a tenth of it
  // is left for the window's frame.
  if (const QScreen* shown = screen()) setMaximumHeight(shown->availableGeometry().height() * 9 / 10);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(use_, &QPushButton::clicked, this, &TemplateFillSheet::submit);
  refresh();
}

bool TemplateFillSheet::allFilled() const { return velta::allFilled(names_, values_); }

QStringList TemplateFillSheet::fieldLabels() const {
  QStringList texts;
  for (const QLabel* label : labels_) texts << label->text();
  return texts;
}

QString TemplateFillSheet::previewText() const { return preview_->text(); }

void TemplateFillSheet::refresh() {
  preview_->setText(qs(item_.renderedPrompt(values_)));
  use_->setEnabled(allFilled());
}

void TemplateFillSheet::submit() {
  if (!allFilled()) return;
  const std::string prompt = item_.renderedPrompt(values_);
  // Closed first, so the browser sees this sheet gone before it uses the prompt.
  auto onSubmit = onSubmit_;
  accept();
  if (onSubmit) onSubmit(prompt);
}

}  // namespace velta
