// The list a task's model is chosen from: a search field over the recommended agent models (while
// nothing is typed) and the built-in providers' models in groups, providers with a stored key
// first. It reads the catalog, the key vault and the agent settings, follows every change they
// announce, and reports a clicked row through onSelect; it never closes itself and writes nothing.
//
// Rows are plain painted buttons built only as they scroll into view and kept by section,
// provider and id, so a keystroke moves and repaints the rows it keeps instead of rebuilding them.
//
// Thread rule: main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/ai_model.h"
#include "views/panels/model_picker_rules.h"

class QLineEdit;
class QScrollArea;

namespace velta {

class AppEnvironment;

// One model: provider symbol, name, default star; at the end the limited-tools note, the
// reasoning mark and the context badge. The whole row takes clicks but never the focus.
class ModelPickerRow : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ModelPickerRow(QWidget* parent = nullptr);
  void setData(const AIModel& model, ModelRowMarks marks);
  const AIModel& model() const { return model_; }
  const ModelRowMarks& marks() const { return marks_; }
  // The name as drawn at the row's width: elided when it does not fit.
  QString shownName() const;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Geometry {
    QRectF symbol;
    QRectF name;
    QRectF star;
    QRectF note;
    QRectF brain;
    QRectF badge;
  };
  Geometry geometry() const;

  AIModel model_;
  ModelRowMarks marks_;
};

// A section's title in the caption font and tertiary colour.
class ModelPickerHeader : public QWidget {
  Q_OBJECT

 public:
  explicit ModelPickerHeader(QWidget* parent = nullptr);
  void setTitle(QString title);
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
};

class ModelPickerView : public QWidget {
  Q_OBJECT

 public:
  // One line of the list as computed for the query: a section header or a model row.
  struct Entry {
    std::string key;  // section, or section, provider and id for a row
    bool header = false;
    QString title;    // a header's text
    AIModel model;    // a row's model
    ModelRowMarks marks;
    int top = 0;
    int height = 0;
  };

  ModelPickerView(AppEnvironment& environment, std::optional<AIModel> selected,
                  std::function<void(const AIModel&)> onSelect, QWidget* parent = nullptr);

  QLineEdit& searchField() const { return *field_; }
  QScrollArea& scrollArea() const { return *scroll_; }
  // The whole list for the query as it stands, built or not.
  const std::vector<Entry>& entries() const { return entries_; }
  // The row widget of a visible entry; null while the entry is scrolled out of sight.
  ModelPickerRow* row(const Entry& entry) const;
  ModelPickerHeader* header(const Entry& entry) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void placeVisible();

  AppEnvironment& environment_;
  std::optional<AIModel> selected_;
  std::function<void(const AIModel&)> onSelect_;
  QLineEdit* field_;
  QScrollArea* scroll_;
  QWidget* list_;
  std::vector<Entry> entries_;
  int contentHeight_ = 0;
  std::map<std::string, ModelPickerRow*> rows_;
  std::map<std::string, ModelPickerHeader*> headers_;
  std::vector<QWidget*> placed_;
};

}  // namespace velta
