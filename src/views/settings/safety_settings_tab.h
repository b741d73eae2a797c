// The "Safety" tab: the safety mode of new tasks, the stored AppleScript switch and file-access
// policy (each written through the store at once), the rules editor, and the gate's built-in
// patterns in two lists that start collapsed whenever the tab is built.
//
// Thread rule: main thread.
#pragma once

#include <QWidget>

#include "model/persistence.h"
#include "state/agent_settings_store.h"
#include "ui/design/velta_color.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace velta {

class PolicyRulesSection;
namespace settings {
class SegmentedPicker;
}

class SafetySettingsTab final : public QWidget {
  Q_OBJECT

 public:
  SafetySettingsTab(AgentSettingsStore& settings, PersistenceService persistence, QWidget* parent = nullptr);

  // Re-reads the store and recolours in place.
  void refresh();
  // Opens or closes both pattern lists.
  void setPatternListsOpen(bool open);

  // For tests and the gallery.
  settings::SegmentedPicker* modePicker() const { return mode_; }
  QLabel* modeExplanation() const { return explanation_; }
  QCheckBox* appleScriptToggle() const { return appleScript_; }
  QComboBox* escapePicker() const { return escape_; }
  PolicyRulesSection* rulesSection() const { return rules_; }
  QToolButton* neverRunToggle() const { return neverRunToggle_; }
  QToolButton* alwaysAskToggle() const { return alwaysAskToggle_; }
  QWidget* neverRunRows() const { return neverRunRows_; }
  QWidget* alwaysAskRows() const { return alwaysAskRows_; }

 private:
  void updateValues();
  void write(const std::function<void(AgentSettings&)>& change);

  AgentSettingsStore& settings_;
  settings::SegmentedPicker* mode_ = nullptr;
  QLabel* explanation_ = nullptr;
  QCheckBox* appleScript_ = nullptr;
  QComboBox* escape_ = nullptr;
  PolicyRulesSection* rules_ = nullptr;
  QToolButton* neverRunToggle_ = nullptr;
  QToolButton* alwaysAskToggle_ = nullptr;
  QWidget* neverRunRows_ = nullptr;
  QWidget* alwaysAskRows_ = nullptr;
  std::vector<QLabel*> captions_;
  std::vector<std::pair<QWidget*, ColorToken>> dots_;
  std::vector<QLabel*> patternTexts_;
};

}  // namespace velta
