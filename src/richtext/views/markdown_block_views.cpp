#include "richtext/views/markdown_block_views.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

#include "richtext/views/code_block_view.h"
#include "richtext/views/rich_text_format.h"
#include "richtext/views/text_block_view.h"
#include "ui/controls/sideways_scroll.h"
#include "ui/controls/styled_controls.h"
#include "ui/icons/velta_icons.h"

namespace velta {

namespace {

Qt::Alignment qtAlignment(MarkdownBlock::Alignment alignment) {
  switch (alignment) {
    case MarkdownBlock::Alignment::center: return Qt::AlignHCenter;
    case MarkdownBlock::Alignment::trailing: return Qt::AlignRight;
    default: return Qt::AlignLeft;
  }
}

}  // namespace

QSizePolicy heightForWidthPolicy() {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  return policy;
}

void relayout(QVBoxLayout* layout, std::vector<int64_t>& shown, std::vector<int64_t> wanted, size_t keepAtMost,
              const std::function<QWidget*(size_t)>& widget) {
  // Items before the first difference stay put: a growing text only touches its tail.
  size_t same = 0;
  while (same < keepAtMost && same < shown.size() && same < wanted.size() && shown[same] == wanted[same]) ++same;
  // The layout owns its items; the widgets they held stay with their owners.
  while (layout->count() > int(same)) delete layout->takeAt(int(same));
  for (size_t i = same; i < wanted.size(); ++i) layout->addWidget(widget(i));
  shown = std::move(wanted);
}

QVBoxLayout* bareColumn(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}


// ---- text, code, break

TextBlock::TextBlock(UiServices& services, const MarkdownBlock& block, double fontSize, ColorToken foreground)
    : fontSize_(fontSize), foreground_(foreground), kind_(block.kind), text_(new DeferredTextView(services)) {
  auto* layout = bareColumn(this, 0);
  // A heading gets 4 points more room above it than a paragraph.
  if (kind_ == MarkdownBlock::Kind::heading) layout->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(text_);
  setSizePolicy(heightForWidthPolicy());
  update(block);
}

bool TextBlock::update(const MarkdownBlock& block) {
  if (block.kind != kind_) return false;
  const double spacing = kind_ == MarkdownBlock::Kind::paragraph ? 0.45 * fontSize_ : 0;
  text_->setContent(block.text, foreground_, Qt::AlignLeft, spacing);
  return true;
}

StyledTextView* TextBlock::text() const { return text_->view(); }

int TextBlock::heightForWidth(int width) const { return layout()->heightForWidth(width); }

std::optional<double> TextBlock::firstBaseline(int width) const {
  const std::optional<double> text = text_->firstBaseline(width);
  if (!text) return std::nullopt;
  return layout()->contentsMargins().top() + *text;
}

CodeBlock::CodeBlock(UiServices& services, const MarkdownBlock& block, double fontSize)
    : fontSize_(fontSize), code_(new CodeBlockView(services)) {
  bareColumn(this, 0)->addWidget(code_);
  setSizePolicy(heightForWidthPolicy());
  update(block);
}

bool CodeBlock::update(const MarkdownBlock& block) {
  if (block.kind != MarkdownBlock::Kind::code) return false;
  code_->setCode(block.code, block.language, fontSize_);
  return true;
}

int CodeBlock::heightForWidth(int width) const { return layout()->heightForWidth(width); }

std::optional<double> CodeBlock::firstBaseline(int width) const { return code_->firstBaseline(width); }

BreakBlock::BreakBlock(QWidget* parent) : MarkdownBlockView(parent) {
  auto* layout = bareColumn(this, 0);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(new VeltaHairline);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool BreakBlock::update(const MarkdownBlock& block) { return block.kind == MarkdownBlock::Kind::thematicBreak; }

// ---- quote

QuoteBlock::QuoteBlock(UiServices& services, const MarkdownBlock& block, double fontSize, int depth)
    : content_(new MarkdownBlockStack(services, fontSize, ColorToken::textSecondary, depth + 1, 8)) {
  auto* layout = bareColumn(this, 0);
  layout->setContentsMargins(kBarWidth + 12, 0, 0, 0);
  layout->addWidget(content_);
  setSizePolicy(heightForWidthPolicy());
  update(block);
}

bool QuoteBlock::update(const MarkdownBlock& block) {
  if (block.kind != MarkdownBlock::Kind::quote) return false;
  content_->setBlocks(block.blocks);
  return true;
}

int QuoteBlock::heightForWidth(int width) const { return layout()->heightForWidth(width); }

std::optional<double> QuoteBlock::firstBaseline(int width) const {
  return content_->firstBaseline(width - layout()->contentsMargins().left());
}

void QuoteBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath bar;
  bar.addRoundedRect(QRectF(0, 0, kBarWidth, height()), 1.5, 1.5);
  painter.fillPath(bar, veltaColor(ColorToken::accent, drawsDark(*this)));
}

// ---- list

namespace {

// A list row: the marker, 8 points, then the item's blocks, the marker moved down (or the blocks,
// when the marker reaches higher) until its baseline is the first line's.
class ListRowLayout : public QLayout {
 public:
  static constexpr int kSpacing = 8;

  ListRowLayout(QWidget* row, ListMarkerView* marker, MarkdownBlockStack* content)
      : QLayout(row), marker_(marker), content_(content) {
    setContentsMargins(0, 0, 0, 0);
    addWidget(marker);
    addWidget(content);
  }
  ~ListRowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width).height; }
  QSize sizeHint() const override {
    const QSize content = content_->sizeHint();
    const int width = markerWidth() + kSpacing + content.width();
    return {width, heightForWidth(width)};
  }
  QSize minimumSize() const override {
    const int width = markerWidth() + kSpacing + content_->minimumSizeHint().width();
    return {width, 0};
  }
  void invalidate() override {
    cachedWidth_ = -1;
    QLayout::invalidate();
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const Placement placement = place(rect.width());
    marker_->setBaseline(placement.markerBaseline);
    marker_->setGeometry(placement.marker.translated(rect.topLeft()));
    content_->setGeometry(placement.content.translated(rect.topLeft()));
  }
  // The row's baseline at `width`: the marker's.
  double baseline(int width) const {
    const Placement placement = place(width);
    return placement.marker.top() + placement.markerBaseline;
  }

 private:
  struct Placement {
    QRect marker;
    QRect content;
    double markerBaseline = 0;
    int height = 0;
  };

  int markerWidth() const { return marker_->sizeHint().width(); }

  Placement place(int width) const {
    if (width == cachedWidth_) return cached_;
    Placement out;
    const int contentX = markerWidth() + kSpacing;
    const int contentWidth = std::max(0, width - contentX);
    const double ascent = marker_->ascent();
    const std::optional<double> first = content_->firstBaseline(contentWidth);
    int markerY = 0;
    int contentY = 0;
    out.markerBaseline = ascent;
    if (first && *first >= ascent) {
      // Whole pixels for the widget, the fraction left to the baseline it draws on.
      markerY = int(std::floor(*first - ascent));
      out.markerBaseline = *first - markerY;
    } else if (first) {
      contentY = int(std::ceil(ascent - *first));
      out.markerBaseline = contentY + *first;
    }
    const int markerHeight = int(std::ceil(out.markerBaseline + marker_->descent()));
    out.marker = QRect(0, markerY, markerWidth(), markerHeight);
    out.content = QRect(contentX, contentY, contentWidth, content_->heightForWidth(contentWidth));
    out.height = std::max(out.marker.bottom(), out.content.bottom()) + 1;
    cachedWidth_ = width;
    cached_ = out;
    return out;
  }

  ListMarkerView* marker_;
  MarkdownBlockStack* content_;
  std::vector<QLayoutItem*> items_;
  mutable int cachedWidth_ = -1;
  mutable Placement cached_;
};

// The widest digit's advance: every digit of a number takes that much room.
double digitAdvance(const QFontMetricsF& metrics) {
  double widest = 0;
  for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
  return widest;
}

}  // namespace

ListMarkerView::ListMarkerView(MarkdownViewRules::Marker marker, double fontSize, QWidget* parent)
    : QWidget(parent),
      marker_(std::move(marker)),
      font_(fontFor(FontSpec{.size = fontSize})),
      baseline_(QFontMetricsF(font_).ascent()) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ListMarkerView::setMarker(MarkdownViewRules::Marker marker) {
  marker_ = std::move(marker);
  updateGeometry();
  QWidget::update();
}

void ListMarkerView::setBaseline(double baseline) {
  if (baseline == baseline_) return;
  baseline_ = baseline;
  QWidget::update();
}

double ListMarkerView::ascent() const { return QFontMetricsF(font_).ascent(); }
double ListMarkerView::descent() const { return QFontMetricsF(font_).descent(); }

QString ListMarkerView::iconName() const {
  if (marker_.kind != MarkdownViewRules::Marker::Kind::checkbox) return {};
  return marker_.checked ? "checkmark.square.fill" : "square";
}

ColorToken ListMarkerView::colorToken() const {
  const bool accent = marker_.kind == MarkdownViewRules::Marker::Kind::checkbox && marker_.checked;
  return accent ? ColorToken::accent : ColorToken::textSecondary;
}

double ListMarkerView::numberWidth() const {
  const QFontMetricsF metrics(font_);
  const double digit = digitAdvance(metrics);
  double width = 0;
  for (const QChar c : QString::fromStdString(marker_.text)) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
  return width;
}

QSize ListMarkerView::sizeHint() const {
  const QFontMetricsF metrics(font_);
  const int height = int(std::ceil(metrics.height()));
  switch (marker_.kind) {
    case MarkdownViewRules::Marker::Kind::checkbox: return {int(std::ceil(metrics.height())), height};
    case MarkdownViewRules::Marker::Kind::number:
      // At least 20 points wide, the number at the trailing edge.
      return {std::max(20, int(std::ceil(numberWidth()))), height};
    case MarkdownViewRules::Marker::Kind::bullet:
      return {int(std::ceil(metrics.horizontalAdvance(QString::fromStdString(marker_.text)))), height};
  }
  return {0, height};
}

void ListMarkerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = veltaColor(colorToken(), drawsDark(*this));
  const QFontMetricsF metrics(font_);
  if (marker_.kind == MarkdownViewRules::Marker::Kind::checkbox) {
    const double side = std::floor(metrics.height() * 0.8);
    QRectF target(0, 0, side, side);
    target.moveCenter(QPointF(width() / 2.0, baseline_ - metrics.capHeight() / 2));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, tintedIcon(iconName(), color, QSize(int(side), int(side)), devicePixelRatioF()), QRectF());
    return;
  }
  painter.setFont(font_);
  painter.setPen(color);
  const QString text = QString::fromStdString(marker_.text);
  if (marker_.kind == MarkdownViewRules::Marker::Kind::bullet) {
    painter.drawText(QPointF(0, baseline_), text);
    return;
  }
  // Each digit centred in a cell as wide as the widest digit, the number at the trailing edge.
  const double digit = digitAdvance(metrics);
  double x = width() - numberWidth();
  for (const QChar c : text) {
    const double advance = metrics.horizontalAdvance(c);
    const double cell = c.isDigit() ? digit : advance;
    painter.drawText(QPointF(x + (cell - advance) / 2, baseline_), QString(c));
    x += cell;
  }
}

ListBlock::ListBlock(UiServices& services, const MarkdownBlock& block, double fontSize, ColorToken foreground, int depth)
    : services_(services), fontSize_(fontSize), foreground_(foreground), depth_(depth), layout_(bareColumn(this, 4)) {
  setSizePolicy(heightForWidthPolicy());
  update(block);
}

bool ListBlock::update(const MarkdownBlock& block) {
  if (block.kind != MarkdownBlock::Kind::list) return false;
  std::vector<int64_t> order;
  std::map<int64_t, Row> kept;
  for (size_t i = 0; i < block.list.items.size(); ++i) {
    const MarkdownBlock::ListItemData& item = block.list.items[i];
    const auto marker = MarkdownViewRules::marker(item, MarkdownViewRules::ordinal(block.list, i), block.list.ordered);
    Row row;
    if (auto found = rows_.find(item.id); found != rows_.end()) {
      row = found->second;
      rows_.erase(found);
      row.marker->setMarker(marker);
    } else {
      row.widget = new QWidget(this);
      row.widget->setSizePolicy(heightForWidthPolicy());
      row.marker = new ListMarkerView(marker, fontSize_);
      row.content = new MarkdownBlockStack(services_, fontSize_, foreground_, depth_ + 1, 4);
      new ListRowLayout(row.widget, row.marker, row.content);
    }
    row.content->setBlocks(item.blocks);
    order.push_back(item.id);
    kept.emplace(item.id, row);
  }
  for (auto& [id, row] : rows_) delete row.widget;
  rows_ = std::move(kept);
  relayout(layout_, order_, order, order.size(), [this, &order](size_t i) { return rows_[order[i]].widget; });
  return true;
}

std::vector<ListMarkerView*> ListBlock::markers() const {
  std::vector<ListMarkerView*> out;
  for (int64_t id : order_) out.push_back(rows_.at(id).marker);
  return out;
}

int ListBlock::heightForWidth(int width) const { return layout_->heightForWidth(width); }

std::optional<double> ListBlock::firstBaseline(int width) const {
  if (order_.empty()) return std::nullopt;
  return static_cast<const ListRowLayout*>(rows_.at(order_.front()).widget->layout())->baseline(width);
}

// ---- table

namespace {

// The grid the cells sit in; the table draws its bands and lines.
class TableGrid : public QWidget {
 public:
  TableGrid(std::function<void(QWidget&)> paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override { paint_(*this); }

 private:
  std::function<void(QWidget&)> paint_;
};

}  // namespace

TableSideways::TableSideways(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  leaveVerticalWheelToPage(*this);
}

TableBlock::TableBlock(UiServices& services, const MarkdownBlock& block, double fontSize)
    : table_(block.table),
      columns_(MarkdownViewRules::columnCount(block.table)),
      leastCell_(24 + int(std::ceil(QFontMetricsF(fontFor(FontSpec{.size = fontSize})).horizontalAdvance('M')))),
      sideways_(new TableSideways(this)),
      grid_(new TableGrid([this](QWidget& grid) { paintGrid(grid); }, nullptr)) {
  grid_->installEventFilter(this);
  auto addRow = [&](const std::vector<StyledText>& cells) {
    cells_.emplace_back();
    for (size_t c = 0; c < cells.size(); ++c) {
      auto* cell = new DeferredTextView(services, grid_);
      cell->setPadding(QMargins(12, 8, 12, 8));
      cell->setContent(cells[c], ColorToken::textPrimary, qtAlignment(MarkdownViewRules::columnAlignment(table_, c)));
      cells_.back().push_back(cell);
    }
  };
  addRow(table_.header);
  for (const auto& row : table_.rows) addRow(row);
  sideways_->setWidget(grid_);
  // The scroll area fills its widget's background; the grid draws its own bands.
  grid_->setAutoFillBackground(false);
  setSizePolicy(heightForWidthPolicy());
}

bool TableBlock::update(const MarkdownBlock& block) {
  // Tables are small; a changed one is built again.
  return block.kind == MarkdownBlock::Kind::table && block.table == table_;
}

int TableBlock::rowCount() const { return int(table_.rows.size()) + 1; }

std::optional<size_t> TableBlock::bodyRow(int row) const {
  if (row == 0) return std::nullopt;
  return size_t(row - 1);
}

bool TableBlock::tinted(int row) const { return MarkdownViewRules::rowTinted(bodyRow(row)); }
bool TableBlock::hasBottomHairline(int row) const { return !MarkdownViewRules::isLastRow(table_, bodyRow(row)); }
bool TableBlock::hasTrailingLine(int column) const { return size_t(column) + 1 < columns_; }

DeferredTextView* TableBlock::cellView(int row, int column) const {
  if (row < 0 || size_t(row) >= cells_.size() || column < 0 || size_t(column) >= cells_[size_t(row)].size())
    return nullptr;
  return cells_[size_t(row)][size_t(column)];
}

StyledTextView* TableBlock::cell(int row, int column) const {
  DeferredTextView* cell = cellView(row, column);
  return cell ? cell->view() : nullptr;
}

QRect TableBlock::cellRect(int row, int column) const {
  const DeferredTextView* cell = cellView(row, column);
  return cell ? cell->geometry() : QRect();
}

std::vector<int> TableBlock::columnWords() const {
  // Every column keeps room for its padding and a character, an empty one too.
  std::vector<int> words(columns_, leastCell_);
  for (const auto& row : cells_)
    for (size_t c = 0; c < row.size(); ++c) words[c] = std::max(words[c], row[c]->minimumWordWidth());
  return words;
}

std::vector<int> TableBlock::columnLines() const {
  std::vector<int> natural(columns_, leastCell_);
  for (const auto& row : cells_)
    for (size_t c = 0; c < row.size(); ++c) natural[c] = std::max(natural[c], row[c]->sizeHint().width());
  return natural;
}

std::vector<int> TableBlock::columnWidths(int width) const {
  return MarkdownViewRules::tableColumnWidths(columnLines(), columnWords(), width);
}

std::vector<int> TableBlock::rowHeights(const std::vector<int>& widths) const {
  std::vector<int> heights;
  for (const auto& row : cells_) {
    int height = 0;
    for (size_t c = 0; c < row.size(); ++c) height = std::max(height, row[c]->heightForWidth(widths[c]));
    heights.push_back(height);
  }
  return heights;
}

bool TableBlock::scrolls() const { return grid_->width() > width(); }

int TableBlock::heightForWidth(int width) const {
  const std::vector<int> widths = columnWidths(width);
  int height = 0;
  for (int row : rowHeights(widths)) height += row;
  int total = 0;
  for (int w : widths) total += w;
  // A table too wide for its room keeps its words whole and shows its bar below.
  if (total > width) height += sideways_->horizontalScrollBar()->sizeHint().height();
  return height;
}

QSize TableBlock::sizeHint() const {
  int width = 0;
  for (int column : columnLines()) width += column;
  return {width, heightForWidth(width)};
}

QSize TableBlock::minimumSizeHint() const {
  // Narrower than its columns, the table scrolls.
  return {leastCell_, heightForWidth(leastCell_)};
}

void TableBlock::place() {
  const std::vector<int> widths = columnWidths(width());
  const std::vector<int> heights = rowHeights(widths);
  columnLefts_.assign(1, 0);
  for (int w : widths) columnLefts_.push_back(columnLefts_.back() + w);
  rowTops_.assign(1, 0);
  for (int h : heights) rowTops_.push_back(rowTops_.back() + h);
  for (size_t r = 0; r < cells_.size(); ++r)
    for (size_t c = 0; c < cells_[r].size(); ++c)
      cells_[r][c]->setGeometry(columnLefts_[c], rowTops_[r], widths[c], heights[r]);
  grid_->resize(columnLefts_.back(), rowTops_.back());
  sideways_->setGeometry(rect());
  grid_->update();
}

bool TableBlock::eventFilter(QObject* watched, QEvent* event) {
  // A cell whose text or font changed asks for a new layout: its column may want another width.
  if (watched == grid_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
    return true;
  }
  return MarkdownBlockView::eventFilter(watched, event);
}

void TableBlock::resizeEvent(QResizeEvent* event) {
  MarkdownBlockView::resizeEvent(event);
  place();
}

std::optional<double> TableBlock::firstBaseline(int width) const {
  const DeferredTextView* first = cellView(0, 0);
  if (!first) return std::nullopt;
  return first->firstBaseline(columnWidths(width).front());
}

void TableBlock::paintGrid(QWidget& grid) {
  QPainter painter(&grid);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  const QColor border = veltaColor(ColorToken::border, dark);
  const QRectF area(grid.rect());
  QPainterPath outline;
  outline.addRoundedRect(area, 6, 6);
  painter.setClipPath(outline);
  const double hairline = 1.0 / devicePixelRatioF();
  // Bands and lines follow the rows and columns as placed.
  for (int row = 0; row < rowCount() && size_t(row) + 1 < rowTops_.size(); ++row) {
    const QRectF band(0, rowTops_[size_t(row)], area.width(), rowTops_[size_t(row) + 1] - rowTops_[size_t(row)]);
    if (tinted(row)) painter.fillRect(band, veltaColor(ColorToken::surfaceSecondary, dark));
    if (hasBottomHairline(row)) painter.fillRect(QRectF(0, band.bottom() - hairline, area.width(), hairline), border);
  }
  for (size_t column = 1; column + 1 < columnLefts_.size(); ++column)
    painter.fillRect(QRectF(columnLefts_[column] - 0.5, 0, 0.5, area.height()), border);
  painter.setClipping(false);
  painter.setPen(QPen(border, 0.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(area.adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
}

}  // namespace velta
