#include "views/settings/policy_rules_section.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/text.h"
#include "platform/visible_text.h"
#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

namespace {


QFont mono(double points) {
  QFont font = veltaFont(FontFamily::fixedPitch, points);
  font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace

PolicyRulesSection::PolicyRulesSection(PersistenceService persistence, QWidget* parent)
    : QGroupBox("Allow / deny rules", parent), persistence_(std::move(persistence)) {
  auto* body = new QVBoxLayout(this);
  body->setSpacing(8);
  caption_ = new QLabel(
      "Token-prefix rules evaluated per subcommand: \u201Cbrew list\u201D matches <code>brew list --versions</code> but "
      "not <code>brew install</code>. Deny rules always win; allow rules can never cover a built-in destructive "
      "pattern. Changes apply to the next run.");
  caption_->setFont(VeltaFont::caption());
  caption_->setWordWrap(true);
  caption_->setTextFormat(Qt::RichText);
  body->addWidget(caption_);
  problem_ = captionLabel({});
  problem_->setFont(veltaFont(FontFamily::system, 12));
  problem_->hide();
  body->addWidget(problem_);
  empty_ = new QLabel("No rules yet \u2014 \u201CApprove & remember\u201D on an approval card adds allow rules here.");
  empty_->setFont(veltaFont(FontFamily::system, 12));
  empty_->setWordWrap(true);
  empty_->setTextFormat(Qt::PlainText);
  body->addWidget(empty_);
  rows_ = new QWidget;
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(6);
  body->addWidget(rows_);

  auto* addRow = new QHBoxLayout;
  addRow->setSpacing(8);
  list_ = new QComboBox;
  list_->addItems({"Allow", "Deny"});
  list_->setFixedWidth(90);
  kind_ = new QComboBox;
  kind_->addItems({"bash", "osascript"});
  kind_->setFixedWidth(110);
  pattern_ = new QLineEdit;
  pattern_->setPlaceholderText("Pattern (e.g. brew list)");
  pattern_->setFont(mono(11));
  add_ = new QPushButton("Add");
  add_->setFont(veltaFont(FontFamily::system, 11));
  addRow->addWidget(list_);
  addRow->addWidget(kind_);
  addRow->addWidget(pattern_, 1);
  addRow->addWidget(add_);
  body->addLayout(addRow);

  connect(pattern_, &QLineEdit::textChanged, this,
          [this](const QString& text) { add_->setEnabled(!isBlank(text.toStdString())); });
  connect(pattern_, &QLineEdit::returnPressed, this, &PolicyRulesSection::addRule);
  connect(add_, &QPushButton::clicked, this, &PolicyRulesSection::addRule);
  add_->setEnabled(false);
  reload();
}

void PolicyRulesSection::showEvent(QShowEvent* event) {
  QGroupBox::showEvent(event);
  reload();
}

void PolicyRulesSection::reload() { showFile(readPolicyRulesFile(persistence_)); }

void PolicyRulesSection::showFile(const PolicyRulesRead& read) {
  usable_ = read.state != PolicyRulesRead::State::unusable;
  rules_ = usable_ ? read.rules : StoredPolicyRules{};
  problem_->setText(usable_ ? QString()
                            : qs("policy-rules.json cannot be read and is left unchanged: " + read.problem));
  problem_->setVisible(!usable_);
  rebuildRows();
}

void PolicyRulesSection::showEdit(const PolicyRulesEditResult& result) {
  PolicyRulesRead now = readPolicyRulesFile(persistence_);
  showFile(now);
  if (result.outcome == PolicyRulesEdit::writeFailed) {
    problem_->setText(qs("policy-rules.json could not be written: " + result.problem));
    problem_->show();
  }
}

void PolicyRulesSection::addRule() {
  const std::string typed = pattern_->text().toStdString();
  if (isBlank(typed)) return;
  // Trimmed exactly as the blank test trims, so what Add stores never starts or ends in a space.
  const StoredPolicyRule rule{kind_->currentText().toStdString(), trimWhitespace(typed)};
  const PolicyRulesEditResult result =
      addPolicyRule(persistence_, list_->currentIndex() == 1 ? PolicyRuleList::deny : PolicyRuleList::allow, rule);
  // The typed text stays when nothing could be written, so nothing is lost.
  if (result.outcome == PolicyRulesEdit::written || result.outcome == PolicyRulesEdit::unchanged) pattern_->clear();
  showEdit(result);
}

void PolicyRulesSection::remove(const StoredPolicyRule& rule, bool fromDeny) {
  showEdit(removePolicyRule(persistence_, fromDeny ? PolicyRuleList::deny : PolicyRuleList::allow, rule));
}

void PolicyRulesSection::rebuildRows() {
  // Later, not now: the trash button pressed may be the one asking for this rebuild.
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  const auto addRows = [this](const std::vector<StoredPolicyRule>& list, bool isDeny) {
    for (const StoredPolicyRule& rule : list) {
      auto* row = new QWidget;
      auto* layout = new QHBoxLayout(row);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(8);
      layout->addWidget(badge(isDeny ? "deny" : "allow", tokenColor(*this, isDeny ? ColorToken::danger : ColorToken::success)));
      // Rules the engine remembers come from commands a model wrote: control and bidi characters
      // show escaped, as everywhere a command is shown.
      auto* kind = new QLabel(qs(visibleText(rule.kind)));
      kind->setTextFormat(Qt::PlainText);
      kind->setFont(mono(11));
      kind->setFixedWidth(70);
      tintText(*kind, tokenColor(*this, ColorToken::textTertiary));
      layout->addWidget(kind);
      auto* pattern = new QLabel(qs(visibleText(rule.pattern)));
      pattern->setTextFormat(Qt::PlainText);
      pattern->setFont(mono(11.5));
      tintText(*pattern, tokenColor(*this, ColorToken::textPrimary));
      layout->addWidget(pattern, 1);
      auto* trash = new QToolButton;
      trash->setAutoRaise(true);
      trash->setToolTip("Remove rule");
      trash->setAccessibleName("Remove rule");
      trash->setIcon(themedIcon("trash", tokenColor(*this, ColorToken::danger), QSize(10, 10)));
      layout->addWidget(trash);
      connect(trash, &QToolButton::clicked, this, [this, rule, isDeny] { remove(rule, isDeny); });
      rowsLayout_->addWidget(row);
    }
  };
  addRows(rules_.deny, true);
  addRows(rules_.allow, false);
  empty_->setVisible(usable_ && rules_.deny.empty() && rules_.allow.empty());
  refresh();
}

std::vector<QWidget*> PolicyRulesSection::ruleRows() const {
  std::vector<QWidget*> shown;
  for (int i = 0; i < rowsLayout_->count(); ++i)
    if (QWidget* row = rowsLayout_->itemAt(i)->widget()) shown.push_back(row);
  return shown;
}

void PolicyRulesSection::refresh() {
  tintText(*caption_, tokenColor(*this, ColorToken::textTertiary));
  tintText(*empty_, tokenColor(*this, ColorToken::textTertiary));
  tintText(*problem_, tokenColor(*this, ColorToken::danger));
}

}  // namespace velta
