// The starting page of a task with nothing to show yet: logo and question, the model chip, the
// safety-mode picker and the persona menu, the templates link and four suggestion cards. It
// keeps no data of its own: it shows what the host passes (updated in place by setData) and
// reports every choice through a callback. The persona menu follows the persona store.
//
// Thread rule: main thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/ai_model.h"
#include "model/persona.h"
#include "model/safety_mode.h"
#include "ui/controls/styled_controls.h"

class QLabel;
class QHBoxLayout;
class QMenu;

namespace velta {

class AppEnvironment;
class PersonaStore;
class SafetyModePicker;
struct EmptyStateSuggestion;

// What the page shows.
struct EmptyStateData {
  std::optional<AIModel> model;
  SafetyMode mode = SafetyMode::guarded;
  std::optional<std::string> personaName;  // none: no persona, or a deleted one
};

// What its choices call. An empty onPersona hides the persona menu, an empty onBrowseTemplates
// the templates link.
struct EmptyStateCallbacks {
  std::function<void(const AIModel&)> onModel;
  std::function<void(SafetyMode)> onSafetyMode;
  std::function<void(const std::optional<Persona>&)> onPersona;
  std::function<void()> onBrowseTemplates;
  std::function<void(const std::string&)> onSuggestion;
};

// A card of one suggestion: symbol and wrapping title on the surface, shrinking while pressed.
class SuggestionCard : public PressableButton {
  Q_OBJECT

 public:
  SuggestionCard(const EmptyStateSuggestion& suggestion, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF titleRect(int width) const;
  QString symbol_;
};

// The persona menu's chip: the persona's name, or "Persona" in the secondary colour.
class PersonaChip : public QToolButton {
  Q_OBJECT

 public:
  explicit PersonaChip(QWidget* parent = nullptr);
  void setPersonaName(std::optional<QString> name);
  QString shownText() const;
  ColorToken textToken() const { return name_ ? ColorToken::textPrimary : ColorToken::textSecondary; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> name_;
};

class AgentEmptyStateView : public QWidget {
  Q_OBJECT

 public:
  AgentEmptyStateView(AppEnvironment& environment, EmptyStateData data, EmptyStateCallbacks callbacks,
                      QWidget* parent = nullptr);

  void setData(EmptyStateData data);
  const EmptyStateData& data() const { return data_; }
  const EmptyStateCallbacks& callbacks() const { return callbacks_; }

  SafetyModePicker& picker() const { return *picker_; }
  QWidget* modelChip() const { return chip_; }
  PersonaChip& personaChip() const { return *personaChip_; }
  // "None", a separator, then the store's personas in order.
  QMenu& personaMenu() const { return *personaMenu_; }
  QAbstractButton* templatesLink() const { return link_; }
  std::vector<SuggestionCard*> cards() const { return cards_; }
  QWidget& grid() const { return *grid_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuildPersonaMenu();
  void placeModelChip();
  void restyle();

  AppEnvironment& environment_;
  PersonaStore& personas_;
  EmptyStateData data_;
  EmptyStateCallbacks callbacks_;
  QHBoxLayout* controls_;
  QPointer<QWidget> chip_;
  SafetyModePicker* picker_;
  PersonaChip* personaChip_;
  QMenu* personaMenu_;
  QAbstractButton* link_ = nullptr;
  QWidget* grid_;
  QLabel* question_;
  QLabel* subline_;
  std::vector<SuggestionCard*> cards_;
};

}  // namespace velta
