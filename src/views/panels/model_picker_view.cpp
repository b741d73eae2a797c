#include "views/panels/model_picker_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/symbol_view.h"
#include "views/panels/panel_widgets.h"

namespace velta {

namespace {

constexpr int kListWidth = 340;
constexpr int kListHeight = 400;
constexpr int kListPadding = 4;
constexpr int kEntrySpacing = 1;
// Rows this far beyond either edge of the viewport are built too, so a short scroll finds them.
constexpr int kBuildMargin = 200;


QFont nameFont(bool capable) { return veltaFont(FontFamily::system, 12.5, capable ? QFont::Medium : QFont::Normal); }

int rowHeight() {
  static const int height = 4 + std::max(QFontMetrics(nameFont(true)).height(), 14) + 4;
  return height;
}

int headerHeight() {
  static const int height = 8 + QFontMetrics(VeltaFont::caption()).height() + 2;
  return height;
}

// The list's canvas: the picker's surface under the rows, down to the foot of the viewport.
class ListCanvas : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), veltaColor(ColorToken::surface, drawsDark(*this)));
  }
};

}  // namespace

// ---- ModelPickerRow

ModelPickerRow::ModelPickerRow(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  new HoverHighlight(this, 6);
}

void ModelPickerRow::setData(const AIModel& model, ModelRowMarks marks) {
  if (model == model_ && marks == marks_) return;
  model_ = model;
  marks_ = marks;
  setAccessibleName(QString::fromStdString(model_.displayName));
  update();
}

QSize ModelPickerRow::sizeHint() const { return {kListWidth - 2 * kListPadding, rowHeight()}; }

ModelPickerRow::Geometry ModelPickerRow::geometry() const {
  Geometry g;
  const double h = height();
  const QFontMetricsF caption(VeltaFont::caption());
  double right = width() - 8;
  const double badgeWidth = caption.horizontalAdvance(QString::fromStdString(model_.contextBadge()));
  g.badge = QRectF(right - badgeWidth, 0, badgeWidth, h);
  right = g.badge.left() - 8;
  if (marks_.reasoning) {
    g.brain = QRectF(right - 9, (h - 9) / 2, 9, 9);
    right = g.brain.left() - 8;
  }
  if (!marks_.agentCapable) {
    const double noteWidth = caption.horizontalAdvance(qs(ModelPickerTexts::limitedToolUse));
    g.note = QRectF(right - noteWidth, 0, noteWidth, h);
    right = g.note.left() - 8;
  }
  // The spacer keeps at least 8 between the name's side and the end items, plus its own spacing.
  const double limit = right - 8 - 8;
  g.symbol = QRectF(8 + 1.5, std::floor((h - 11) / 2), 11, 11);
  const double nameLeft = 8 + 14 + 8;
  const double starRoom = marks_.isDefault ? 8 + 9 : 0;
  const double textWidth = QFontMetricsF(nameFont(marks_.agentCapable))
                               .horizontalAdvance(QString::fromStdString(model_.displayName));
  const double nameWidth = std::max(0.0, std::min(textWidth, limit - starRoom - nameLeft));
  g.name = QRectF(nameLeft, 0, nameWidth, h);
  if (marks_.isDefault) g.star = QRectF(g.name.right() + 8, std::floor((h - 9) / 2), 9, 9);
  return g;
}

QString ModelPickerRow::shownName() const {
  const Geometry g = geometry();
  return QFontMetrics(nameFont(marks_.agentCapable))
      .elidedText(QString::fromStdString(model_.displayName), Qt::ElideRight, qCeil(g.name.width()));
}

bool ModelPickerRow::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QAbstractButton::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const Geometry g = geometry();
  const QString name = QString::fromStdString(model_.displayName);
  if (marks_.isDefault && g.star.adjusted(-3, -3, 3, 3).contains(help->pos())) {
    QToolTip::showText(help->globalPos(), qs(ModelPickerTexts::defaultStarHelp), this);
  } else if (g.name.contains(help->pos()) && shownName() != name) {
    QToolTip::showText(help->globalPos(), plainToolTip(name), this);
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

void ModelPickerRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  const double ratio = devicePixelRatioF();
  // The hover highlight has drawn itself already; the selection lies above it.
  if (marks_.selected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(veltaColor(ColorToken::accentSubtle, dark));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const Geometry g = geometry();
  const bool capable = marks_.agentCapable;
  drawSymbol(painter, qs(providerSymbolName(model_.provider)),
             capable ? ColorToken::accent : ColorToken::textTertiary, dark, g.symbol, ratio);
  painter.setFont(nameFont(capable));
  painter.setPen(veltaColor(capable ? ColorToken::textPrimary : ColorToken::textTertiary, dark));
  painter.drawText(g.name, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownName());
  if (marks_.isDefault) drawSymbol(painter, "star.fill", ColorToken::warning, dark, g.star, ratio);
  painter.setFont(VeltaFont::caption());
  painter.setPen(veltaColor(ColorToken::textTertiary, dark));
  if (!capable)
    painter.drawText(g.note, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     qs(ModelPickerTexts::limitedToolUse));
  if (marks_.reasoning) drawSymbol(painter, "brain", ColorToken::textTertiary, dark, g.brain, ratio);
  painter.drawText(g.badge, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   QString::fromStdString(model_.contextBadge()));
}

// ---- ModelPickerHeader

ModelPickerHeader::ModelPickerHeader(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ModelPickerHeader::setTitle(QString title) {
  if (title == title_) return;
  title_ = std::move(title);
  update();
}

void ModelPickerHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(VeltaFont::caption());
  painter.setPen(veltaColor(ColorToken::textTertiary, drawsDark(*this)));
  const QRect text = rect().adjusted(8, 8, -8, -2);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(title_, Qt::ElideRight, text.width()));
}

// ---- ModelPickerView

ModelPickerView::ModelPickerView(AppEnvironment& environment, std::optional<AIModel> selected,
                                 std::function<void(const AIModel&)> onSelect, QWidget* parent)
    : QWidget(parent), environment_(environment), selected_(std::move(selected)), onSelect_(std::move(onSelect)) {
  setObjectName("ModelPickerView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(8, 8, 8, 8);
  searchRow->setSpacing(4);
  searchRow->addWidget(new SymbolView("magnifyingglass", 11, ColorToken::textTertiary), 0, Qt::AlignVCenter);
  field_ = new QLineEdit;
  field_->setObjectName("modelSearch");
  field_->setFrame(false);
  field_->setFont(veltaFont(FontFamily::system, 12.5));
  field_->setPlaceholderText(qs(ModelPickerTexts::searchPlaceholder));
  field_->setStyleSheet("QLineEdit { background: transparent; border: none; }");
  searchRow->addWidget(field_, 1);
  layout->addLayout(searchRow);
  auto* hairline = new VeltaHairline;
  hairline->setFixedWidth(kListWidth);
  layout->addWidget(hairline);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setFixedSize(kListWidth, kListHeight);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  list_ = new ListCanvas;
  scroll_->setWidget(list_);
  scroll_->viewport()->installEventFilter(this);
  layout->addWidget(scroll_);

  setFocusProxy(field_);
  connect(field_, &QLineEdit::textChanged, this, &ModelPickerView::rebuild);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ModelPickerView::placeVisible);
  connect(&environment_.catalog(), &ObservableModelCatalog::changed, this, &ModelPickerView::rebuild);
  connect(&environment_.vault(), &KeyVaultStore::redactedKeysChanged, this, &ModelPickerView::rebuild);
  connect(&environment_.settings(), &AgentSettingsStore::settingsChanged, this, &ModelPickerView::rebuild);
  rebuild();
}

ModelPickerRow* ModelPickerView::row(const Entry& entry) const {
  const auto found = rows_.find(entry.key);
  return found != rows_.end() && !found->second->isHidden() ? found->second : nullptr;
}

ModelPickerHeader* ModelPickerView::header(const Entry& entry) const {
  const auto found = headers_.find(entry.key);
  return found != headers_.end() && !found->second->isHidden() ? found->second : nullptr;
}

void ModelPickerView::rebuild() {
  const std::string query = field_->text().toStdString();
  const ModelCatalog& catalog = environment_.catalog().catalog();
  const std::optional<AIModel> defaultModel = environment_.settings().defaultAgentModel(catalog);
  const KeyVaultStore& vault = environment_.vault();
  entries_.clear();
  int top = kListPadding;
  auto add = [&](Entry entry) {
    entry.top = top;
    top += entry.height + kEntrySpacing;
    entries_.push_back(std::move(entry));
  };
  auto addHeader = [&](const std::string& section, QString title) {
    add({section, true, std::move(title), {}, {}, 0, headerHeight()});
  };
  auto addRow = [&](const std::string& section, const AIModel& model) {
    std::string key = section;
    key += '\n';
    key += providerRawValue(model.provider);
    key += '|';
    key += model.id;
    add({std::move(key), false, {}, model, modelRowMarks(model, selected_, defaultModel), 0, rowHeight()});
  };
  if (query.empty()) {
    const std::vector<AIModel> recommended = catalog.recommendedAgentModels();
    if (showsRecommendedSection(query, recommended)) {
      addHeader("recommended", qs(ModelPickerTexts::recommendedHeader));
      for (const AIModel& model : recommended) addRow("recommended", model);
    }
  }
  const auto hasKey = [&vault](ProviderID provider) { return vault.hasKey(provider); };
  for (const ModelPickerGroup& group : modelPickerGroups(catalog, hasKey, query)) {
    const std::string section(providerRawValue(group.provider));
    addHeader(section, qs(providerDisplayName(group.provider)));
    for (const AIModel& model : group.models) addRow(section, model);
  }
  contentHeight_ = entries_.empty() ? 0 : top - kEntrySpacing + kListPadding;
  list_->resize(scroll_->viewport()->width(), std::max(contentHeight_, scroll_->viewport()->height()));
  placeVisible();
}

void ModelPickerView::placeVisible() {
  const int from = scroll_->verticalScrollBar()->value() - kBuildMargin;
  const int to = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height() + kBuildMargin;
  const int width = list_->width() - 2 * kListPadding;
  std::vector<QWidget*> placed;
  for (const Entry& entry : entries_) {
    if (entry.top + entry.height < from || entry.top > to) continue;
    QWidget* widget = nullptr;
    if (entry.header) {
      ModelPickerHeader*& header = headers_[entry.key];
      if (!header) header = new ModelPickerHeader(list_);
      header->setTitle(entry.title);
      widget = header;
    } else {
      ModelPickerRow*& row = rows_[entry.key];
      if (!row) {
        row = new ModelPickerRow(list_);
        ModelPickerRow* made = row;
        connect(made, &QAbstractButton::clicked, this, [this, made] {
          // Copies first: the chosen action may retire this picker.
          const AIModel model = made->model();
          const std::function<void(const AIModel&)> choose = onSelect_;
          if (choose) choose(model);
        });
      }
      row->setData(entry.model, entry.marks);
      widget = row;
    }
    widget->setGeometry(kListPadding, entry.top, width, entry.height);
    widget->show();
    placed.push_back(widget);
  }
  std::sort(placed.begin(), placed.end());
  for (QWidget* widget : placed_)
    if (!std::binary_search(placed.begin(), placed.end(), widget)) widget->hide();
  placed_ = std::move(placed);
}

void ModelPickerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), veltaColor(ColorToken::surface, drawsDark(*this)));
}

bool ModelPickerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
    list_->resize(scroll_->viewport()->width(), std::max(contentHeight_, scroll_->viewport()->height()));
    placeVisible();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velta
