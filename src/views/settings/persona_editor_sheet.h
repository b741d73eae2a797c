// The sheet that creates or edits one persona: name, system-prompt addition, preferred agent
// model and default safety mode. It edits a copy and hands it to `onSave` only on Save; Cancel
// drops it. A model the picker does not list leaves the picker unselected and the copy as it
// came until the user picks an entry. Open it with open() (window-modal); it deletes itself
// when closed.
//
// Thread rule: main thread.
#pragma once

#include <QDialog>

#include <functional>

#include "model/persona.h"
#include "providers/model_catalog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velta {

class VerbatimTextEdit;

class PersonaEditorSheet final : public QDialog {
  Q_OBJECT

 public:
  PersonaEditorSheet(Persona persona, const ModelCatalog& catalog, std::function<void(const Persona&)> onSave,
                     QWidget* parent = nullptr);

  const Persona& persona() const { return persona_; }
  QString title() const;

  // For tests and the gallery.
  QLineEdit* nameField() const { return name_; }
  QPlainTextEdit* promptEditor() const;
  QComboBox* modelPicker() const { return model_; }
  QComboBox* safetyPicker() const { return safety_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void updateTitle();
  void save();

  Persona persona_;
  std::function<void(const Persona&)> onSave_;
  QLabel* title_ = nullptr;
  QLineEdit* name_ = nullptr;
  VerbatimTextEdit* prompt_ = nullptr;
  QComboBox* model_ = nullptr;
  QComboBox* safety_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace velta
