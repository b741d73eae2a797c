#include "views/settings/safety_settings_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "safety/programs/builtin_pattern_lists.h"
#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "views/settings/policy_rules_section.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

namespace {


const char* explanationOf(SafetyMode mode) {
  switch (mode) {
    case SafetyMode::manual: return "Manual \u2014 approve every action.";
    case SafetyMode::guarded: return "Guarded \u2014 safe/read-only actions run automatically, anything mutating asks.";
    case SafetyMode::autonomous:
      return "Autonomous \u2014 runs freely within budget; destructive and elevated actions still ask.";
  }
  return "";
}

// The 5 pt dot of a pattern row, 4 pt below the row's top so it stands by the first line.
class PatternDot final : public QWidget {
 public:
  PatternDot() { setFixedSize(5, 9); }
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(0, 4, 5, 5));
  }

 private:
  QColor color_;
};

}  // namespace

SafetySettingsTab::SafetySettingsTab(AgentSettingsStore& settings, PersistenceService persistence, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  QVBoxLayout* form = scrolledForm(*this);
  auto caption = [this](const QString& text) {
    QLabel* label = captionLabel(text);
    captions_.push_back(label);
    return label;
  };

  QVBoxLayout* body = nullptr;
  form->addWidget(sectionBox("Defaults", body));
  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(new QLabel("Default safety mode for new tasks"));
  modeRow->addStretch();
  mode_ = new SegmentedPicker({"Manual", "Guarded", "Autonomous"});
  modeRow->addWidget(mode_);
  body->addLayout(modeRow);
  explanation_ = caption({});
  body->addWidget(explanation_);

  form->addWidget(sectionBox("AppleScript & workspace boundaries", body));
  appleScript_ = new QCheckBox("Require approval for AppleScript");
  body->addWidget(appleScript_);
  body->addWidget(caption("Manual and Guarded modes always ask before AppleScript runs. This setting is stored for the "
                          "Autonomous-mode engine hook (not yet enforced there \u2014 Autonomous currently auto-runs "
                          "only scripts with no risky patterns)."));
  auto* escapeRow = new QHBoxLayout;
  escapeRow->addWidget(new QLabel("File access outside the workspace"));
  escapeRow->addStretch();
  escape_ = new QComboBox;
  escape_->addItems({"Always ask", "Deny without asking"});
  escapeRow->addWidget(escape_);
  body->addLayout(escapeRow);
  body->addWidget(caption("The engine currently always asks on any read or write outside the task workspace, in every "
                          "mode. \u201CDeny without asking\u201D is stored for a future engine hook."));

  rules_ = new PolicyRulesSection(std::move(persistence));
  form->addWidget(rules_);

  form->addWidget(sectionBox("Built-in destructive patterns (always ask \u2014 every mode)", body));
  auto patternList = [&](const QString& title, std::span<const BuiltinPattern> entries, ColorToken dot,
                         QToolButton*& toggle, QWidget*& rows) {
    toggle = new QToolButton;
    toggle->setText(title);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    body->addWidget(toggle);
    rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(18, 0, 0, 0);
    column->setSpacing(4);
    for (const BuiltinPattern& entry : entries) {
      auto* row = new QHBoxLayout;
      row->setSpacing(4);
      auto* mark = new PatternDot;
      dots_.emplace_back(mark, dot);
      row->addWidget(mark, 0, Qt::AlignTop);
      auto* text = new QLabel(qs(entry.text));
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      text->setFont(veltaFont(FontFamily::system, 12));
      patternTexts_.push_back(text);
      row->addWidget(text, 1);
      column->addLayout(row);
    }
    rows->hide();
    body->addWidget(rows);
    QWidget* shown = rows;
    QToolButton* button = toggle;
    connect(toggle, &QToolButton::toggled, this, [shown, button](bool open) {
      shown->setVisible(open);
      button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
  };
  patternList("Never run (hard deny)", neverRunPatterns(), ColorToken::danger, neverRunToggle_, neverRunRows_);
  patternList("Always require approval", alwaysAskPatterns(), ColorToken::warning, alwaysAskToggle_, alwaysAskRows_);
  body->addWidget(caption("These circuit breakers are built in and cannot be disabled \u2014 not even by Autonomous "
                          "mode or a remembered allow rule."));
  form->addStretch();

  connect(mode_, &SegmentedPicker::chosen, this,
          [this](int index) { write([index](AgentSettings& s) { s.defaultSafetyMode = SafetyMode(index); }); });
  connect(appleScript_, &QCheckBox::toggled, this,
          [this](bool on) { write([on](AgentSettings& s) { s.requireApprovalForAppleScript = on; }); });
  connect(escape_, &QComboBox::activated, this, [this](int index) {
    write([index](AgentSettings& s) { s.workspaceEscapePolicy = WorkspaceEscapePolicy(index); });
  });
  connect(&settings_, &AgentSettingsStore::settingsChanged, this, &SafetySettingsTab::updateValues);
  refresh();
}

void SafetySettingsTab::write(const std::function<void(AgentSettings&)>& change) {
  AgentSettings next = settings_.settings();
  change(next);
  settings_.setSettings(std::move(next));
}

void SafetySettingsTab::setPatternListsOpen(bool open) {
  neverRunToggle_->setChecked(open);
  alwaysAskToggle_->setChecked(open);
}

void SafetySettingsTab::updateValues() {
  const AgentSettings& s = settings_.settings();
  mode_->setCurrent(int(s.defaultSafetyMode));
  explanation_->setText(explanationOf(s.defaultSafetyMode));
  const QSignalBlocker blockToggle(appleScript_);
  appleScript_->setChecked(s.requireApprovalForAppleScript);
  escape_->setCurrentIndex(int(s.workspaceEscapePolicy));
}

void SafetySettingsTab::refresh() {
  updateValues();
  for (QLabel* label : captions_) tintText(*label, tokenColor(*this, ColorToken::textTertiary));
  for (QLabel* label : patternTexts_) tintText(*label, tokenColor(*this, ColorToken::textSecondary));
  for (auto& [dot, token] : dots_) static_cast<PatternDot*>(dot)->setColor(tokenColor(*this, token));
  rules_->refresh();
}

}  // namespace velta
