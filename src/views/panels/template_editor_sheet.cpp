#include "views/panels/template_editor_sheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "state/qt_text.h"
#include "state/template_store.h"
#include "ui/controls/styled_controls.h"
#include "ui/controls/verbatim_text_edit.h"
#include "ui/design/velta_style.h"
#include "ui/shell/shell_rules.h"
#include "views/panels/template_rules.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using settings::surfaceSheet;
using settings::tokenColor;

namespace {


// The prompt editor's frame: a rounded rectangle stroked inside with the border colour.
class PromptFrame final : public QWidget {
 public:
  PromptFrame() { setFixedHeight(120); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(veltaColor(ColorToken::border, drawsDark(*this)), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
  }
};

}  // namespace

TemplateEditorSheet::TemplateEditorSheet(TaskTemplate item, bool isNew, TemplateStore& templates, QWidget* parent)
    : QDialog(parent), item_(std::move(item)), isNew_(isNew), templates_(templates) {
  setWindowTitle(isNew_ ? "New Template" : "Edit Template");
  setFixedWidth(480);
  QVBoxLayout* column = surfaceSheet(*this);
  heading_ = new QLabel(isNew_ ? "New Template" : "Edit Template");
  heading_->setFont(VeltaFont::title());
  tintText(*heading_, tokenColor(*this, ColorToken::textPrimary));
  column->addWidget(heading_);

  auto* form = new QFormLayout;
  title_ = new QLineEdit(qs(item_.title));
  form->addRow("Title", title_);

  category_ = new QComboBox;
  for (TemplateCategory category : enumCases<TemplateCategory>()) {
    category_->addItem(qs(templateCategoryName(category)), int(category));
  }
  category_->setCurrentIndex(category_->findData(int(item_.category)));
  form->addRow("Category", category_);

  safety_ = new QComboBox;
  for (SafetyMode mode : {SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous}) {
    safety_->addItem(qs(settings::safetyModeTitle(mode)), int(mode));
  }
  safety_->setCurrentIndex(safety_->findData(int(item_.suggestedSafetyMode)));
  form->addRow("Suggested safety mode", safety_);

  auto* promptBox = new QVBoxLayout;
  promptBox->setSpacing(4);
  auto* caption = new QLabel(QString::fromUtf8("Prompt \u2014 use {{variable}} for fill-in placeholders"));
  caption->setTextFormat(Qt::PlainText);
  caption->setFont(VeltaFont::caption());
  tintText(*caption, tokenColor(*this, ColorToken::textSecondary));
  promptBox->addWidget(caption);
  auto* frame = new PromptFrame;
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(4, 4, 4, 4);
  prompt_ = new VerbatimTextEdit;
  prompt_->setFrameShape(QFrame::NoFrame);
  prompt_->viewport()->setAutoFillBackground(false);
  prompt_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  prompt_->setFont(veltaFont(FontFamily::system, 12.5));
  prompt_->setVerbatimText(qs(item_.prompt));
  frameLayout->addWidget(prompt_);
  promptBox->addWidget(frame);
  form->addRow(promptBox);
  column->addLayout(form);

  auto* buttons = new QHBoxLayout;
  if (!isNew_) {
    delete_ = new QPushButton("Delete");
    delete_->setAutoDefault(false);
    QPalette danger = delete_->palette();
    danger.setColor(QPalette::ButtonText, tokenColor(*this, ColorToken::danger));
    delete_->setPalette(danger);
    buttons->addWidget(delete_);
    connect(delete_, &QPushButton::clicked, this, &TemplateEditorSheet::remove);
  }
  buttons->addStretch();
  cancel_ = new QPushButton("Cancel");
  cancel_->setAutoDefault(false);
  save_ = new QPushButton("Save");
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(title_, &QLineEdit::textChanged, this, [this](const QString& text) {
    item_.title = text.toStdString();
    refresh();
  });
  connect(prompt_, &VerbatimTextEdit::verbatimTextChanged, this, [this] {
    item_.prompt = prompt_->verbatimText().toStdString();
    refresh();
  });
  connect(category_, &QComboBox::currentIndexChanged, this,
          [this](int index) { item_.category = TemplateCategory(category_->itemData(index).toInt()); });
  connect(safety_, &QComboBox::currentIndexChanged, this,
          [this](int index) { item_.suggestedSafetyMode = SafetyMode(safety_->itemData(index).toInt()); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &TemplateEditorSheet::save);
  refresh();
}

QString TemplateEditorSheet::title() const { return heading_->text(); }

QPlainTextEdit* TemplateEditorSheet::promptEditor() const { return prompt_; }

void TemplateEditorSheet::refresh() { save_->setEnabled(canSaveTemplate(item_.title, item_.prompt)); }

void TemplateEditorSheet::save() {
  if (!canSaveTemplate(item_.title, item_.prompt)) return;
  if (isNew_) {
    templates_.add(item_);
  } else {
    templates_.update(item_);
  }
  accept();
}

void TemplateEditorSheet::remove() {
  if (isNew_) return;
  templates_.delete_(item_.id);
  accept();
}

}  // namespace velta
