// One task's row in the sidebar, with the two small indicators it uses: a status pill and a
// pulsing activity dot. A click selects the task; hovering shows pin and delete buttons; the
// context menu offers pin or unpin, rename and delete, asked through the desktop services. Titles
// are outside text and are drawn as plain text. Rows are keyed by task id and updated in place.
//
// Thread rule: main thread only.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <filesystem>
#include <optional>

#include "model/agent_task.h"
#include "ui/design/velta_color.h"
#include "ui/services/ui_services.h"

class QToolButton;

namespace velta {

class AppEnvironment;

class StatusPill : public QWidget {
  Q_OBJECT

 public:
  explicit StatusPill(AgentTaskStatus status, QWidget* parent = nullptr);
  void setStatus(AgentTaskStatus status);
  AgentTaskStatus status() const { return status_; }
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AgentTaskStatus status_;
  double fade_ = 1;  // the label's cross-fade after a change
  QVariantAnimation animation_;
};

// A 6 × 6 accent dot whose opacity pulses between 1 and 0.25 while it is shown.
class ActivityIndicatorDot : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityIndicatorDot(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {6, 6}; }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double opacity_ = 1;
  QVariantAnimation animation_;
};

// A one-line label that cuts its plain text at the end with "…".
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  ElidedLabel(QFont font, ColorToken token, QWidget* parent = nullptr);
  void setText(QString text);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  ColorToken token_;
};

class TaskRow : public QWidget {
  Q_OBJECT

 public:
  TaskRow(AppEnvironment& environment, UiServices& services, const AgentTask& task, QWidget* parent = nullptr);

  void setTask(const AgentTask& task);
  const AgentTask& task() const { return task_; }
  bool isSelected() const;
  bool hovering() const { return hovering_; }
  void setHovering(bool hovering);
  // The hover background's strength, 0 … 1, and its motion.
  double hoverFill() const { return hoverFill_; }
  const QVariantAnimation& hoverMotion() const { return hoverMotion_; }

  // The texts as shown, for tests and the gallery.
  QString titleText() const;
  QString detailText() const;
  bool dotShown() const;
  bool actionsShown() const;

  void togglePin();
  void promptForRename();
  void confirmDelete();
  // The context menu's actions: "Pin"/"Unpin", "Rename…", "Delete…".
  std::unique_ptr<QMenu> contextMenu();
  // Refreshes the relative time against the environment's clock.
  void refreshTime();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void restyle();

  AppEnvironment& environment_;
  UiServices& services_;
  AgentTask task_;
  bool hovering_ = false;
  double hoverFill_ = 0;
  QVariantAnimation hoverMotion_;
  ActivityIndicatorDot* dot_;
  ElidedLabel* title_;
  StatusPill* pill_;
  ElidedLabel* model_;
  ElidedLabel* time_;
  QWidget* actions_;
  QToolButton* pinButton_;
  QToolButton* deleteButton_;
  QWidget* pinMark_;
};

// The delete alert's title, texts and buttons for `task`. `folder`: the workspace folder the
// store would remove with it, named, so deleting it too is offered.
ChoiceAlert deleteTaskAlert(const AgentTask& task, const std::optional<std::filesystem::path>& folder);

}  // namespace velta
