// The command palette's panel: a search field over the ranked items, at most 40 rows. It only
// finds, shows and runs items; running one asks the host to close the palette first (the host
// may retire it then, with deleteLater), then runs the item's own action.
//
// Thread rule: main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/shell/shell_rules.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velta {

inline constexpr int kPaletteRowLimit = 40;

// "action", "template", "task": the label of the row's badge.
QString paletteKindLabel(PaletteItem::Kind kind);

// One row: symbol, title and subtitle each on one line, the kind badge and, on the marked first
// row, the return hint. The whole row takes clicks but never the focus.
class PaletteRow : public QAbstractButton {
  Q_OBJECT

 public:
  PaletteRow(const PaletteItem& item, bool marked, QWidget* parent = nullptr);
  bool marked() const { return marked_; }
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  bool marked_;
};

class CommandPaletteView : public QWidget {
  Q_OBJECT

 public:
  CommandPaletteView(std::vector<PaletteItem> items, std::function<void()> onDismiss, QWidget* parent = nullptr);

  const std::vector<PaletteItem>& items() const { return items_; }
  // The positions in items() to list for the query as it stands, ranked; computed at each call.
  std::vector<size_t> filtered() const;
  QLineEdit& searchField() const { return *field_; }
  std::vector<PaletteRow*> rows() const { return rows_; }
  bool showsNoMatches() const;

  // Return: the first ranked item, when there is one.
  void runFirst();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildRows();
  void run(size_t index);

  std::vector<PaletteItem> items_;
  std::function<void()> onDismiss_;
  QLineEdit* field_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QWidget* noMatches_;
  std::vector<PaletteRow*> rows_;
};

}  // namespace velta
