// The sheet that creates a template of the user's own, or edits or deletes one. It edits a copy;
// only "Save" (add for a new template, update for an existing one) and "Delete" (at once, without
// asking) reach the store, which writes templates.json. "Cancel" and Escape drop the edits. The
// copy keeps its symbol and is never built in. Open it with open(); it deletes itself when closed.
//
// Thread rule: main thread.
#pragma once

#include <QDialog>

#include "model/task_template.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velta {

class VerbatimTextEdit;

class TemplateStore;

class TemplateEditorSheet final : public QDialog {
  Q_OBJECT

 public:
  TemplateEditorSheet(TaskTemplate item, bool isNew, TemplateStore& templates, QWidget* parent = nullptr);

  const TaskTemplate& item() const { return item_; }
  bool isNew() const { return isNew_; }
  QString title() const;

  // For tests and the gallery.
  QLineEdit* titleField() const { return title_; }
  QComboBox* categoryPicker() const { return category_; }
  QComboBox* safetyPicker() const { return safety_; }
  QPlainTextEdit* promptEditor() const;
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* deleteButton() const { return delete_; }  // none for a new template

 private:
  void refresh();
  void save();
  void remove();

  TaskTemplate item_;
  bool isNew_;
  TemplateStore& templates_;
  QLabel* heading_ = nullptr;
  QLineEdit* title_ = nullptr;
  QComboBox* category_ = nullptr;
  QComboBox* safety_ = nullptr;
  VerbatimTextEdit* prompt_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* delete_ = nullptr;
};

}  // namespace velta
