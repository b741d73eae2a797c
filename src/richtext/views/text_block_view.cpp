#include "richtext/views/text_block_view.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include <cmath>

#include "ui/controls/sideways_scroll.h"
#include "ui/controls/styled_controls.h"
#include "platform/visible_text.h"
#include "richtext/model/code_theme.h"
#include "richtext/model/markdown_view_rules.h"
#include "richtext/model/syntax_highlighter.h"
#include "richtext/views/markdown_block_views.h"
#include "richtext/views/rich_text_format.h"

namespace velta {

namespace {

// A zero-width space: a chance to break a line that shows nothing.
constexpr QChar kCodeBreak(0x200B);

// Lays the text out at `width` less the padding and leaves it there: layouts ask the width they
// are about to give, and laying the text out again at the old one would be wasted.
int heightAtWidth(QTextDocument& doc, QMargins padding, int width) {
  const qreal textWidth = std::max(1, width - padding.left() - padding.right());
  if (doc.textWidth() != textWidth) doc.setTextWidth(textWidth);
  return int(std::ceil(doc.size().height())) + padding.top() + padding.bottom();
}

// The natural width, every paragraph on one line, and the height the text has at it; layouts that
// know the width ask heightForWidth.
QSize unwrappedSize(QTextDocument& doc, QMargins padding) {
  if (doc.textWidth() != -1) doc.setTextWidth(-1);
  const int natural = int(std::ceil(doc.idealWidth()));
  const int height = int(std::ceil(doc.size().height()));
  return {natural + padding.left() + padding.right(), height + padding.top() + padding.bottom()};
}

// The first line's baseline below the top of the view, the text wrapped at `width` less the
// padding (unless `wraps` is false): the padding, where the first block's lines start, and the
// line's ascent (its tallest run's).
std::optional<double> firstLineBaseline(QTextDocument& doc, QMargins padding, int width, bool wraps) {
  const qreal textWidth = std::max(1, width - padding.left() - padding.right());
  if (wraps && doc.textWidth() != textWidth) doc.setTextWidth(textWidth);
  doc.size();  // lays the text out
  const QTextBlock first = doc.firstBlock();
  const QTextLayout* layout = first.layout();
  if (!first.isValid() || !layout || layout->lineCount() == 0) return std::nullopt;
  const QTextLine line = layout->lineAt(0);
  return padding.top() + layout->position().y() + line.y() + line.ascent();
}

// Where a path or name in code may break when it cannot stay whole: after a separator that is
// followed by more of the name. The line breaker breaks there no more than inside a word, and
// would otherwise cut the name anywhere.
QString withCodeBreaks(const QString& code) {
  static const QString separators = QStringLiteral("/-_.");
  QString out;
  out.reserve(code.size() + code.size() / 4);
  for (qsizetype i = 0; i < code.size(); ++i) {
    out += code[i];
    const bool more = i + 1 < code.size() && !code[i + 1].isSpace() && !separators.contains(code[i + 1]);
    if (more && separators.contains(code[i])) out += kCodeBreak;
  }
  return out;
}

void fillStyledText(QTextCursor& cursor, const StyledText& text, ColorToken foreground, Qt::Alignment alignment,
                    double lineSpacing, bool dark) {
  QTextBlockFormat block;
  block.setAlignment(alignment);
  if (lineSpacing > 0) block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);
  for (const StyledRun& run : text.runs) {
    QTextCharFormat format;
    format.setFont(fontFor(run.font), QTextCharFormat::FontPropertiesAll);
    format.setForeground(run.foreground ? velta::textColor(*run.foreground, dark) : veltaColor(foreground, dark));
    if (run.background) format.setBackground(velta::textColor(*run.background, dark));
    format.setFontStrikeOut(run.strikethrough);
    format.setFontUnderline(false);
    if (run.link) {
      format.setAnchor(true);
      format.setAnchorHref(QString::fromStdString(*run.link));
    }
    // Outside text: a bidirectional override must not reorder what the reader sees.
    const QString shown = QString::fromStdString(visibleText(run.text, LineFeeds::keep));
    cursor.insertText(run.font.monospaced ? withCodeBreaks(shown) : shown, format);
  }
}

}  // namespace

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
  measure_.forget();
  setViewportMargins(padding);
  updateGeometry();
}

void TextBlockView::activateLink(const QString& href) {
  if (MarkdownViewRules::opensExternally(href.toStdString())) services_.openUrl(QUrl(href));
}

int TextMeasure::heightForWidth(QTextDocument& document, QMargins padding, int width) const {
  if (width == width_) return height_;
  height_ = heightAtWidth(document, padding, width);
  width_ = width;
  return height_;
}

QSize TextMeasure::sizeHint(QTextDocument& document, QMargins padding) const {
  if (!hint_.isValid()) hint_ = unwrappedSize(document, padding);
  return hint_;
}

void TextMeasure::forget() {
  width_ = -1;
  hint_ = QSize();
}

int TextBlockView::heightForWidth(int width) const { return measure_.heightForWidth(*document(), padding_, width); }

std::optional<double> TextBlockView::firstBaseline(int width) const {
  return firstLineBaseline(*document(), padding_, width, lineWrapMode() == QTextEdit::WidgetWidth);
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

QSize TextBlockView::sizeHint() const { return measure_.sizeHint(*document(), padding_); }

QSize TextBlockView::minimumSizeHint() const { return {24, sizeHint().height()}; }

void TextBlockView::rebuild() {
  measure_.forget();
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
  fillStyledText(cursor, text_, foreground_, alignment_, lineSpacing_, dark);
}

QMimeData* StyledTextView::createMimeDataFromSelection() const {
  // The break chances in code are the view's own: what is copied is the text as written.
  auto* data = new QMimeData;
  data->setText(textCursor().selection().toPlainText().remove(kCodeBreak));
  return data;
}

DeferredTextView::DeferredTextView(UiServices& services, QWidget* parent)
    : QWidget(parent), services_(services), document_(std::make_unique<QTextDocument>()) {
  // Set up as a text view sets up its document, so that both lay the text out alike.
  document_->setDocumentMargin(0);
  document_->setDefaultFont(font());
  QTextOption option = document_->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document_->setDefaultTextOption(option);
  document_->documentLayout()->setPaintDevice(this);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(heightForWidthPolicy());
}

void DeferredTextView::setPadding(QMargins padding) {
  padding_ = padding;
  wordWidth_ = -1;
  if (view_) view_->setPadding(padding);
  measure_.forget();
  updateGeometry();
}

void DeferredTextView::setContent(StyledText text, ColorToken foreground, Qt::Alignment alignment,
                                  double lineSpacing) {
  text_ = std::move(text);
  foreground_ = foreground;
  alignment_ = alignment;
  lineSpacing_ = lineSpacing;
  wordWidth_ = -1;
  if (view_) {
    view_->setContent(text_, foreground_, alignment_, lineSpacing_);
    updateGeometry();
  } else {
    setAccessibleName(QString::fromStdString(text_.plainText()));
    rebuild();
  }
}

int DeferredTextView::minimumWordWidth() const {
  if (wordWidth_ >= 0) return wordWidth_;
  // A word is what stands between white space, or in code after a separator. The line breaker
  // sees more chances (a number like "48.2" at its point), which a column must not be narrow
  // enough to need. A word may run across runs ("**bold**ly").
  double widest = 0;
  double word = 0;
  for (const StyledRun& run : text_.runs) {
    const QFontMetricsF metrics(fontFor(run.font));
    const QString shown = QString::fromStdString(visibleText(run.text, LineFeeds::keep));
    QString piece;
    for (const QChar c : run.font.monospaced ? withCodeBreaks(shown) : shown) {
      if (!c.isSpace() && c != kCodeBreak) {
        piece += c;
        continue;
      }
      widest = std::max(widest, word + metrics.horizontalAdvance(piece));
      word = 0;
      piece.clear();
    }
    word += metrics.horizontalAdvance(piece);
  }
  // Measured apart from the document's layout, a word can come out a little narrower than laid
  // out: a point more, and no less than the document's own narrowest lines.
  widest = std::max(widest, word) + 1;
  const QTextDocument* source = view_ ? view_->document() : document_.get();
  std::unique_ptr<QTextDocument> words(source->clone());
  QTextOption option = words->defaultTextOption();
  option.setWrapMode(QTextOption::WordWrap);
  words->setDefaultTextOption(option);
  words->setTextWidth(0);
  widest = std::max(widest, words->idealWidth());
  wordWidth_ = int(std::ceil(widest)) + padding_.left() + padding_.right();
  return wordWidth_;
}

void DeferredTextView::rebuild() {
  wordWidth_ = -1;
  measure_.forget();
  if (!document_->isEmpty()) document_->clear();
  document_->setTextWidth(-1);
  QTextCursor cursor(document_.get());
  cursor.beginEditBlock();
  fillStyledText(cursor, text_, foreground_, alignment_, lineSpacing_, drawsDark(*this));
  cursor.endEditBlock();
  updateGeometry();
  QWidget::update();
}

StyledTextView* DeferredTextView::view() {
  if (view_) return view_;
  view_ = new StyledTextView(services_, this);
  view_->setPadding(padding_);
  view_->setContent(text_, foreground_, alignment_, lineSpacing_);
  view_->setGeometry(rect());
  if (isVisible()) view_->show();
  setFocusProxy(view_);
  // The view reads the text out from here on.
  setAccessibleName({});
  document_.reset();
  return view_;
}

int DeferredTextView::heightForWidth(int width) const {
  if (view_) return view_->heightForWidth(width);
  return measure_.heightForWidth(*document_, padding_, width);
}

std::optional<double> DeferredTextView::firstBaseline(int width) const {
  if (view_) return view_->firstBaseline(width);
  return firstLineBaseline(*document_, padding_, width, true);
}

QSize DeferredTextView::sizeHint() const {
  if (view_) return view_->sizeHint();
  return measure_.sizeHint(*document_, padding_);
}

QSize DeferredTextView::minimumSizeHint() const {
  if (view_) return view_->minimumSizeHint();
  return {24, sizeHint().height()};
}

bool DeferredTextView::event(QEvent* event) {
  const QEvent::Type type = event->type();
  const bool reached = type == QEvent::Enter || type == QEvent::FocusIn || type == QEvent::MouseButtonPress ||
                       type == QEvent::MouseButtonDblClick;
  if (!view_ && reached) {
    view();
    if (type == QEvent::FocusIn) view_->setFocus(static_cast<QFocusEvent*>(event)->reason());
  }
  // The view covers this widget, so mouse events still arriving here belong to a press this widget
  // took before the view existed: they go on to the view.
  if (view_ && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QWidget* target = view_->viewport();
    QMouseEvent forwarded(type, target->mapFrom(this, mouse->position()), mouse->scenePosition(),
                          mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                          mouse->pointingDevice());
    QCoreApplication::sendEvent(target, &forwarded);
    return true;
  }
  return QWidget::event(event);
}

void DeferredTextView::paintEvent(QPaintEvent*) {
  if (view_) return;
  // As a text view paints its viewport: inside the padding, at the width it gives the text.
  const QRect viewport = rect().marginsRemoved(padding_);
  const qreal textWidth = std::max(1, viewport.width());
  if (document_->textWidth() != textWidth) document_->setTextWidth(textWidth);
  QPainter painter(this);
  painter.translate(viewport.topLeft());
  const QRectF clip(0, 0, viewport.width(), viewport.height());
  painter.setClipRect(clip, Qt::IntersectClip);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.clip = clip;
  document_->documentLayout()->draw(&painter, context);
}

void DeferredTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_) view_->setGeometry(rect());
}

void DeferredTextView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !view_) rebuild();
  if (event->type() == QEvent::FontChange && !view_) {
    document_->setDefaultFont(font());
    rebuild();
  }
}

CodeTextView::CodeTextView(UiServices& services, QWidget* parent) : TextBlockView(services, parent) {
  setLineWrapMode(QTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  leaveVerticalWheelToPage(*this);
}

void CodeTextView::setCode(std::string code, std::optional<std::string> language, double fontSize) {
  code_ = std::move(code);
  language_ = std::move(language);
  fontSize_ = fontSize;
  rebuild();
  cursorToStart();
}

void CodeTextView::cursorToStart() {
  // The view's own cursor was carried along to the end of the inserted text, and a text view
  // scrolls to its cursor: an unwrapped line would show its end. It goes back to the start,
  // keeping the sideways place the user chose.
  QScrollBar* sideways = horizontalScrollBar();
  const int x = sideways->value();
  setTextCursor(QTextCursor(document()));
  sideways->setValue(x);
}

void CodeTextView::changeEvent(QEvent* event) {
  TextBlockView::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) cursorToStart();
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
    cursor.insertText(QString::fromStdString(visibleText(run.text, LineFeeds::keep)), format);
  }
}

}  // namespace velta
