#include "views/settings/agent_settings_tab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/settings/persona_editor_sheet.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"
#include "views/settings/stepper_row.h"

namespace velta {

using namespace settings;

namespace {

QString number(int64_t value) { return QString::number(value); }

}  // namespace

AgentSettingsTab::AgentSettingsTab(AgentSettingsStore& settings, PersonaStore& personas, ObservableModelCatalog& catalog,
                                   QWidget* parent)
    : QWidget(parent), settings_(settings), personas_(personas), catalog_(catalog) {
  QVBoxLayout* form = scrolledForm(*this);
  auto caption = [this](const QString& text) {
    QLabel* label = captionLabel(text);
    captions_.push_back(label);
    return label;
  };

  QVBoxLayout* body = nullptr;
  form->addWidget(sectionBox("Run budgets (LoopGuard)", body));
  maxSteps_ = new StepperRow("Max steps per run", kMaxStepsRange, number);
  tokenBudget_ = new StepperRow("Token budget per run", kTokenBudgetRange, [](int64_t v) { return qs(tokenBudgetText(v)); });
  timeBudget_ = new StepperRow("Time budget per run", kTimeBudgetRange, [](int64_t v) { return number(v) + " min"; });
  body->addWidget(maxSteps_);
  body->addWidget(tokenBudget_);
  body->addWidget(timeBudget_);
  body->addWidget(caption("When a budget trips, the run pauses and asks \u2014 it never aborts silently."));

  form->addWidget(sectionBox("Execution", body));
  commandTimeout_ = new StepperRow("Per-command timeout", kCommandTimeoutRange, [](int64_t v) { return number(v) + " s"; });
  body->addWidget(commandTimeout_);
  parallel_ = new QCheckBox("Parallel tool calls");
  parallel_->setLayoutDirection(Qt::LeftToRight);
  body->addWidget(parallel_);
  body->addWidget(caption("When on, a turn's tool calls run concurrently \u2014 but only when every call is read-only under "
                          "the active policy. Mutating calls always run sequentially."));

  form->addWidget(sectionBox("Memory", body));
  auto* thresholdRow = new QHBoxLayout;
  thresholdRow->addWidget(new QLabel("Compaction threshold"));
  thresholdRow->addStretch();
  thresholdText_ = new QLabel;
  QFont digits = VeltaFont::caption();
  digits.setStyleHint(QFont::Monospace);
  thresholdText_->setFont(digits);
  thresholdRow->addWidget(thresholdText_);
  body->addLayout(thresholdRow);
  threshold_ = new QSlider(Qt::Horizontal);
  threshold_->setRange(50, 95);
  threshold_->setSingleStep(5);
  threshold_->setPageStep(5);
  body->addWidget(threshold_);
  body->addWidget(caption("Older completed steps are summarized when estimated context usage crosses this fraction; the "
                          "plan, MEMORY.md, and recent steps always survive verbatim."));

  form->addWidget(sectionBox("Personas", body));
  emptyPersonas_ = new QLabel(
      "Personas add a system-prompt section to every run of a task, and can pin a preferred model and safety default.");
  emptyPersonas_->setWordWrap(true);
  emptyPersonas_->setFont(veltaFont(FontFamily::system, 12));
  body->addWidget(emptyPersonas_);
  personaRows_ = new QWidget;
  personaLayout_ = new QVBoxLayout(personaRows_);
  personaLayout_->setContentsMargins(0, 0, 0, 0);
  body->addWidget(personaRows_);
  auto* buttonRow = new QHBoxLayout;
  newPersona_ = new QPushButton("New Persona");
  newPersona_->setFont(veltaFont(FontFamily::system, 11));
  buttonRow->addWidget(newPersona_);
  buttonRow->addStretch();
  body->addLayout(buttonRow);
  form->addStretch();

  connect(maxSteps_, &StepperRow::stepped, this, [this](int64_t v) { write([v](AgentSettings& s) { s.maxSteps = v; }); });
  connect(tokenBudget_, &StepperRow::stepped, this, [this](int64_t v) { write([v](AgentSettings& s) { s.tokenBudget = v; }); });
  connect(timeBudget_, &StepperRow::stepped, this,
          [this](int64_t v) { write([v](AgentSettings& s) { s.timeBudgetMinutes = v; }); });
  connect(commandTimeout_, &StepperRow::stepped, this,
          [this](int64_t v) { write([v](AgentSettings& s) { s.perCommandTimeoutSeconds = v; }); });
  connect(parallel_, &QCheckBox::toggled, this, [this](bool on) { write([on](AgentSettings& s) { s.parallelToolCalls = on; }); });
  connect(threshold_, &QSlider::valueChanged, this, [this](int position) {
    const double threshold = thresholdFromSlider(position);
    if (threshold_->value() != int(threshold * 100 + 0.5)) {
      const QSignalBlocker blocker(threshold_);
      threshold_->setValue(int(threshold * 100 + 0.5));
    }
    if (threshold != settings_.settings().compactionThreshold)
      write([threshold](AgentSettings& s) { s.compactionThreshold = threshold; });
  });
  connect(newPersona_, &QPushButton::clicked, this, [this] { openNewPersona(); });
  connect(&settings_, &AgentSettingsStore::settingsChanged, this, &AgentSettingsTab::updateValues);
  connect(&personas_, &PersonaStore::personasChanged, this, &AgentSettingsTab::rebuildPersonas);
  refresh();
}

void AgentSettingsTab::write(const std::function<void(AgentSettings&)>& change) {
  AgentSettings next = settings_.settings();
  change(next);
  settings_.setSettings(std::move(next));
}

void AgentSettingsTab::refresh() {
  newPersona_->setIcon(themedIcon("plus", tokenColor(*this, ColorToken::textPrimary), QSize(11, 11)));
  for (QLabel* label : captions_) tintText(*label, tokenColor(*this, ColorToken::textTertiary));
  tintText(*emptyPersonas_, tokenColor(*this, ColorToken::textTertiary));
  tintText(*thresholdText_, tokenColor(*this, ColorToken::textSecondary));
  updateValues();
  rebuildPersonas();
}

void AgentSettingsTab::updateValues() {
  const AgentSettings& values = settings_.settings();
  maxSteps_->setValue(values.maxSteps);
  tokenBudget_->setValue(values.tokenBudget);
  timeBudget_->setValue(values.timeBudgetMinutes);
  commandTimeout_->setValue(values.perCommandTimeoutSeconds);
  {
    const QSignalBlocker blocker(parallel_);
    parallel_->setChecked(values.parallelToolCalls);
  }
  {
    const QSignalBlocker blocker(threshold_);
    threshold_->setValue(thresholdSliderPosition(values.compactionThreshold));
  }
  thresholdText_->setText(qs(thresholdText(values.compactionThreshold)));
}

void AgentSettingsTab::rebuildPersonas() {
  // Later, not now: the delete button pressed may be the one asking for this rebuild.
  while (QLayoutItem* item = personaLayout_->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  const std::vector<Persona>& list = personas_.personas();
  emptyPersonas_->setVisible(list.empty());
  personaRows_->setVisible(!list.empty());
  const QColor secondary = tokenColor(*this, ColorToken::textSecondary);
  for (const Persona& persona : list) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setFixedWidth(18);
    symbol->setAlignment(Qt::AlignCenter);
    setSymbol(*symbol, qs(persona.symbolName), tokenColor(*this, ColorToken::accent), 12);
    line->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new QLabel(qs(persona.name));
    name->setTextFormat(Qt::PlainText);
    name->setFont(veltaFont(FontFamily::system, 12.5, QFont::Medium));
    tintText(*name, tokenColor(*this, ColorToken::textPrimary));
    texts->addWidget(name);
    QString prompt = qs(persona.systemPrompt);
    prompt = prompt.section('\n', 0, 0);
    auto* promptLabel = new QLabel;
    promptLabel->setTextFormat(Qt::PlainText);
    promptLabel->setFont(VeltaFont::caption());
    promptLabel->setText(QFontMetrics(promptLabel->font()).elidedText(prompt, Qt::ElideRight, 300));
    promptLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // the row never outgrows the tab
    tintText(*promptLabel, tokenColor(*this, ColorToken::textTertiary));
    texts->addWidget(promptLabel);
    line->addLayout(texts, 1);
    if (persona.modelID) line->addWidget(badge(qs(shortModelName(*persona.modelID)), secondary));
    if (persona.safetyMode) line->addWidget(badge(qs(safetyModeTitle(*persona.safetyMode)), secondary));
    auto* edit = new QToolButton;
    edit->setAutoRaise(true);
    edit->setObjectName("edit");
    edit->setToolTip("Edit persona");
    edit->setIcon(themedIcon("pencil", secondary, QSize(11, 11)));
    line->addWidget(edit);
    auto* remove = new QToolButton;
    remove->setAutoRaise(true);
    remove->setObjectName("delete");
    remove->setToolTip("Delete persona");
    remove->setIcon(themedIcon("trash", tokenColor(*this, ColorToken::danger), QSize(11, 11)));
    line->addWidget(remove);
    const Uuid id = persona.id;
    connect(edit, &QToolButton::clicked, this, [this, id] { openPersona(id); });
    connect(remove, &QToolButton::clicked, this, [this, id] { personas_.delete_(id); });
    personaLayout_->addWidget(row);
  }
}

PersonaEditorSheet* AgentSettingsTab::openNewPersona() {
  if (sheet_) return sheet_;
  Persona persona;
  persona.id = Uuid::random();
  persona.symbolName = "person.crop.circle";
  sheet_ = new PersonaEditorSheet(std::move(persona), catalog_.catalog(),
                                  [this](const Persona& saved) { personas_.add(saved); }, this);
  sheet_->open();
  return sheet_;
}

PersonaEditorSheet* AgentSettingsTab::openPersona(const Uuid& id) {
  if (sheet_) return sheet_;
  std::optional<Persona> persona = personas_.persona(id);
  if (!persona) return nullptr;
  sheet_ = new PersonaEditorSheet(std::move(*persona), catalog_.catalog(),
                                  [this](const Persona& saved) { personas_.update(saved); }, this);
  sheet_->open();
  return sheet_;
}

}  // namespace velta
