// The main window's left column: wordmark, search field (two-way with the task store's search
// text), the New Task button, the tasks in their date groups as rows keyed by id, a hairline and
// a footer with the settings button, the safety mode and the active model. Ctrl+F focuses the
// search field. It follows the stores at once and keeps only the search field's focus.
//
// Thread rule: main thread only.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/agent_task.h"
#include "platform/uuid.h"
#include "ui/services/ui_services.h"

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace velta {

class AppEnvironment;
class GroupHeading;
class ShellRoutines;
class TaskRow;
class VeltaBadge;
class PressableButton;

class SidebarView : public QWidget {
  Q_OBJECT

 public:
  SidebarView(AppEnvironment& environment, ShellRoutines& routines, UiServices& services, QWidget* parent = nullptr);

  QLineEdit& searchField() { return *search_; }
  QAbstractButton& newTaskButton();
  QAbstractButton& settingsButton();
  // The group headings and task titles in list order, headings as "# Title".
  QStringList listedTexts() const;
  // The task's row when it is in or near the view: only those exist as widgets.
  TaskRow* row(const Uuid& id) const;
  QString footerModeText() const;
  // Empty when no model badge shows.
  QString footerModelText() const;
  void focusSearch();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restyle();
  void rebuildList();
  // Makes the rows in and near the view, at their places, and drops the others.
  void placeRows();
  TaskRow* realizedRow(const AgentTask& task);
  void followPointer();
  void dropRow(TaskRow* row);
  void refreshFooter();

  AppEnvironment& environment_;
  ShellRoutines& routines_;
  UiServices& services_;
  QLineEdit* search_;
  PressableButton* newTask_;
  QAbstractButton* settings_;
  QScrollArea* scroll_;
  QWidget* listHost_;
  // The list's places, in order: a heading (no task) or a task's row. The tasks are the store's,
  // valid while its list is the one listedFrom_ records.
  struct ListItem {
    std::string groupID;
    const AgentTask* task;
    int top = 0;
    int height = 0;
  };
  static constexpr int kListSideMargin = 8;
  static constexpr int kListSpacing = 2;
  static constexpr int kListBottomMargin = 12;
  std::vector<ListItem> items_;
  std::pair<const AgentTask*, size_t> listedFrom_{nullptr, 0};
  int rowHeight_ = 0;
  std::map<Uuid, TaskRow*> rows_;  // the rows that exist now
  QTimer* laterPlacing_;           // drops rows kept while a menu was open
  std::map<std::string, GroupHeading*> headings_;
  QWidget* footerHost_;
  VeltaBadge* modeBadge_ = nullptr;
  VeltaBadge* modelBadge_ = nullptr;
  QString modeText_;
  QString modelText_;
  QToolButton* gear_;
};

}  // namespace velta
