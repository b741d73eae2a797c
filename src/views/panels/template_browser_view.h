// The template browser: every template of the store (built-in, then the user's) by category,
// narrowed by a search field that follows each keystroke. Clicking a template without
// placeholders closes the browser and then calls `onUse` once with its prompt and suggested mode;
// one with placeholders first opens the fill sheet over the browser. "New Template" and the
// pencil of the user's own rows open the editor sheet; built-in templates are only used. "Close"
// and Escape call nothing. The list follows the store. Window-modal; open it with open().
//
// Thread rule: main thread.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "model/safety_mode.h"
#include "model/task_template.h"
#include "views/panels/template_editor_sheet.h"
#include "views/panels/template_fill_sheet.h"

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velta {

class TemplateStore;

// One template: symbol, title with its badges, the prompt on one line, the mode badge and, for
// the user's own, the pencil. A click on the row uses the template; the pencil takes its own.
class TemplateRow final : public QAbstractButton {
  Q_OBJECT

 public:
  TemplateRow(const TaskTemplate& item, QWidget* parent = nullptr);
  const TaskTemplate& item() const { return item_; }
  QToolButton* editButton() const { return edit_; }  // none for a built-in template
  // The badges beside the title as shown ("yours", "2 variables").
  QStringList titleBadges() const { return titleBadges_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TaskTemplate item_;
  QToolButton* edit_ = nullptr;
  QStringList titleBadges_;
};

class TemplateBrowserView final : public QDialog {
  Q_OBJECT

 public:
  TemplateBrowserView(TemplateStore& templates, std::function<void(const std::string&, SafetyMode)> onUse,
                      QWidget* parent = nullptr);

  // The templates of one category that the current query finds, in list order.
  std::vector<TaskTemplate> filtered(TemplateCategory category) const;

  // The row action: fill first when the prompt has placeholders, else use at once.
  void choose(const TaskTemplate& item);
  void edit(const TaskTemplate& item);
  void create();

  // For tests and the gallery.
  QLineEdit* searchField() const { return search_; }
  QPushButton* newButton() const { return new_; }
  QPushButton* closeButton() const { return close_; }
  const std::vector<TemplateRow*>& rows() const { return rows_; }
  TemplateRow* row(const std::string& title) const;
  // Section headers as "# Title", then each row's title, in list order.
  QStringList listedTexts() const;
  TemplateFillSheet* fillSheet() const { return fill_; }
  TemplateEditorSheet* editorSheet() const { return editor_; }

 private:
  void rebuild();
  void use(const std::string& prompt, const TaskTemplate& item);
  void openEditor(TaskTemplate item, bool isNew);

  TemplateStore& templates_;
  std::function<void(const std::string&, SafetyMode)> onUse_;
  QLineEdit* search_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPushButton* new_ = nullptr;
  QPushButton* close_ = nullptr;
  std::vector<TemplateRow*> rows_;
  QStringList listed_;
  QPointer<TemplateFillSheet> fill_;
  QPointer<TemplateEditorSheet> editor_;
};

}  // namespace velta
