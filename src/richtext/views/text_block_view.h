// Read-only, selectable text views whose height follows their width. The text is inserted run by
// run through QTextCursor with character formats, never parsed as HTML or Markdown, and is built
// again from the stored runs when the palette changes, so light and dark recolour without parsing.
// A clicked link goes to UiServices only when it is a web or mail link. Main thread only.
#pragma once

#include <QTextBrowser>

class QScrollBar;
class QWheelEvent;

#include <memory>
#include <optional>
#include <string>

#include "richtext/model/styled_text.h"
#include "ui/design/velta_color.h"
#include "ui/services/ui_services.h"

namespace velta {

// A document's height at the last width asked for and its unwrapped size, kept until forget():
// laying text out again is the costly part of a layout.
class TextMeasure {
 public:
  int heightForWidth(QTextDocument& document, QMargins padding, int width) const;
  QSize sizeHint(QTextDocument& document, QMargins padding) const;
  void forget();

 private:
  mutable int width_ = -1;
  mutable int height_ = 0;
  // Kept apart so that asking for it leaves the height above in place.
  mutable QSize hint_;
};

class TextBlockView : public QTextBrowser {
  Q_OBJECT
 public:
  TextBlockView(UiServices& services, QWidget* parent);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // What a click on a link at `href` does: hands web and mail links to UiServices.
  void activateLink(const QString& href);
  // Room around the text, inside the view.
  void setPadding(QMargins padding);
  QMargins padding() const { return padding_; }
  // From the top to the first line's baseline with the text laid out at `width`; none when empty.
  std::optional<double> firstBaseline(int width) const;

 protected:
  virtual void fill(QTextCursor& cursor, bool dark) = 0;
  // Clears the document and fills it for the appearance in effect.
  void rebuild();
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  UiServices& services_;
  QMargins padding_;
  TextMeasure measure_;

  // Before an event that reads the lines on screen (painting, the mouse, keys), lays the text
  // out at the view's own width again if a height was asked at another one since.
  void fitToViewport(const QEvent& event);
};

// Styled text wrapped to the width; runs without a colour take `foreground`.
class StyledTextView : public TextBlockView {
  Q_OBJECT
 public:
  StyledTextView(UiServices& services, QWidget* parent = nullptr);
  // `lineSpacing`: extra points between lines.
  void setContent(StyledText text, ColorToken foreground, Qt::Alignment alignment = Qt::AlignLeft,
                  double lineSpacing = 0);
  const StyledText& content() const { return text_; }

 protected:
  void fill(QTextCursor& cursor, bool dark) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  StyledText text_;
  ColorToken foreground_ = ColorToken::textPrimary;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  double lineSpacing_ = 0;
};

// Styled text drawn from a document of its own, laid out and sized as a StyledTextView with the
// same content and padding would be, until the pointer, a click or the keyboard focus first comes
// to it; then such a view is made over it and takes the selection, links and focus from there.
// Paragraphs, headings and table cells use it: each costs a plain widget and a document until
// someone reaches for its text, where a text view also brings a scroll area and an editor.
class DeferredTextView : public QWidget {
  Q_OBJECT
 public:
  DeferredTextView(UiServices& services, QWidget* parent = nullptr);
  void setPadding(QMargins padding);
  // `lineSpacing`: extra points between lines.
  void setContent(StyledText text, ColorToken foreground, Qt::Alignment alignment = Qt::AlignLeft,
                  double lineSpacing = 0);
  const StyledText& content() const { return text_; }
  // The selectable view, made on the first call.
  StyledTextView* view();
  bool hasView() const { return view_ != nullptr; }
  // As TextBlockView::firstBaseline.
  std::optional<double> firstBaseline(int width) const;
  // The widest word with the padding: the narrowest width at which no word breaks. Code in the
  // text may break after `/`, `-`, `_` and `.`.
  int minimumWordWidth() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  UiServices& services_;
  StyledText text_;
  ColorToken foreground_ = ColorToken::textPrimary;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  double lineSpacing_ = 0;
  QMargins padding_;
  // Until the view is made.
  std::unique_ptr<QTextDocument> document_;
  StyledTextView* view_ = nullptr;
  TextMeasure measure_;
  mutable int wordWidth_ = -1;  // until the text or font changes
};

// Highlighted code in a monospaced font, unwrapped: long lines scroll sideways (a vertical wheel
// over the block is the page's) and the height always shows every line.
class CodeTextView : public TextBlockView {
  Q_OBJECT
 public:
  CodeTextView(UiServices& services, QWidget* parent = nullptr);
  void setCode(std::string code, std::optional<std::string> language, double fontSize);
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void fill(QTextCursor& cursor, bool dark) override;
  void changeEvent(QEvent* event) override;

 private:
  void cursorToStart();

  std::string code_;
  std::optional<std::string> language_;
  double fontSize_ = 13;
};

}  // namespace velta
