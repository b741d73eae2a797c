#include "views/settings/persona_editor_sheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "state/agent_settings.h"
#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/controls/verbatim_text_edit.h"
#include "ui/design/velta_style.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

PersonaEditorSheet::PersonaEditorSheet(Persona persona, const ModelCatalog& catalog,
                                       std::function<void(const Persona&)> onSave, QWidget* parent)
    : QDialog(parent), persona_(std::move(persona)), onSave_(std::move(onSave)) {
  setFixedWidth(460);
  QVBoxLayout* column = surfaceSheet(*this);
  title_ = new QLabel;
  title_->setFont(VeltaFont::title());
  tintText(*title_, tokenColor(*this, ColorToken::textPrimary));
  column->addWidget(title_);

  auto* form = new QFormLayout;
  name_ = new QLineEdit(qs(persona_.name));
  form->addRow("Name", name_);

  auto* promptBox = new QVBoxLayout;
  promptBox->setSpacing(4);
  auto* promptCaption = new QLabel("System-prompt addition");
  promptCaption->setFont(VeltaFont::caption());
  tintText(*promptCaption, tokenColor(*this, ColorToken::textSecondary));
  promptBox->addWidget(promptCaption);
  prompt_ = new VerbatimTextEdit;
  prompt_->setVerbatimText(qs(persona_.systemPrompt));
  prompt_->setFont(veltaFont(FontFamily::system, 12.5));
  prompt_->setFixedHeight(110);
  promptBox->addWidget(prompt_);
  form->addRow(promptBox);

  model_ = new QComboBox;
  // Long model names must not squeeze the labels out of the fixed width.
  model_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  model_->setMinimumContentsLength(18);
  model_->addItem("None (use default)", QString());
  for (const AIModel& model : catalog.agentCapableModels()) {
    model_->addItem(qs(model.displayName) + " \u2014 " + qs(providerDisplayName(model.provider)),
                    qs(agentModelKey(model)));
  }
  const int modelIndex = model_->findData(qs(modelTag(persona_.provider, persona_.modelID)));
  model_->setCurrentIndex(modelIndex);  // -1: a model the list lacks stays unselected
  form->addRow("Preferred agent model", model_);

  safety_ = new QComboBox;
  safety_->addItem("App default", QString());
  for (SafetyMode mode : {SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous})
    safety_->addItem(qs(safetyModeTitle(mode)), qs(safetyTag(mode)));
  safety_->setCurrentIndex(std::max(0, safety_->findData(qs(safetyTag(persona_.safetyMode)))));
  form->addRow("Default safety mode", safety_);
  column->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_ = new QPushButton("Cancel");
  save_ = new QPushButton("Save");
  save_->setDefault(true);
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    persona_.name = text.toStdString();
    updateTitle();
  });
  connect(prompt_, &VerbatimTextEdit::verbatimTextChanged, this,
          [this] { persona_.systemPrompt = prompt_->verbatimText().toStdString(); });
  // Only a pick by the user writes the copy; an untouched picker keeps what the persona had.
  connect(model_, &QComboBox::activated, this, [this](int index) {
    if (auto chosen = parseModelTag(model_->itemData(index).toString().toStdString())) {
      persona_.provider = chosen->first;
      persona_.modelID = chosen->second;
    } else {
      persona_.provider.reset();
      persona_.modelID.reset();
    }
  });
  connect(safety_, &QComboBox::activated, this, [this](int index) {
    persona_.safetyMode = parseSafetyTag(safety_->itemData(index).toString().toStdString());
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &PersonaEditorSheet::save);
  updateTitle();
}

QString PersonaEditorSheet::title() const { return title_->text(); }

QPlainTextEdit* PersonaEditorSheet::promptEditor() const { return prompt_; }

void PersonaEditorSheet::updateTitle() {
  title_->setText(persona_.name.empty() ? "New Persona" : "Edit Persona");
  save_->setEnabled(!isBlank(persona_.name));
}

void PersonaEditorSheet::save() {
  if (isBlank(persona_.name)) return;
  if (onSave_) onSave_(persona_);
  accept();
}

}  // namespace velta
