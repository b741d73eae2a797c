// Small pieces the settings tabs share: token-coloured text, captions, symbol images, a badge
// slot that is rebuilt in place, and the worker that runs a tab's blocking request.
//
// Thread rule: main thread, except that runOnWorker's `work` runs on its own thread.
#pragma once

#include <QLabel>
#include <QAbstractButton>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <stop_token>

#include "ui/design/velta_color.h"

class QButtonGroup;
class QTimer;
class QDialog;
class QGroupBox;
class QHBoxLayout;
class QVBoxLayout;

namespace velta::settings {

// Whether the widget draws in dark appearance now.
bool isDark(const QWidget& widget);
QColor tokenColor(const QWidget& widget, ColorToken token);
// Makes `sheet` a window-modal sheet on the surface colour that deletes itself on close, and
// returns its column (margins 24, spacing 12).
QVBoxLayout* surfaceSheet(QDialog& sheet);

// A caption label (11 pt, tertiary), word-wrapped.
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
// A label holding the named symbol at `points`, tinted.
void setSymbol(QLabel& label, const QString& name, const QColor& tint, double points);

// A VeltaBadge whose text is also its accessible name (it paints the text itself).
QWidget* badge(const QString& text, const QColor& color, const QString& toolTip = {});

// Where a VeltaBadge sits in a row: set() replaces it (badges keep their text and colour), clear()
// removes it and leaves no gap.
class BadgeSlot {
 public:
  BadgeSlot(QHBoxLayout& layout, int index) : layout_(&layout), index_(index) {}
  void set(const QString& text, const QColor& color, const QString& toolTip = {});
  void clear();
  QWidget* widget() const { return badge_; }

 private:
  QHBoxLayout* layout_;
  int index_;
  QPointer<QWidget> badge_;
};

// A titled section of a tab's form; `body` receives its column.
QGroupBox* sectionBox(const QString& title, QVBoxLayout*& body);
// The tab's scrolling form column, filling `tab`.
QVBoxLayout* scrolledForm(QWidget& tab);

// A segmented picker: one checkable button per option, exactly one checked. `chosen` fires on a
// click, also on the checked one; setCurrent() only shows.
class SegmentedPicker final : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedPicker(const QStringList& options, QWidget* parent = nullptr);
  int current() const;
  void setCurrent(int index);
  QAbstractButton* button(int index) const;

 signals:
  void chosen(int index);

 private:
  QButtonGroup* group_;
};

// Runs `work` on a worker thread owned by the application object and calls the function it
// returns on the main thread. Closing a window never waits for it; when the application object
// goes away, the stop is requested and the thread joined, and the returned function is dropped.
// The continuation must guard every object it touches (QPointer).
void runOnWorker(std::function<std::function<void()>(std::stop_token)> work);

}  // namespace velta::settings
