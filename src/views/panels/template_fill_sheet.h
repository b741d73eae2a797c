// The sheet that asks for a value for each placeholder of a template: one field per distinct
// name, labelled by the capitalised name, and a live preview of the filled prompt. "Use Template"
// closes the sheet and then hands the filled prompt (values as typed) to `onSubmit`; "Cancel"
// and Escape hand back nothing. It writes nothing. Open it with open(); it deletes itself when
// closed.
//
// Thread rule: main thread.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/task_template.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace velta {

class TemplateFillSheet final : public QDialog {
  Q_OBJECT

 public:
  TemplateFillSheet(TaskTemplate item, std::function<void(const std::string&)> onSubmit, QWidget* parent = nullptr);

  const TaskTemplate& item() const { return item_; }
  // A name has an entry once its field was edited, kept (maybe empty) from then on.
  const std::map<std::string, std::string>& values() const { return values_; }
  bool allFilled() const;

  // For tests and the gallery.
  const std::vector<QLineEdit*>& fields() const { return fields_; }
  QStringList fieldLabels() const;
  QString previewText() const;
  QPushButton* useButton() const { return use_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The fields, which scroll when they are more than the screen holds.
  QScrollArea* fieldsArea() const { return fieldsScroll_; }

 private:
  void refresh();
  void submit();

  TaskTemplate item_;
  std::vector<std::string> names_;
  std::function<void(const std::string&)> onSubmit_;
  std::map<std::string, std::string> values_;
  std::vector<QLineEdit*> fields_;
  std::vector<QLabel*> labels_;
  QScrollArea* fieldsScroll_ = nullptr;
  QLabel* preview_ = nullptr;
  QPushButton* use_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace velta
