#include "app/shell/sidebar_view.h"

#include "ui/shell/app_shortcuts.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "app/shell/new_task.h"
#include "runtime/system_prompt.h"
#include "state/task_rules.h"
#include "ui/controls/logo_glyph.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_wording.h"
#include "ui/shell/symbol_view.h"
#include "ui/shell/task_row.h"

namespace velta {

namespace {

// The accent button with its plus symbol and "New Task", filling the width.
class NewTaskButton : public PressableButton {
 public:
  NewTaskButton() : PressableButton("New Task") {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return {200, QFontMetrics(labelFont()).height() + 14}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(contentScale(), contentScale());
    painter.translate(-centre);
    painter.setPen(Qt::NoPen);
    painter.setBrush(veltaColor(ColorToken::accent, drawsDark(*this)));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    const QFont font = labelFont();
    const int textWidth = QFontMetrics(font).horizontalAdvance(text());
    const int iconSide = 14;
    const int total = iconSide + 4 + textWidth;
    const int left = (width() - total) / 2;
    painter.drawPixmap(QRect(left, (height() - iconSide) / 2, iconSide, iconSide),
                       tintedIcon("plus.circle.fill", Qt::white, QSize(iconSide, iconSide), devicePixelRatioF()));
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QRect(left + iconSide + 4, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  static QFont labelFont() { return veltaFont(FontFamily::system, 13, QFont::Medium); }
};

// The search row's rounded fill.
class SearchBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = veltaColor(ColorToken::surfaceSecondary, drawsDark(*this));
    fill.setAlphaF(0.7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

// A group's heading: caption text, tertiary colour, padded 16 / 12 / 2.

}  // namespace

// A date group's title above its rows.
class GroupHeading : public QWidget {
 public:
  GroupHeading(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 2);
    label_ = new ElidedLabel(VeltaFont::caption(), ColorToken::textTertiary);
    label_->setText(title);
    layout->addWidget(label_);
  }
  QString title() const { return label_->text(); }

 private:
  ElidedLabel* label_;
};

SidebarView::SidebarView(AppEnvironment& environment, ShellRoutines& routines, UiServices& services, QWidget* parent)
    : QWidget(parent), environment_(environment), routines_(routines), services_(services) {
  setMinimumWidth(260);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* wordmark = new QHBoxLayout;
  wordmark->setContentsMargins(16, 12, 16, 8);
  wordmark->setSpacing(8);
  wordmark->addWidget(new AgentVGlyph(22, veltaColor(ColorToken::accent, drawsDark(*this))));
  auto* name = new ElidedLabel(veltaFont(FontFamily::system, 14, QFont::Medium), ColorToken::textPrimary);
  name->setText("Velta Agent");
  wordmark->addWidget(name, 1);
  column->addLayout(wordmark);

  auto* searchBox = new SearchBox;
  auto* searchRow = new QHBoxLayout(searchBox);
  searchRow->setContentsMargins(8, 5, 8, 5);
  searchRow->setSpacing(4);
  searchRow->addWidget(new SymbolView("magnifyingglass", 11, ColorToken::textTertiary));
  search_ = new QLineEdit;
  search_->setFrame(false);
  search_->setPlaceholderText("Search tasks");
  search_->setFont(veltaFont(FontFamily::system, 12.5));
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  search_->setStyleSheet("QLineEdit { background: transparent; border: none; }");
  searchRow->addWidget(search_, 1);
  auto* searchOuter = new QHBoxLayout;
  searchOuter->setContentsMargins(12, 0, 12, 8);
  searchOuter->addWidget(searchBox);
  column->addLayout(searchOuter);

  newTask_ = new NewTaskButton;
  newTask_->setToolTip(toQString(shellWording::newTaskHelp));
  auto* newTaskOuter = new QHBoxLayout;
  newTaskOuter->setContentsMargins(12, 0, 12, 8);
  newTaskOuter->addWidget(newTask_);
  column->addLayout(newTaskOuter);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listHost_ = new QWidget;
  listHost_->setAutoFillBackground(false);
  scroll_->setWidget(listHost_);
  listHost_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    placeRows();
    followPointer();
  });
  laterPlacing_ = new QTimer(this);
  laterPlacing_->setSingleShot(true);
  laterPlacing_->setInterval(250);
  connect(laterPlacing_, &QTimer::timeout, this, &SidebarView::placeRows);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);

  column->addWidget(new VeltaHairline);

  footerHost_ = new QWidget;
  auto* footer = new QHBoxLayout(footerHost_);
  footer->setContentsMargins(16, 8, 16, 8);
  footer->setSpacing(8);
  auto* gear = new QToolButton;
  gear->setAutoRaise(true);
  gear->setFocusPolicy(Qt::NoFocus);
  gear->setToolTip(toQString(shellWording::settingsHelp));
  gear->setIconSize(QSize(15, 15));
  settings_ = gear;
  footer->addWidget(gear);
  footer->addStretch(1);

  column->addWidget(footerHost_);

  gear_ = gear;
  restyle();

  auto* find = new QShortcut(appShortcut(AppShortcut::searchTasks), this);
  find->setContext(Qt::WindowShortcut);
  connect(find, &QShortcut::activated, this, &SidebarView::focusSearch);

  connect(newTask_, &QAbstractButton::clicked, this, [this] { routines_.newTask(newTaskTrigger::Plain{}); });
  connect(gear, &QToolButton::clicked, this, [this] { routines_.openSettingsWindow(); });
  // Two-way: typing writes the store; a change from elsewhere rewrites the field. setText()
  // emits no textEdited, so neither side echoes the other.
  connect(search_, &QLineEdit::textEdited, this,
          [this](const QString& text) { environment_.tasks().setSearchText(text.toStdString()); });
  TaskStore& store = environment_.tasks();
  connect(&store, &TaskStore::searchTextChanged, this, [this] {
    const QString text = QString::fromStdString(environment_.tasks().searchText());
    if (search_->text() != text) search_->setText(text);
    rebuildList();
  });
  connect(&store, &TaskStore::tasksChanged, this, [this] {
    rebuildList();
    refreshFooter();
  });
  connect(&store, &TaskStore::selectedIDChanged, this, [this] {
    for (auto& [id, row] : rows_) row->update();
    refreshFooter();
  });
  connect(&environment_.settings(), &AgentSettingsStore::settingsChanged, this, &SidebarView::refreshFooter);
  connect(&environment_.catalog(), &ObservableModelCatalog::changed, this, &SidebarView::refreshFooter);

  // Relative times move on while the list stands still; under a minute they count seconds.
  auto* clockTick = new QTimer(this);
  clockTick->setInterval(1000);
  connect(clockTick, &QTimer::timeout, this, [this] {
    for (auto& [id, row] : rows_) row->refreshTime();
  });
  clockTick->start();

  search_->setText(QString::fromStdString(store.searchText()));
  rebuildList();
  refreshFooter();
}

void SidebarView::restyle() {
  gear_->setIcon(themedIcon("gearshape", veltaColor(ColorToken::textSecondary, drawsDark(*this)), QSize(15, 15)));
}

void SidebarView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    restyle();
    modeText_.clear();  // the badges keep their colour: make them again
    refreshFooter();
  }
  QWidget::changeEvent(event);
}

QAbstractButton& SidebarView::newTaskButton() { return *newTask_; }

QAbstractButton& SidebarView::settingsButton() { return *settings_; }

void SidebarView::focusSearch() {
  search_->setFocus(Qt::ShortcutFocusReason);
  search_->selectAll();
}

TaskRow* SidebarView::row(const Uuid& id) const {
  auto found = rows_.find(id);
  return found == rows_.end() ? nullptr : found->second;
}

void SidebarView::rebuildList() {
  const TaskStore& store = environment_.tasks();
  std::set<Uuid> stored;
  for (const AgentTask& task : store.tasks()) stored.insert(task.id);
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (stored.contains(it->first)) {
      ++it;
      continue;
    }
    // The row's own button or menu may have led here: delete it once that event is done.
    dropRow(it->second);
    it = rows_.erase(it);
  }

  // Only the rows in and near the view exist as widgets, so a list of thousands costs what a
  // screenful does; the others are places kept in items_.
  items_.clear();
  listedFrom_ = {store.tasks().data(), store.tasks().size()};
  int top = 0;
  auto place = [&](ListItem item, int height) {
    if (!items_.empty()) top += kListSpacing;
    item.top = top;
    item.height = height;
    top += height;
    items_.push_back(std::move(item));
  };
  std::set<std::string> shownGroups;
  for (const SidebarGroup& group : store.sidebarGroups()) {
    GroupHeading*& heading = headings_[group.id];
    if (!heading) heading = new GroupHeading(QString::fromStdString(group.title), listHost_);
    shownGroups.insert(group.id);
    place({group.id, nullptr}, heading->sizeHint().height());
    for (const AgentTask* task : group.tasks) {
      if (rowHeight_ == 0) rowHeight_ = realizedRow(*task)->sizeHint().height();
      place({group.id, task}, rowHeight_);
    }
  }
  for (auto& [id, heading] : headings_) {
    if (!shownGroups.contains(id)) heading->hide();
  }
  listHost_->setFixedHeight(items_.empty() ? 0 : top + kListBottomMargin);
  placeRows();
}

TaskRow* SidebarView::realizedRow(const AgentTask& task) {
  TaskRow*& row = rows_[task.id];
  if (!row) {
    row = new TaskRow(environment_, services_, task, listHost_);
  } else {
    row->setTask(task);
  }
  return row;
}

void SidebarView::dropRow(TaskRow* row) {
  row->hide();
  row->deleteLater();
}

void SidebarView::placeRows() {
  const TaskStore& store = environment_.tasks();
  // The list changed and its signal has not reached this view yet: the places are stale.
  if (listedFrom_ != std::pair{store.tasks().data(), store.tasks().size()}) return rebuildList();
  const int width = listHost_->width() - 2 * kListSideMargin;
  const int viewTop = scroll_->verticalScrollBar()->value();
  const int viewHeight = std::max(scroll_->viewport()->height(), 200);
  // Half a screenful above and below is ready too, so a small scroll shows rows already made.
  const int from = viewTop - viewHeight / 2;
  const int to = viewTop + viewHeight + viewHeight / 2;
  std::set<Uuid> kept;
  for (const ListItem& item : items_) {
    const bool near = item.top + item.height >= from && item.top <= to;
    if (!item.task) {
      QWidget* heading = headings_[item.groupID];
      heading->setGeometry(kListSideMargin, item.top, width, item.height);
      heading->show();
      continue;
    }
    if (!near) continue;
    TaskRow* row = realizedRow(*item.task);
    row->setGeometry(kListSideMargin, item.top, width, item.height);
    if (row->isHidden()) row->show();
    kept.insert(item.task->id);
  }
  // A row's context menu runs a loop of its own inside the row: a row deleted then would be
  // deleted under its own handler, so while a menu is open rows out of reach are only hidden.
  const bool menuOpen = QApplication::activePopupWidget() != nullptr;
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (kept.contains(it->first)) {
      ++it;
      continue;
    }
    if (menuOpen) {
      it->second->hide();
      ++it;
      continue;
    }
    dropRow(it->second);
    it = rows_.erase(it);
  }
  if (menuOpen && rows_.size() > kept.size()) laterPlacing_->start();
}

void SidebarView::followPointer() {
  // Rows that scroll under a still pointer get no enter or leave of their own: the hover marks
  // the row the pointer is over now, and only that one.
  TaskRow* pointed = nullptr;
  for (QWidget* widget = QApplication::widgetAt(QCursor::pos()); widget; widget = widget->parentWidget()) {
    if ((pointed = qobject_cast<TaskRow*>(widget))) break;
  }
  for (auto& [id, row] : rows_) row->setHovering(row == pointed);
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == listHost_ || watched == scroll_->viewport())) placeRows();
  return QWidget::eventFilter(watched, event);
}

void SidebarView::refreshFooter() {
  const TaskStore& store = environment_.tasks();
  std::optional<AgentTask> selected;
  if (store.selectedID()) selected = store.task(*store.selectedID());
  const NewTaskDefaults defaults = newTaskDefaults(environment_);
  const QString mode = toQString(AgentSystemPrompt::safetyModeName(footerSafetyMode(selected, defaults)));
  const auto model = footerModel(selected, defaults, environment_.catalog().catalog());
  const QString modelName = model ? QString::fromStdString(model->displayName) : QString();
  if (modeBadge_ && mode == modeText_ && modelName == modelText_) return;
  modeText_ = mode;
  modelText_ = modelName;
  auto* footer = static_cast<QHBoxLayout*>(footerHost_->layout());
  delete modeBadge_;
  delete modelBadge_;
  modelBadge_ = nullptr;
  const QColor secondary = veltaColor(ColorToken::textSecondary, drawsDark(*this));
  modeBadge_ = new VeltaBadge(mode, secondary);
  footer->insertWidget(1, modeBadge_);
  if (model) {
    modelBadge_ = new VeltaBadge(modelName, secondary);
    modelBadge_->setToolTip("Active model");
    footer->addWidget(modelBadge_);
  }
}

QString SidebarView::footerModeText() const { return modeText_; }

QString SidebarView::footerModelText() const { return modelText_; }

QStringList SidebarView::listedTexts() const {
  QStringList texts;
  for (const ListItem& item : items_) {
    if (item.task) {
      texts << QString::fromStdString(item.task->title);
    } else {
      texts << "# " + headings_.at(item.groupID)->title();
    }
  }
  return texts;
}

}  // namespace velta
