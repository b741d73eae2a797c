#include "richtext/views/text_block_view.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

#include "app/controls/styled_controls.h"
#include "richtext/model/code_theme.h"
#include "richtext/model/markdown_view_rules.h"
#include "richtext/model/syntax_highlighter.h"
#include "richtext/views/rich_text_format.h"

namespace velta {

TextBlockView::TextBlockView(UiServices& services, QWidget* parent) : QTextBrowser(parent), services_(services) {
  // Links are ours to judge: never followed as documents, never handed out by Qt itself.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
  setContextMenuPolicy(Qt::NoContextMenu);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { activateLink(url.toString()); });
}

void TextBlockView::setPadding(QMargins padding) {
  padding_ = padding;
  cachedWidth_ = -1;
  cachedHint_ = QSize();
  setViewportMargins(padding);
  updateGeometry();
}

void TextBlockView::activateLink(const QString& href) {
  if (MarkdownViewRules::opensExternally(href.toStdString())) services_.openUrl(QUrl(href));
}

int TextBlockView::heightForWidth(int width) const {
  if (width == cachedWidth_) return cachedHeight_;
  cachedHeight_ = heightAt(width);
  cachedWidth_ = width;
  return cachedHeight_;
}

int TextBlockView::heightAt(int width) const {
  const QMargins margins = padding_;
  const qreal textWidth = std::max(1, width - margins.left() - margins.right());
  // Left at this width: layouts ask the width they are about to give, and laying the text out
  // again at the old one would be wasted. The view's own events put its width back first.
  QTextDocument* doc = document();
  if (doc->textWidth() != textWidth) doc->setTextWidth(textWidth);
  return int(std::ceil(doc->size().height())) + margins.top() + margins.bottom();
}

void TextBlockView::fitToViewport(const QEvent& event) {
  switch (event.type()) {
    case QEvent::Paint:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::FocusIn:
    case QEvent::InputMethod:
    case QEvent::InputMethodQuery:
    case QEvent::ContextMenu:
    case QEvent::ToolTip: break;
    default: return;
  }
  const qreal textWidth = viewport()->width();
  if (lineWrapMode() == QTextEdit::WidgetWidth && document()->textWidth() != textWidth) {
    document()->setTextWidth(textWidth);
  }
}

bool TextBlockView::event(QEvent* event) {
  fitToViewport(*event);
  return QTextBrowser::event(event);
}

bool TextBlockView::viewportEvent(QEvent* event) {
  fitToViewport(*event);
  return QTextBrowser::viewportEvent(event);
}

QSize TextBlockView::sizeHint() const {
  if (cachedHint_.isValid()) return cachedHint_;
  const QMargins margins = padding_;
  // The natural width, every paragraph on one line, and the height the text has at it.
  QTextDocument* doc = document();
  if (doc->textWidth() != -1) doc->setTextWidth(-1);
  const int natural = int(std::ceil(doc->idealWidth()));
  const int height = int(std::ceil(doc->size().height()));
  // Unwrapped; layouts that know the width ask heightForWidth.
  cachedHint_ = QSize(natural + margins.left() + margins.right(), height + margins.top() + margins.bottom());
  return cachedHint_;
}

QSize TextBlockView::minimumSizeHint() const { return {24, sizeHint().height()}; }

void TextBlockView::rebuild() {
  cachedWidth_ = -1;
  cachedHint_ = QSize();
  QTextDocument* doc = document();
  if (!doc->isEmpty()) doc->clear();
  // Unwrapped, as the size hint asked next wants it; the width comes with the height asked after.
  if (lineWrapMode() == QTextEdit::WidgetWidth) doc->setTextWidth(-1);
  QTextCursor cursor(doc);
  // One edit: the text is laid out once at its end, not after every run.
  cursor.beginEditBlock();
  fill(cursor, drawsDark(*this));
  cursor.endEditBlock();
  updateGeometry();
}

void TextBlockView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) rebuild();
}

StyledTextView::StyledTextView(UiServices& services, QWidget* parent) : TextBlockView(services, parent) {}

void StyledTextView::setContent(StyledText text, ColorToken foreground, Qt::Alignment alignment, double lineSpacing) {
  text_ = std::move(text);
  foreground_ = foreground;
  alignment_ = alignment;
  lineSpacing_ = lineSpacing;
  rebuild();
}

void StyledTextView::fill(QTextCursor& cursor, bool dark) {
  QTextBlockFormat block;
  block.setAlignment(alignment_);
  if (lineSpacing_ > 0) block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);
  for (const StyledRun& run : text_.runs) {
    QTextCharFormat format;
    format.setFont(fontFor(run.font), QTextCharFormat::FontPropertiesAll);
    format.setForeground(run.foreground ? velta::textColor(*run.foreground, dark) : veltaColor(foreground_, dark));
    if (run.background) format.setBackground(velta::textColor(*run.background, dark));
    format.setFontStrikeOut(run.strikethrough);
    format.setFontUnderline(false);
    if (run.link) {
      format.setAnchor(true);
      format.setAnchorHref(QString::fromStdString(*run.link));
    }
    cursor.insertText(QString::fromStdString(run.text), format);
  }
}

CodeTextView::CodeTextView(UiServices& services, QWidget* parent) : TextBlockView(services, parent) {
  setLineWrapMode(QTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CodeTextView::setCode(std::string code, std::optional<std::string> language, double fontSize) {
  code_ = std::move(code);
  language_ = std::move(language);
  fontSize_ = fontSize;
  rebuild();
}

int CodeTextView::heightForWidth(int width) const {
  const QMargins margins = padding();
  const int textHeight = int(std::ceil(document()->size().height()));
  const bool scrolls = document()->idealWidth() > width - margins.left() - margins.right();
  return textHeight + margins.top() + margins.bottom() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
}

QSize CodeTextView::sizeHint() const {
  const QMargins margins = padding();
  const int width = int(std::ceil(document()->idealWidth())) + margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

void CodeTextView::fill(QTextCursor& cursor, bool dark) {
  const QFont font = fontFor(FontSpec{.size = std::max(fontSize_ - 1, 1.0), .monospaced = true});
  const ColorToken base = ColorToken::textPrimary;
  const CodeTheme& theme = CodeTheme::velta();
  for (const HighlightRun& run : SyntaxHighlighter::highlight(code_, language_, colorTokenName(base))) {
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    const CodeColor* color = theme.color(run.token);
    format.setForeground(color ? codeColor(*color, dark) : veltaColor(base, dark));
    cursor.insertText(QString::fromStdString(run.text), format);
  }
}

}  // namespace velta
