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
#include <vector>

#include "platform/uuid.h"
#include "ui/services/ui_services.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velta {

class AppEnvironment;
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
  // The group headings and row titles in list order, headings as "# Title".
  QStringList listedTexts() const;
  TaskRow* row(const Uuid& id) const;
  QString footerModeText() const;
  // Empty when no model badge shows.
  QString footerModelText() const;
  void focusSearch();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  void rebuildList();
  void refreshFooter();

  AppEnvironment& environment_;
  ShellRoutines& routines_;
  UiServices& services_;
  QLineEdit* search_;
  PressableButton* newTask_;
  QAbstractButton* settings_;
  QScrollArea* scroll_;
  QWidget* listHost_;
  QVBoxLayout* list_;
  std::map<Uuid, TaskRow*> rows_;
  std::map<std::string, QWidget*> headings_;
  // What the list holds, in order, with no search: group ids and task ids.
  std::vector<std::string> sequence_;
  QWidget* footerHost_;
  VeltaBadge* modeBadge_ = nullptr;
  VeltaBadge* modelBadge_ = nullptr;
  QString modeText_;
  QString modelText_;
  QToolButton* gear_;
};

}  // namespace velta
