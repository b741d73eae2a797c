// The editor of the user's allow and deny rules in "policy-rules.json". It keeps no copy of its
// own to save: it reads the file on every show, and each Add or Remove is one read-modify-write
// through the engine's own path (policy_rules_file.h), after which it shows the file as it now
// is. So rules a run remembers meanwhile survive, and a file that cannot be used is left
// unchanged, with a danger line saying why.
//
// Thread rule: main thread.
#pragma once

#include <QGroupBox>

#include <vector>

#include "model/persistence.h"
#include "safety/policy/policy_rules_file.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velta {

class PolicyRulesSection final : public QGroupBox {
  Q_OBJECT

 public:
  explicit PolicyRulesSection(PersistenceService persistence, QWidget* parent = nullptr);

  // Re-reads the file and rebuilds the rows.
  void reload();
  // Adds the typed rule; a blank pattern writes nothing and keeps the field.
  void addRule();
  void remove(const StoredPolicyRule& rule, bool fromDeny);
  // Recolours in place.
  void refresh();

  // For tests and the gallery.
  const StoredPolicyRules& shownRules() const { return rules_; }
  QLabel* emptyLabel() const { return empty_; }
  QLabel* problemLabel() const { return problem_; }
  QComboBox* listPicker() const { return list_; }
  QComboBox* kindPicker() const { return kind_; }
  QLineEdit* patternField() const { return pattern_; }
  QPushButton* addButton() const { return add_; }
  QWidget* rows() const { return rows_; }
  // The rows shown now, deny rules first; rows being replaced are not among them.
  std::vector<QWidget*> ruleRows() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showFile(const PolicyRulesRead& read);
  void showEdit(const PolicyRulesEditResult& result);
  void rebuildRows();

  PersistenceService persistence_;
  StoredPolicyRules rules_;
  bool usable_ = true;
  QLabel* caption_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* problem_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QComboBox* list_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* pattern_ = nullptr;
  QPushButton* add_ = nullptr;
};

}  // namespace velta
