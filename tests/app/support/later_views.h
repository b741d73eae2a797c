// Stand-ins for views that come later, built with the constructors the shell calls, so the
// windows are whole today: each shows its name in the tertiary text colour.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/ai_model.h"
#include "model/persona.h"
#include "model/safety_mode.h"
#include "platform/uuid.h"
#include "ui/shell/shell_rules.h"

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

// The settings window's content until the real tabs arrive.
class SettingsPlaceholderView : public PlaceholderPane {
  Q_OBJECT

 public:
  explicit SettingsPlaceholderView(AppEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace velta
