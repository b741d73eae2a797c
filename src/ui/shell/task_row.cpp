#include "ui/shell/task_row.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/task_rules.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/symbol_view.h"

namespace velta {

namespace {

// Sets up `animation` for `motion` from `from` to `to`, writing each value into `value` and
// repainting `owner`.
void driveValue(QVariantAnimation& animation, Motion motion, double from, double to, QWidget* owner, double& value) {
  applyMotion(animation, motion);
  animation.setStartValue(from);
  animation.setEndValue(to);
  QObject::connect(&animation, &QVariantAnimation::valueChanged, owner, [owner, &value](const QVariant& current) {
    value = current.toDouble();
    owner->update();
  });
}

}  // namespace

// ---- StatusPill

StatusPill::StatusPill(AgentTaskStatus status, QWidget* parent) : QWidget(parent), status_(status) {
  driveValue(animation_, Motion::appear, 0.0, 1.0, this, fade_);
}

void StatusPill::setStatus(AgentTaskStatus status) {
  if (status == status_) return;
  status_ = status;
  updateGeometry();
  animation_.stop();
  animation_.start();
  update();
}

QString StatusPill::text() const { return toQString(statusLabel(status_)); }

QSize StatusPill::sizeHint() const {
  const QFontMetrics metrics(VeltaFont::caption());
  return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 2};
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = veltaColor(statusColorToken(status_), drawsDark(*this));
  QColor fill = color;
  fill.setAlphaF(0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const QRectF box = QRectF(rect());
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  color.setAlphaF(fade_);
  painter.setPen(color);
  painter.setFont(VeltaFont::caption());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- ActivityIndicatorDot

ActivityIndicatorDot::ActivityIndicatorDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(6, 6);
  driveValue(animation_, Motion::pulse, 1.0, 0.25, this, opacity_);
}

void ActivityIndicatorDot::showEvent(QShowEvent* event) {
  // Each new showing pulses again from full opacity.
  opacity_ = 1;
  animation_.stop();
  animation_.start();
  QWidget::showEvent(event);
}

void ActivityIndicatorDot::hideEvent(QHideEvent* event) {
  animation_.stop();
  QWidget::hideEvent(event);
}

void ActivityIndicatorDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = veltaColor(ColorToken::accent, drawsDark(*this));
  color.setAlphaF(opacity_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QRectF(0, 0, 6, 6));
}

// ---- ElidedLabel

ElidedLabel::ElidedLabel(QFont font, ColorToken token, QWidget* parent) : QWidget(parent), token_(token) {
  setFont(font);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedLabel::setText(QString text) {
  if (text == text_) return;
  text_ = std::move(text);
  updateGeometry();
  update();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(veltaColor(token_, drawsDark(*this)));
  // Drawn as plain text: a title's markup shows as typed.
  const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// ---- TaskRow

ChoiceAlert deleteTaskAlert(const AgentTask& task, const std::optional<std::filesystem::path>& folder) {
  ChoiceAlert alert;
  alert.title = QString::fromUtf8("Delete \u201C") + QString::fromStdString(task.title) + QString::fromUtf8("\u201D?");
  alert.warning = true;
  if (folder) {
    alert.informativeText =
        QString::fromUtf8("This task has a workspace folder with the files the agent created: ") +
        QString::fromStdString(folder->string()) +
        QString::fromUtf8("\nYou can keep the folder or delete it too.");
    alert.buttons = {"Delete Task & Workspace", "Delete Task Only", "Cancel"};
  } else {
    alert.informativeText = "This cannot be undone.";
    alert.buttons = {"Delete", "Cancel"};
  }
  return alert;
}

TaskRow::TaskRow(AppEnvironment& environment, UiServices& services, const AgentTask& task, QWidget* parent)
    : QWidget(parent), environment_(environment), services_(services), task_(task) {
  connect(&hoverMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverFill_ = value.toDouble();
    update();
  });
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(8);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(4);
  dot_ = new ActivityIndicatorDot;
  title_ = new ElidedLabel(veltaFont(FontFamily::system, 13), ColorToken::textPrimary);
  titleLine->addWidget(dot_, 0, Qt::AlignVCenter);
  titleLine->addWidget(title_, 1);
  auto* detailLine = new QHBoxLayout;
  detailLine->setSpacing(4);
  pill_ = new StatusPill(task.status);
  model_ = new ElidedLabel(VeltaFont::caption(), ColorToken::textTertiary);
  time_ = new ElidedLabel(VeltaFont::caption(), ColorToken::textTertiary);
  detailLine->addWidget(pill_);
  detailLine->addWidget(model_);
  detailLine->addWidget(time_);
  detailLine->addStretch(1);
  lines->addLayout(titleLine);
  lines->addLayout(detailLine);
  row->addLayout(lines, 1);

  actions_ = new QWidget;
  auto* actionsLayout = new QHBoxLayout(actions_);
  actionsLayout->setContentsMargins(0, 0, 0, 0);
  actionsLayout->setSpacing(4);
  auto makeButton = [this, actionsLayout] {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIconSize(QSize(12, 12));
    button->setFocusPolicy(Qt::NoFocus);
    actionsLayout->addWidget(button);
    return button;
  };
  pinButton_ = makeButton();
  deleteButton_ = makeButton();
  deleteButton_->setToolTip("Delete");
  connect(pinButton_, &QToolButton::clicked, this, &TaskRow::togglePin);
  connect(deleteButton_, &QToolButton::clicked, this, &TaskRow::confirmDelete);
  pinMark_ = new SymbolView("pin.fill", 9, ColorToken::textTertiary);
  row->addWidget(actions_, 0, Qt::AlignVCenter);
  row->addWidget(pinMark_, 0, Qt::AlignVCenter);

  refresh();
}

void TaskRow::setTask(const AgentTask& task) {
  if (task == task_) return;
  task_ = task;
  refresh();
}

bool TaskRow::isSelected() const {
  const auto& selected = environment_.tasks().selectedID();
  return selected && *selected == task_.id;
}

void TaskRow::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  refresh();
  // The background and the trailing end change with the hover motion.
  runMotion(hoverMotion_, Motion::hover, hoverFill_, hovering ? 1.0 : 0.0);
  if (hovering)
    fadeWidget(*actions_, Motion::hover, 0, 1);
  else if (task_.pinned)
    fadeWidget(*pinMark_, Motion::hover, 0, 1);
}

QString TaskRow::titleText() const { return title_->text(); }

QString TaskRow::detailText() const { return pill_->text() + " · " + model_->text() + " · " + time_->text(); }

bool TaskRow::dotShown() const { return !dot_->isHidden(); }

bool TaskRow::actionsShown() const { return !actions_->isHidden(); }

void TaskRow::refreshTime() {
  // Called every second; past the first minute the text changes at most once a minute.
  const QString text = QString::fromStdString(relativeTimeText(task_.updatedAt, environment_.clock().now()));
  if (text == time_->text()) return;
  time_->setText(text);
  // The time stays whole; the model name gives way first.
  time_->setMinimumWidth(time_->sizeHint().width());
}

void TaskRow::refresh() {
  dot_->setVisible(isActiveStatus(task_.status));
  title_->setText(QString::fromStdString(task_.title));
  pill_->setStatus(task_.status);
  model_->setText(task_.modelID.empty() ? QString("no model") : QString::fromStdString(shortModelName(task_.modelID)));
  refreshTime();
  actions_->setVisible(hovering_);
  pinMark_->setVisible(!hovering_ && task_.pinned);
  pinButton_->setToolTip(task_.pinned ? "Unpin" : "Pin");
  if (hovering_) restyle();
  update();
}

void TaskRow::restyle() {
  // The buttons show only on hover: their icons are drawn then, not for every row of a long list.
  if (!hovering_) return;
  const QColor tint = veltaColor(ColorToken::textSecondary, drawsDark(*this));
  pinButton_->setIcon(themedIcon(task_.pinned ? "pin.slash" : "pin", tint, QSize(12, 12)));
  deleteButton_->setIcon(themedIcon("trash", tint, QSize(12, 12)));
}

void TaskRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) restyle();
  QWidget::changeEvent(event);
}

void TaskRow::paintEvent(QPaintEvent*) {
  const bool dark = drawsDark(*this);
  QColor fill;
  if (isSelected()) {
    fill = veltaColor(ColorToken::accentSubtle, dark);
  } else if (hoverFill_ > 0) {
    fill = veltaColor(ColorToken::surfaceSecondary, dark);
    fill.setAlphaF(static_cast<float>(0.6 * hoverFill_));
  } else {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void TaskRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) environment_.tasks().setSelectedID(task_.id);
  QWidget::mousePressEvent(event);
}

void TaskRow::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QWidget::enterEvent(event);
}

void TaskRow::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

std::unique_ptr<QMenu> TaskRow::contextMenu() {
  auto menu = std::make_unique<QMenu>();
  connect(menu->addAction(task_.pinned ? "Unpin" : "Pin"), &QAction::triggered, this, &TaskRow::togglePin);
  connect(menu->addAction(QString::fromUtf8("Rename\u2026")), &QAction::triggered, this, &TaskRow::promptForRename);
  connect(menu->addAction(QString::fromUtf8("Delete\u2026")), &QAction::triggered, this, &TaskRow::confirmDelete);
  return menu;
}

void TaskRow::contextMenuEvent(QContextMenuEvent* event) {
  auto menu = contextMenu();
  menu->exec(event->globalPos());
}

void TaskRow::togglePin() {
  // The stored copy, so changes made elsewhere since this row was built are kept.
  auto stored = environment_.tasks().task(task_.id);
  if (!stored) return;
  stored->pinned = !stored->pinned;
  environment_.tasks().update(*stored, false);
}

void TaskRow::promptForRename() {
  TextPrompt prompt{"Rename Task", QString::fromStdString(task_.title), "Rename", "Cancel"};
  // The row may be gone when the answer comes; the store and the id are enough.
  services_.promptText(prompt, [&store = environment_.tasks(), id = task_.id](std::optional<QString> text) {
    if (text) store.rename(id, text->toStdString());
  });
}

void TaskRow::confirmDelete() {
  // Offer to delete the folder only when the store would really remove it: inside Workspaces,
  // and no other task's.
  const std::optional<std::filesystem::path> folder = environment_.tasks().workspaceToRemove(task_.id);
  services_.choose(deleteTaskAlert(task_, folder),
                   [&environment = environment_, id = task_.id, workspaceGoes = folder.has_value()](std::optional<int> answer) {
                     if (!answer) return;
                     const int deleteOnly = workspaceGoes ? 1 : 0;
                     if (*answer != 0 && *answer != deleteOnly) return;
                     // A run being cancelled still writes into its workspace: the folder goes
                     // once it has ended, the task at once. The store judges the folder again
                     // then, against the tasks listed by that time.
                     std::function<void()> removeFolder;
                     if (workspaceGoes && *answer == 0) {
                       // What judges the folder, not the whole conversation.
                       std::optional<AgentTask> owner;
                       if (const auto task = environment.tasks().task(id)) {
                         owner.emplace();
                         owner->id = task->id;
                         owner->workspacePath = task->workspacePath;
                         owner->workspaceMade = task->workspaceMade;
                       }
                       removeFolder = [tasks = QPointer<TaskStore>(&environment.tasks()), owner] {
                         if (tasks && owner) tasks->removeWorkspaceFolder(*owner);
                       };
                     }
                     if (environment.runs().remove) {
                       environment.runs().remove(id, removeFolder);
                     } else if (removeFolder) {
                       removeFolder();
                     }
                     environment.tasks().delete_(id, false);
                   });
}

}  // namespace velta
