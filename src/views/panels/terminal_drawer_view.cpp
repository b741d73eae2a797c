#include "views/panels/terminal_drawer_view.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/json_coding.h"
#include "platform/visible_text.h"
#include "state/app_ui_state.h"
#include "state/qt_text.h"
#include "state/run_controller.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/services/ui_services.h"
#include "ui/shell/shell_rules.h"
#include "views/panels/file_preview_sheet.h"
#include "views/panels/panel_widgets.h"
#include "views/task/run_cards.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {

// The locale's short time format, with seconds where it has none.
QString timeWithSeconds() {
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  if (!format.contains('s')) {
    const qsizetype minutes = format.lastIndexOf("mm");
    if (minutes >= 0) format.insert(minutes + 2, ":ss");
    else format += ":ss";
  }
  return format;
}

QLabel* emptyText(std::string_view text, const QFont& font, QWidget* parent) {
  auto* label = textLabel(qs(text), font, ColorToken::textTertiary, parent);
  label->setWordWrap(true);
  label->setContentsMargins(12, 12, 12, 12);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}
}  // namespace

// ---- Audit rows.

AuditLogModel::AuditLogModel(QObject* parent) : QAbstractListModel(parent), timeFormat_(timeWithSeconds()) {}

void AuditLogModel::setEntries(std::vector<AuditEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int AuditLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant AuditLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const AuditEntry& entry = entries_[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole: return qs(visibleText(entry.payload));
    case Qt::ToolTipRole: return plainToolTip(qs(visibleText(entry.payload)));
    case timeRole: {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.timestamp.time_since_epoch()).count();
      return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().time(), timeFormat_);
    }
    case kindRole: return qs(visibleText(entry.actionKind));
    case rulingRole: return qs(enumName(entry.ruling));
    case exitCodeRole: return entry.exitCode ? QVariant(*entry.exitCode) : QVariant();
    default: return {};
  }
}

QSize AuditRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  const QFontMetrics metrics(veltaFont(FontFamily::fixedPitch, 10.5));
  return {200, metrics.height() + 8 + 1};
}

void AuditRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  const bool dark = option.widget && drawsDark(*option.widget);
  const QFont mono = veltaFont(FontFamily::fixedPitch, 10.5);
  const QFont caption = VeltaFont::caption();
  const QRect row = option.rect.adjusted(12, 4, -12, -5);
  const QFontMetrics monoMetrics(mono);
  const int baseline = row.top() + monoMetrics.ascent();
  auto drawAt = [&](int x, const QString& text, const QFont& font, ColorToken token) {
    painter->setFont(font);
    painter->setPen(veltaColor(token, dark));
    painter->drawText(QPoint(x, baseline), text);
  };
  int x = row.left();
  drawAt(x, monoMetrics.elidedText(index.data(AuditLogModel::timeRole).toString(), Qt::ElideRight, 64), mono,
         ColorToken::textTertiary);
  x += 64 + 12;
  const QString kind = index.data(AuditLogModel::kindRole).toString();
  const QPixmap icon = tintedIcon(qs(toolSymbolName(kind.toStdString())), veltaColor(ColorToken::accent, dark),
                                  QSize(9, 9), painter->device()->devicePixelRatioF());
  painter->drawPixmap(QPoint(x, row.top() + (monoMetrics.height() - 9) / 2), icon);
  drawAt(x + 13, monoMetrics.elidedText(kind, Qt::ElideRight, 84 - 13), mono, ColorToken::accent);
  x += 84 + 12;

  // From the right: the exit code, then the ruling; the payload takes what is left.
  const QFontMetrics captionMetrics(caption);
  int right = row.right();
  const QVariant exit = index.data(AuditLogModel::exitCodeRole);
  if (exit.isValid()) {
    const QString text = qs(exitCodeText(exit.toInt()));
    right -= captionMetrics.horizontalAdvance(text);
    drawAt(right, text, caption, exitCodeColor(exit.toInt()));
    right -= 12;
  }
  const QString ruling = index.data(AuditLogModel::rulingRole).toString();
  right -= captionMetrics.horizontalAdvance(ruling);
  drawAt(right, ruling, caption, ColorToken::textTertiary);
  right -= 12;
  const int payloadWidth = std::max(0, right - x);
  drawAt(x, monoMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, payloadWidth), mono,
         ColorToken::textPrimary);

  painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                    veltaColor(ColorToken::border, dark));
  painter->restore();
}

// ---- File rows.

FileRowView::FileRowView(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  new HoverHighlight(this, 6);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(8);
  row->addWidget(symbolLabel("doc.text", ColorToken::textSecondary, 11, this));
  path_ = textLabel({}, veltaFont(FontFamily::fixedPitch, 11.5), ColorToken::textPrimary, this);
  row->addWidget(path_);
  row->addStretch(1);
  touched_ = textLabel({}, VeltaFont::caption(), ColorToken::textTertiary, this);
  row->addWidget(touched_);
  reveal_ = new QToolButton(this);
  reveal_->setAutoRaise(true);
  reveal_->setToolTip(qs(DrawerTexts::reveal));
  reveal_->setIconSize(QSize(11, 11));
  reveal_->setIcon(themedIcon("arrow.right.circle", themeColor(ColorToken::textSecondary), QSize(11, 11)));
  connect(reveal_, &QToolButton::clicked, this, &FileRowView::revealClicked);
  row->addWidget(reveal_);
}

void FileRowView::setEntry(const WorkspaceFileEntry& entry, Date now) {
  const bool statusChanged = !badge_ || entry.status != entry_.status;
  entry_ = entry;
  path_->setText(qs(visibleText(entry.path)));
  if (statusChanged) {
    delete badge_;
    const bool created = entry.status == WorkspaceFileStatus::created;
    badge_ = new VeltaBadge(qs(created ? DrawerTexts::created : DrawerTexts::modified),
                            themeColor(created ? ColorToken::success : ColorToken::warning), this);
    static_cast<QHBoxLayout*>(layout())->insertWidget(2, badge_);
  }
  touched_->setText(qs(relativeTimeText(entry.lastTouched, now)));
}

void FileRowView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QWidget::mouseReleaseEvent(event);
}

// ---- The tab bar.

DrawerTabBar::DrawerTabBar(QWidget* parent) : QWidget(parent) {
  applyMotion(motion_, Motion::picker);
  motion_.setStartValue(0.0);
  motion_.setEndValue(1.0);
  connect(&motion_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void DrawerTabBar::select(QWidget* tab) {
  const bool first = !selected_;
  from_ = fillRect();
  selected_ = tab;
  motion_.stop();
  if (first) {
    update();
    return;
  }
  motion_.start();
}

QRectF DrawerTabBar::fillRect() const {
  if (!selected_) return {};
  const QRectF to = selected_->geometry();
  if (motion_.state() != QAbstractAnimation::Running || from_.isNull()) return to;
  const double t = motion_.currentValue().toDouble();
  return {from_.x() + (to.x() - from_.x()) * t, from_.y() + (to.y() - from_.y()) * t,
          from_.width() + (to.width() - from_.width()) * t, from_.height() + (to.height() - from_.height()) * t};
}

void DrawerTabBar::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::surface, drawsDark(*this)));
  painter.drawRoundedRect(fillRect(), 6, 6);
}

// ---- The drawer.

TerminalDrawerView::TerminalDrawerView(RunController* controller, AppUIState& uiState, UiServices& services,
                                       const Clock& clock, QWidget* parent)
    : QWidget(parent), controller_(controller), services_(services), clock_(clock) {
  setFixedHeight(240);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = bar_ = new DrawerTabBar(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(12, 4, 12, 4);
  barRow->setSpacing(8);
  for (DrawerTab tab : kDrawerTabs) {
    auto* button = new QPushButton(qs(drawerTabTitle(tab)), bar);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, tab] { selectTab(tab); });
    tabButtons_.push_back(button);
    barRow->addWidget(button);
  }
  barRow->addStretch(1);
  folder_ = textLabel({}, veltaFont(FontFamily::fixedPitch, 10.5), ColorToken::textTertiary, bar);
  barRow->addWidget(folder_);
  column->addWidget(bar);
  column->addWidget(new VeltaHairline(this));

  pages_ = new QStackedWidget(this);
  live_ = new QPlainTextEdit(pages_);
  live_->setReadOnly(true);
  live_->setUndoRedoEnabled(false);
  live_->setFrameShape(QFrame::NoFrame);
  live_->setFont(veltaFont(FontFamily::fixedPitch, 11.5));
  live_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  live_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  live_->viewport()->setAutoFillBackground(false);
  live_->document()->setDocumentMargin(8);
  pages_->addWidget(live_);

  auditPage_ = new QStackedWidget(pages_);
  auditEmpty_ = emptyText(DrawerTexts::auditEmpty, veltaFont(FontFamily::system, 12), auditPage_);
  auditPage_->addWidget(auditEmpty_);
  auditList_ = new QListView(auditPage_);
  auditList_->setFrameShape(QFrame::NoFrame);
  auditList_->setUniformItemSizes(true);
  auditList_->setSelectionMode(QAbstractItemView::NoSelection);
  auditList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auditList_->viewport()->setAutoFillBackground(false);
  auditModel_ = new AuditLogModel(auditList_);
  auditList_->setModel(auditModel_);
  auditList_->setItemDelegate(new AuditRowDelegate(auditList_));
  auditPage_->addWidget(auditList_);
  pages_->addWidget(auditPage_);

  auto* filesScroll = new QScrollArea(pages_);
  filesScroll->setFrameShape(QFrame::NoFrame);
  filesScroll->setWidgetResizable(true);
  filesScroll->setStyleSheet("QScrollArea { background: transparent; }");
  filesScroll->viewport()->setAutoFillBackground(false);
  auto* files = new QWidget(filesScroll);
  files->setAutoFillBackground(false);
  fileColumn_ = new QVBoxLayout(files);
  fileColumn_->setContentsMargins(0, 4, 0, 4);
  fileColumn_->setSpacing(0);
  filesEmpty_ = emptyText(DrawerTexts::filesEmpty, veltaFont(FontFamily::system, 12), files);
  fileColumn_->addWidget(filesEmpty_);
  fileColumn_->addStretch(1);
  filesScroll->setWidget(files);
  pages_->addWidget(filesScroll);
  column->addWidget(pages_, 1);

  // The request's value at creation means nothing; only later changes select the tab.
  // Asked for while already shown, the log is read again: it may have grown since.
  connect(&uiState, &AppUIState::auditLogRequestChanged, this, [this] {
    if (tab_ != DrawerTab::audit) return selectTab(DrawerTab::audit);
    if (controller_) controller_->refreshAudit();
  });
  if (controller_) {
    connect(controller_, &RunController::terminalLinesAppended, this, [this](int count) { appendLines(count); });
    connect(controller_, &RunController::terminalLinesTrimmed, this, [this](int count) { trimLines(count); });
    connect(controller_, &RunController::auditEntriesChanged, this, [this] { refreshAudit(); });
    connect(controller_, &RunController::workspaceFilesChanged, this, [this] {
      refreshFiles();
      refreshFolder();
    });
    // A run of a task without a workspace makes one when it starts.
    for (auto signal : {&RunController::isRunningChanged, &RunController::runStartedAtChanged})
      connect(controller_, signal, this, [this] { refreshFolder(); });
    appendLines(static_cast<int>(controller_->terminalLines().size()));
  }
  refreshLivePlaceholder();
  refreshAudit();
  refreshFiles();
  refreshFolder();
  // The files' relative times move on while the tab shows.
  auto* clockTick = new QTimer(this);
  clockTick->setInterval(1000);
  connect(clockTick, &QTimer::timeout, this, [this] {
    if (tab_ != DrawerTab::files || !isVisible()) return;
    const Date now = clock_.now();
    for (auto& [path, row] : fileRows_) row->setEntry(row->entry(), now);
  });
  clockTick->start();
  tab_ = DrawerTab::files;  // so that selecting Live below styles the bar
  selectTab(DrawerTab::live);
}

QPushButton* TerminalDrawerView::tabButton(DrawerTab tab) const { return tabButtons_[size_t(tab)]; }

void TerminalDrawerView::selectTab(DrawerTab tab) {
  if (tab == tab_) return;
  tab_ = tab;
  for (DrawerTab each : kDrawerTabs) {
    QPushButton* button = tabButton(each);
    const bool on = each == tab;
    button->setFont(veltaFont(FontFamily::system, 11.5, on ? QFont::Medium : QFont::Normal));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 3px 8px; }")
            .arg(themeColor(on ? ColorToken::textPrimary : ColorToken::textSecondary).name()));
  }
  bar_->select(tabButton(tab));
  pages_->setCurrentIndex(static_cast<int>(tab));
  if (!controller_) return;
  switch (reloadFor(tab)) {
    case DrawerReload::audit: controller_->refreshAudit(); break;
    case DrawerReload::workspace: controller_->refreshWorkspaceState(); break;
    case DrawerReload::none: break;
  }
}

void TerminalDrawerView::appendLines(int count) {
  if (!controller_ || count <= 0) return;
  const auto& lines = controller_->terminalLines();
  const size_t first = lines.size() - std::min(lines.size(), size_t(count));
  QTextCursor cursor(live_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (size_t i = first; i < lines.size(); ++i) {
    QTextCharFormat format;
    format.setForeground(themeColor(terminalLineColor(lines[i].kind)));
    if (heldLines_ > 0) cursor.insertBlock();
    cursor.insertText(qs(visibleText(lines[i].text)), format);
    ++heldLines_;
  }
  cursor.endEditBlock();
  refreshLivePlaceholder();
  followFeed();
}

void TerminalDrawerView::trimLines(int count) {
  if (count <= 0 || heldLines_ == 0) return;
  if (count >= heldLines_) {
    live_->clear();
    heldLines_ = 0;
    refreshLivePlaceholder();
    return;
  }
  QTextCursor cursor(live_->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
  cursor.removeSelectedText();
  heldLines_ -= count;
}

// The placeholder stands for no lines at all; the editor's own would also show over one empty line.
void TerminalDrawerView::refreshLivePlaceholder() {
  live_->setPlaceholderText(heldLines_ == 0 ? qs(DrawerTexts::liveEmpty) : QString());
}

void TerminalDrawerView::followFeed() {
  // Follows also at the controller's cap, where the line count no longer grows.
  if (tab_ != DrawerTab::live) return;
  QScrollBar* scroll = live_->verticalScrollBar();
  scroll->setValue(scroll->maximum());
}

void TerminalDrawerView::refreshAudit() {
  auditModel_->setEntries(controller_ ? controller_->auditEntries() : std::vector<AuditEntry>{});
  auditPage_->setCurrentWidget(auditModel_->rowCount() > 0 ? static_cast<QWidget*>(auditList_) : auditEmpty_);
}

void TerminalDrawerView::refreshFiles() {
  static const std::vector<WorkspaceFileEntry> none;
  const auto& files = controller_ ? controller_->workspaceFiles() : none;
  filesEmpty_->setVisible(files.empty());
  std::map<std::string, FileRowView*> kept;
  const Date now = clock_.now();
  for (const WorkspaceFileEntry& entry : files) {
    FileRowView* row = nullptr;
    if (auto found = fileRows_.find(entry.path); found != fileRows_.end()) {
      row = found->second;
      fileRows_.erase(found);
    } else {
      row = new FileRowView(filesEmpty_->parentWidget());
      connect(row, &FileRowView::clicked, this, [this, row] { openPreview(row->entry()); });
      connect(row, &FileRowView::revealClicked, this, [this, row] {
        if (!controller_) return;
        if (const auto root = controller_->workspaceRoot()) services_.reveal(workspaceEntryPath(*root, row->entry().path));
      });
    }
    row->setEntry(entry, now);
    fileColumn_->removeWidget(row);
    fileColumn_->insertWidget(fileColumn_->count() - 1, row);  // before the closing stretch
    row->show();
    kept.emplace(entry.path, row);
  }
  for (auto& [path, row] : fileRows_) {
    fileColumn_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  fileRows_ = std::move(kept);
}

std::vector<FileRowView*> TerminalDrawerView::fileRows() const {
  std::vector<FileRowView*> rows;
  for (int i = 0; i < fileColumn_->count(); ++i)
    if (auto* row = qobject_cast<FileRowView*>(fileColumn_->itemAt(i)->widget())) rows.push_back(row);
  return rows;
}

void TerminalDrawerView::refreshFolder() {
  const auto root = controller_ ? controller_->workspaceRoot() : std::nullopt;
  folder_->setVisible(root.has_value());
  if (!root) return;
  folder_->setText(qs(visibleText(root->filename().string())));
  folder_->setToolTip(plainToolTip(qs(visibleText(root->string()))));
}

void TerminalDrawerView::openPreview(const WorkspaceFileEntry& entry) {
  if (preview_) return;  // one sheet at a time; it is window-modal anyway
  auto* sheet = new FilePreviewSheet(entry.path, controller_ ? controller_->workspaceRoot() : std::nullopt, services_,
                                     this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  preview_ = sheet;
  sheet->open();
}

void TerminalDrawerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor back = veltaColor(ColorToken::surfaceSecondary, drawsDark(*this));
  back.setAlphaF(0.4f);
  painter.fillRect(rect(), back);
}

}  // namespace velta
