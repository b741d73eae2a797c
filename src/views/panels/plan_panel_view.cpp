#include "views/panels/plan_panel_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "state/qt_text.h"
#include "state/run_controller.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/panels/panel_rules.h"
#include "views/panels/panel_widgets.h"
#include "views/task/run_cards.h"

namespace velta {

namespace {

void fill(QWidget* widget, ColorToken token) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, themeColor(token));
  widget->setPalette(palette);
}
}  // namespace

SecondClock::SecondClock(QObject* parent) : PlanClock(parent) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { emit ticked(velta::now()); });
  timer_.start();
}

PlanStatusIcon::PlanStatusIcon(PlanItemStatus status, QWidget* parent)
    : QWidget(parent), status_(status), previous_(status) {
  setFixedSize(11, 15);
  applyMotion(motion_, Motion::appear);
  motion_.setStartValue(0.0);
  motion_.setEndValue(1.0);
  connect(&motion_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void PlanStatusIcon::setStatus(PlanItemStatus status) {
  if (status == status_) {
    update();
    return;
  }
  previous_ = status_;
  status_ = status;
  motion_.stop();
  motion_.start();
}

void PlanStatusIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool dark = drawsDark(*this);
  const double t = motion_.state() == QAbstractAnimation::Running ? motion_.currentValue().toDouble() : 1.0;
  const auto draw = [&](PlanItemStatus status, double shown) {
    if (shown <= 0) return;
    const bool scales = status == PlanItemStatus::done || status == PlanItemStatus::failed;
    const double side = 11 * (scales ? 0.5 + 0.5 * shown : 1.0);
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    painter.setOpacity(shown);
    drawSymbol(painter, qs(planStatusSymbol(status)), planStatusColor(status), dark, box, devicePixelRatioF());
  };
  if (t < 1) draw(previous_, 1 - t);
  draw(status_, t);
}

PlanItemRow::PlanItemRow(const PlanItem& item, std::function<void(const QString&)> onRename, QWidget* parent)
    : QWidget(parent), item_(item), onRename_(std::move(onRename)) {
  setToolTip(qs(PanelTexts::rowHelp));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  icon_ = new PlanStatusIcon(item.status, this);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(1);
  title_ = textLabel({}, veltaFont(FontFamily::system, 12.5), ColorToken::textPrimary, this);
  title_->setWordWrap(true);
  column->addWidget(title_);
  editor_ = new QLineEdit(this);
  editor_->setFrame(false);
  editor_->setPlaceholderText(qs(PanelTexts::stepPlaceholder));
  editor_->setFont(veltaFont(FontFamily::system, 12.5));
  editor_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0; }");
  editor_->hide();
  connect(editor_, &QLineEdit::returnPressed, this, [this] {
    editing_ = false;
    refresh();
    if (onRename_) onRename_(editor_->text());  // may republish the plan, which calls setItem
  });
  column->addWidget(editor_);
  note_ = textLabel({}, VeltaFont::caption(), ColorToken::textTertiary, this);
  note_->setWordWrap(true);
  column->addWidget(note_);
  row->addLayout(column, 1);
  refresh();
}

void PlanItemRow::setItem(const PlanItem& item) {
  item_ = item;
  refresh();
}

void PlanItemRow::startEditing() {
  editor_->setText(qs(item_.title));
  editing_ = true;
  refresh();
}

void PlanItemRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!editing_) startEditing();
  QWidget::mouseDoubleClickEvent(event);
}

void PlanItemRow::refresh() {
  icon_->setStatus(item_.status);
  const bool done = item_.status == PlanItemStatus::done;
  QFont font = veltaFont(FontFamily::system, 12.5);
  font.setStrikeOut(done);
  title_->setFont(font);
  title_->setText(qs(item_.title));
  tintText(*title_, themeColor(done ? ColorToken::textTertiary : ColorToken::textPrimary));
  title_->setVisible(!editing_);
  editor_->setVisible(editing_);
  const bool hasNote = item_.note && !item_.note->empty();
  note_->setVisible(hasNote);
  if (hasNote) {
    note_->setText(qs(*item_.note));
    tintText(*note_, themeColor(item_.status == PlanItemStatus::failed ? ColorToken::danger : ColorToken::textTertiary));
  }
}

PlanPanelView::PlanPanelView(RunController* controller, Date now, PlanClock& clock, QWidget* parent)
    : QWidget(parent), controller_(controller), now_(now) {
  setFixedWidth(300);
  fill(this, ColorToken::background);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(32);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 0, 12, 0);
  headerRow->setSpacing(8);
  headerRow->addWidget(symbolLabel("checklist", ColorToken::accent, 11, header));
  headerRow->addWidget(textLabel(qs(PanelTexts::planTitle), veltaFont(FontFamily::system, 12.5, QFont::Medium),
                                 ColorToken::textPrimary, header));
  headerRow->addStretch(1);
  count_ = textLabel({}, VeltaFont::caption(), ColorToken::textTertiary, header);
  headerRow->addWidget(count_);
  column->addWidget(header);
  column->addWidget(new VeltaHairline(this));

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* area = new QWidget(scroll);
  fill(area, ColorToken::background);
  auto* stack = new QVBoxLayout(area);
  stack->setContentsMargins(12, 12, 12, 12);
  stack->setSpacing(12);
  progress_ = new ProgressTrack(6, area);
  stack->addWidget(progress_);
  checklist_ = new QWidget(area);
  checklistColumn_ = new QVBoxLayout(checklist_);
  checklistColumn_->setContentsMargins(0, 0, 0, 0);
  checklistColumn_->setSpacing(8);
  stack->addWidget(checklist_);
  empty_ = new QWidget(area);
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setContentsMargins(0, 8, 0, 0);
  emptyColumn->setSpacing(4);
  emptyColumn->addWidget(
      textLabel(qs(PanelTexts::noPlan), veltaFont(FontFamily::system, 12.5), ColorToken::textSecondary, empty_));
  auto* detail = textLabel(qs(PanelTexts::noPlanDetail), VeltaFont::caption(), ColorToken::textTertiary, empty_);
  detail->setWordWrap(true);
  emptyColumn->addWidget(detail);
  stack->addWidget(empty_);
  stack->addStretch(1);
  scroll->setWidget(area);
  column->addWidget(scroll, 1);
  column->addWidget(new VeltaHairline(this));

  auto* meters = new QWidget(this);
  auto* meterColumn = new QVBoxLayout(meters);
  meterColumn->setContentsMargins(12, 12, 12, 12);
  meterColumn->setSpacing(8);
  steps_ = addMeter("Steps", meterColumn);
  tokens_ = addMeter("Tokens", meterColumn);
  time_ = addMeter("Time", meterColumn);
  column->addWidget(meters);

  connect(&clock, &PlanClock::ticked, this, [this](Date tick) {
    const Date next = timeAfterTick(now_, tick, controller_ && controller_->isRunning());
    if (next == now_) return;
    now_ = next;
    refreshMeters();
  });
  if (controller_) {
    connect(controller_, &RunController::planChanged, this, [this] { refreshPlan(); });
    for (auto signal : {&RunController::countersChanged, &RunController::runStartedAtChanged,
                        &RunController::isRunningChanged, &RunController::loopGuardConfigurationChanged})
      connect(controller_, signal, this, [this] { refreshMeters(); });
  }
  refreshPlan();
  refreshMeters();
}

PlanPanelView::Meter PlanPanelView::addMeter(const char* label, QVBoxLayout* column) {
  auto* meter = new QWidget(this);
  auto* stack = new QVBoxLayout(meter);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  auto* row = new QHBoxLayout();
  row->addWidget(textLabel(label, VeltaFont::caption(), ColorToken::textSecondary, meter));
  row->addStretch(1);
  auto* text = textLabel({}, VeltaFont::caption(), ColorToken::textTertiary, meter);
  row->addWidget(text);
  stack->addLayout(row);
  auto* bar = new ProgressTrack(4, meter);
  stack->addWidget(bar);
  column->addWidget(meter);
  return {text, bar};
}

void PlanPanelView::refreshPlan() {
  const std::optional<TaskPlan> none;
  const std::optional<TaskPlan>& plan = controller_ ? controller_->plan() : none;
  const auto count = planCountText(plan);
  count_->setVisible(count.has_value());
  if (count) count_->setText(qs(*count));
  const bool showPlan = count.has_value();
  empty_->setVisible(!showPlan);
  progress_->setVisible(showPlan);
  checklist_->setVisible(showPlan);
  if (!showPlan) return;
  const double total = std::max<double>(1, double(plan->items.size()));
  progress_->setProgress(double(plan->doneCount()) / total, ColorToken::accent, true);

  // Rows stay with their item's id, so an open field survives a republished plan.
  std::vector<PlanItemRow*> kept;
  for (const PlanItem& item : plan->items) {
    auto found = std::find_if(rows_.begin(), rows_.end(), [&](PlanItemRow* row) { return row && row->item().id == item.id; });
    PlanItemRow* row = nullptr;
    if (found != rows_.end()) {
      row = *found;
      *found = nullptr;
      row->setItem(item);
    } else {
      QPointer<PlanPanelView> self(this);
      const Uuid id = item.id;
      row = new PlanItemRow(item, [self, id](const QString& text) {
        if (self && self->controller_) self->controller_->renamePlanItem(id, text.toStdString());
      }, checklist_);
    }
    kept.push_back(row);
  }
  for (PlanItemRow* gone : rows_) {
    if (!gone) continue;
    checklistColumn_->removeWidget(gone);
    gone->hide();
    gone->deleteLater();
  }
  for (PlanItemRow* row : kept) {
    checklistColumn_->removeWidget(row);
    checklistColumn_->addWidget(row);
    row->show();
  }
  rows_ = std::move(kept);
}

void PlanPanelView::refreshMeters() {
  const LoopGuardConfiguration defaults;
  const LoopGuardConfiguration& budgets = controller_ ? controller_->loopGuardConfiguration() : defaults;
  const int64_t steps = controller_ ? controller_->stepsUsed() : 0;
  const int64_t tokens = controller_ ? controller_->tokensUsed() : 0;
  const std::optional<Date> started = controller_ ? controller_->runStartedAt() : std::nullopt;
  const bool running = controller_ && controller_->isRunning();
  const Date until = meteredUntil(now_, controller_ ? controller_->runEndedAt() : std::nullopt, running);
  const double elapsed = elapsedSeconds(started, until, budgets.wallClockBudget);
  auto show = [](const Meter& meter, double value, double total, const std::string& text) {
    meter.text->setText(qs(text));
    const MeterBar bar = meterBar(value, total);
    meter.bar->setProgress(bar.fraction(), bar.warning ? ColorToken::warning : ColorToken::accent);
  };
  show(steps_, double(steps), double(budgets.maxSteps), stepsMeterText(steps, budgets.maxSteps));
  show(tokens_, double(tokens), double(budgets.tokenBudget), tokensMeterText(tokens, budgets.tokenBudget));
  show(time_, elapsed, budgets.wallClockBudget, timeMeterText(elapsed, budgets.wallClockBudget));
}

}  // namespace velta
