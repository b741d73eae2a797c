// Stand-ins for views that come later, built with the constructors the shell calls, so the
// windows are whole today: each shows its name in the tertiary text colour. The quick-task
// controller already keeps its rules of life: made with the environment and nothing more, one
// hot-key installation at most, one panel kept once shown.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell_rules.h"
#include "model/ai_model.h"
#include "model/persona.h"
#include "model/safety_mode.h"
#include "platform/uuid.h"

namespace velta {

class AppEnvironment;

// A view's name, centred, in the tertiary text colour.
class PlaceholderPane : public QWidget {
  Q_OBJECT

 public:
  explicit PlaceholderPane(QString name, QWidget* parent = nullptr);
  QString name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
};

// What the detail column shows with no task selected, and what its choices call.
struct EmptyStateCallbacks {
  std::function<void(const AIModel&)> onModel;
  std::function<void(SafetyMode)> onSafetyMode;
  std::function<void(const std::optional<Persona>&)> onPersona;
  std::function<void()> onBrowseTemplates;
  std::function<void(const std::string&)> onSuggestion;
};

class AgentEmptyStateView : public PlaceholderPane {
  Q_OBJECT

 public:
  AgentEmptyStateView(std::optional<AIModel> model, SafetyMode mode, std::optional<std::string> personaName,
                      EmptyStateCallbacks callbacks, QWidget* parent = nullptr);
  const EmptyStateCallbacks& callbacks() const { return callbacks_; }

 private:
  EmptyStateCallbacks callbacks_;
};

// The command palette's panel: ranks the items by the query and performs the chosen one.
class CommandPaletteView : public PlaceholderPane {
  Q_OBJECT

 public:
  CommandPaletteView(std::vector<PaletteItem> items, std::function<void()> onDismiss, QWidget* parent = nullptr);
  const std::vector<PaletteItem>& items() const { return items_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<PaletteItem> items_;
  std::function<void()> onDismiss_;
};

// The chip showing a model, opening the model picker.
class ModelChipView : public PlaceholderPane {
  Q_OBJECT

 public:
  ModelChipView(AppEnvironment& environment, std::optional<AIModel> model, std::function<void(const AIModel&)> onSelect,
                QWidget* parent = nullptr);
};

// The template browser: a window-modal sheet that does not block; it hands back the filled
// prompt and the template's suggested mode after closing itself.
class TemplateBrowserView : public QDialog {
  Q_OBJECT

 public:
  TemplateBrowserView(AppEnvironment& environment, std::function<void(const std::string&, SafetyMode)> onUse,
                      QWidget* parent = nullptr);
};

// The settings window's content until the real tabs arrive.
class SettingsPlaceholderView : public PlaceholderPane {
  Q_OBJECT

 public:
  explicit SettingsPlaceholderView(AppEnvironment& environment, QWidget* parent = nullptr);
};

// Keeps the quick-task panel and its hot key. Its constructor only keeps the environment; the
// first installHotKey() installs (the count of installations in this process shows it), later
// calls do nothing. show() makes the panel once and keeps it.
class QuickTaskController : public QObject {
  Q_OBJECT

 public:
  explicit QuickTaskController(AppEnvironment& environment, QObject* parent = nullptr);
  ~QuickTaskController() override;

  void installHotKey();
  bool hotKeyInstalled() const { return installed_; }
  static int installationsInProcess();

  void show();
  void hide();
  bool panelVisible() const;
  QWidget* panel() const { return panel_; }

 private:
  AppEnvironment& environment_;
  bool installed_ = false;
  QPointer<QWidget> panel_;
};

}  // namespace velta
