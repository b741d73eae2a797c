#include "app/quick/quick_task_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/quick/quick_task_rules.h"
#include "app/shell/new_task.h"
#include "model/api_key_lookup.h"
#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_view.h"
#include "state/qt_text.h"
#include "ui/controls/logo_glyph.h"
#include "ui/controls/stack_column.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/app_environment.h"
#include "views/panels/model_chip_view.h"
#include "views/task/live_run_rows.h"
#include "views/task/run_cards.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {


QColor tokenColor(const QWidget& widget, ColorToken token) { return veltaColor(token, drawsDark(widget)); }

}  // namespace

// ---- Run view.

QuickTaskRunView::QuickTaskRunView(UiServices& services, double fontSize, QWidget* parent)
    : QWidget(parent), services_(services), fontSize_(fontSize), scroll_(new QScrollArea(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The task page's column: each row exactly as tall as its width needs, so an answer is laid out
  // here as it is there, with no room spread between its blocks.
  column_ = new StackColumn;
  column_->setObjectName("quickRunContent");
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(8);
  const int entries = column_->addSection();
  const int cards = column_->addSection();
  outcomeSection_ = column_->addSection();
  const int error = column_->addSection();
  // The same rows as the task page's conversation, at the panel's size.
  rows_ = new LiveRunRows(services_, fontSize_, column_,
                          {{nullptr, column_, entries}, {nullptr, column_, cards}, {nullptr, column_, error}}, this);
  connect(rows_, &LiveRunRows::changed, this, [this] { refresh(); });
  bottom_ = new QWidget(column_);
  bottom_->setObjectName("quicktask-bottom");
  bottom_->setFixedHeight(1);
  column_->addRow(column_->addSection(), bottom_);
  scroll_->setWidget(column_);
  // The card shows through: the run area paints no background of its own.
  scroll_->viewport()->setAutoFillBackground(false);
  column_->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  // Follow after layout: the range grows only once the new rows have their height. A user who
  // has not scrolled away keeps the end in view whatever grew, a card that came by itself too, so
  // its buttons show whole; one who scrolled up is left where they are.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    fitHeightNow();
    if (following_ || pinned_) toBottom();
  });
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (ownMove_) return;
    // The end marker is the content's last element, above its bottom margin (see the
    // conversation: the content's height is what the scroll range follows).
    const int markerY = column_->height() - column_->contentsMargins().bottom() - bottom_->height();
    const double markerTop = markerY - scroll_->verticalScrollBar()->value();
    pinned_ = pinnedToBottom(markerTop, scroll_->viewport()->height());
  });
}

void QuickTaskRunView::toBottom() {
  QScrollBar* bar = scroll_->verticalScrollBar();
  ownMove_ = true;
  bar->setValue(bar->maximum());
  ownMove_ = false;
}

void QuickTaskRunView::setController(RunController* controller) {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  controller_ = controller;
  lastFingerprint_ = -1;
  pinned_ = true;
  if (controller) {
    connections_ = {connect(controller, &RunController::outcomeChanged, this, [this] { rebuildOutcome(); })};
  }
  rows_->setController(controller);
  rebuildOutcome();
}

ApprovalCardView* QuickTaskRunView::approvalCard() const { return rows_->approvalCard(); }

int64_t QuickTaskRunView::fingerprint() const {
  if (!controller_) return 0;
  return quickRunFingerprint(controller_->entries(), controller_->outcome().has_value());
}

void QuickTaskRunView::rebuildOutcome() {
  removeWidget(outcomeView_);
  outcomeView_ = nullptr;
  if (controller_ && controller_->outcome()) {
    const AgentRunOutcome& outcome = *controller_->outcome();
    if (const auto notice = outcomeNotice(outcome)) {
      outcomeView_ = new RunNoticeView(*notice);
    } else {
      auto* view = new MarkdownView(services_, fontSize_);
      view->setObjectName("quickAnswer");
      view->setBlocks(MarkdownBlockParser::parse(outcome.text, fontSize_));
      outcomeView_ = view;
    }
    column_->addRow(outcomeSection_, outcomeView_);
  }
  refresh();
}

void QuickTaskRunView::refresh() {
  const int64_t now = fingerprint();
  following_ = now != lastFingerprint_;
  lastFingerprint_ = now;
  fitHeight();
  if (following_) {
    // New output brings the end into view, and with it the user back to the bottom.
    pinned_ = true;
    QTimer::singleShot(0, this, [this] {
      toBottom();
      following_ = false;
    });
  } else if (pinned_) {
    QTimer::singleShot(0, this, [this] {
      if (pinned_) toBottom();
    });
  }
}

void QuickTaskRunView::fitHeight() {
  // Rows just added are shown by a queued call and count for nothing until then: measure again
  // after it.
  QTimer::singleShot(0, this, [this] { fitHeightNow(); });
  fitHeightNow();
}

void QuickTaskRunView::fitHeightNow() {
  const int wanted = std::clamp(column_->heightForWidth(quickPanelWidth), 0, quickRunAreaMaxHeight);
  if (scroll_->height() != wanted || scroll_->minimumHeight() != wanted) {
    scroll_->setFixedHeight(wanted);
    emit heightChanged();
  }
}

// ---- The panel's content.

QuickTaskView::QuickTaskView(AppEnvironment& environment, UiServices& services, Hooks hooks, QWidget* parent)
    : QWidget(parent), environment_(environment), hooks_(std::move(hooks)) {
  setFixedWidth(quickPanelWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(12);
  const bool dark = drawsDark(*this);
  row->addWidget(new AgentVGlyph(24, veltaColor(ColorToken::accent, dark), this));
  field_ = new QLineEdit(this);
  field_->setObjectName("quickPrompt");
  field_->setPlaceholderText(qs(quickTaskWording::placeholder));
  field_->setFrame(false);
  field_->setFont(veltaFont(FontFamily::system, 16));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette fieldPalette = field_->palette();
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(fieldPalette);
  row->addWidget(field_, 1);
  auto* badge = new VeltaBadge(qs(quickTaskWording::guardedBadge), veltaColor(ColorToken::textSecondary, dark), this);
  badge->setToolTip(qs(quickTaskWording::guardedTooltip));
  row->addWidget(badge);
  chip_ = new ModelChipView(environment_, effectiveModel(), [this](const AIModel& model) { setModel(model); }, this);
  chip_->setMaximumWidth(220);
  row->addWidget(chip_);
  stop_ = new QToolButton(this);
  stop_->setAutoRaise(true);
  stop_->setIcon(themedIcon("stop.fill", veltaColor(ColorToken::danger, dark), QSize(16, 16)));
  stop_->setToolTip(qs(quickTaskWording::stopTooltip));
  connect(stop_, &QToolButton::clicked, this, [this] {
    if (controller_) controller_->cancel();
  });
  row->addWidget(stop_);
  column->addLayout(row);

  errorBox_ = new QWidget(this);
  auto* errorColumn = new QVBoxLayout(errorBox_);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  errorColumn->setSpacing(0);
  errorColumn->addWidget(new VeltaHairline(errorBox_));
  error_ = new QLabel(errorBox_);
  error_->setObjectName("quickError");
  error_->setWordWrap(true);
  error_->setFont(veltaFont(FontFamily::system, 12.5));
  auto* errorMargins = new QVBoxLayout;
  errorMargins->setContentsMargins(16, 16, 16, 16);
  errorMargins->addWidget(error_);
  errorColumn->addLayout(errorMargins);
  column->addWidget(errorBox_);

  runBox_ = new QWidget(this);
  auto* runColumn = new QVBoxLayout(runBox_);
  runColumn->setContentsMargins(0, 0, 0, 0);
  runColumn->setSpacing(0);
  runColumn->addWidget(new VeltaHairline(runBox_));
  runView_ = new QuickTaskRunView(services, quickRunFontSize, runBox_);
  runColumn->addWidget(runView_);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(16, 0, 16, 8);
  running_ = new QWidget(runBox_);
  auto* runningRow = new QHBoxLayout(running_);
  runningRow->setContentsMargins(0, 0, 0, 0);
  runningRow->setSpacing(4);
  auto* spinner = new QProgressBar(running_);
  spinner->setRange(0, 0);
  spinner->setFixedSize(40, 6);
  spinner->setTextVisible(false);
  runningRow->addWidget(spinner);
  auto* runningText = new QLabel(qs(quickTaskWording::running), running_);
  runningText->setFont(VeltaFont::caption());
  runningRow->addWidget(runningText);
  footer->addWidget(running_);
  footer->addStretch();
  auto* open = new QPushButton(qs(quickTaskWording::openInApp), runBox_);
  open->setObjectName("quickOpen");
  open->setAutoDefault(false);
  connect(open, &QPushButton::clicked, this, [this] {
    if (!controller_) return;
    environment_.tasks().setSelectedID(controller_->taskID());
    if (hooks_.onDismiss) hooks_.onDismiss();
    if (hooks_.bringAppForward) hooks_.bringAppForward();
  });
  footer->addWidget(open);
  runColumn->addLayout(footer);
  column->addWidget(runBox_);

  connect(runView_, &QuickTaskRunView::heightChanged, this, [this] { updateGeometry(); });
  setFocusProxy(field_);
  connect(field_, &QLineEdit::returnPressed, this, &QuickTaskView::run);
  // The chip names the model a start would use: a new default or catalogue shows at once.
  connect(&environment_.settings(), &AgentSettingsStore::settingsChanged, this, [this] { showEffectiveModel(); });
  connect(&environment_.catalog(), &ObservableModelCatalog::changed, this, [this] { showEffectiveModel(); });
  refresh();
}

void QuickTaskView::setModel(std::optional<AIModel> model) {
  model_ = std::move(model);
  showEffectiveModel();
}

void QuickTaskView::showEffectiveModel() {
  if (chip_) chip_->setModel(effectiveModel());
}

std::optional<AIModel> QuickTaskView::effectiveModel() const {
  if (model_) return model_;
  return environment_.settings().defaultAgentModel(environment_.catalog().catalog());
}

void QuickTaskView::run() {
  const bool running = controller_ && controller_->isRunning();
  // The vault store's published view: the vault is decrypted by the run's start alone.
  auto hasKey = hooks_.hasKey ? hooks_.hasKey
                              : [this](ProviderID provider) { return environment_.vault().keyAvailable(provider); };
  const QuickStartDecision decision = decideQuickStart(field_->text().toStdString(), running, effectiveModel(), hasKey);
  if (decision.kind == QuickStartDecision::Kind::nothing) return;
  if (decision.kind == QuickStartDecision::Kind::refuse) {
    errorText_ = decision.errorText;
    refresh();
    return;
  }
  errorText_.reset();
  const AIModel model = *effectiveModel();
  addNewTask(environment_.tasks(), model, SafetyMode::guarded, std::nullopt);
  const Uuid taskID = *environment_.tasks().selectedID();
  RunController* controller = environment_.hub().controller(taskID);
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  connect(controller, &RunController::isRunningChanged, this, [this] { refresh(); });
  runView_->setController(controller);
  if (hooks_.prepareRun) hooks_.prepareRun(*controller);
  controller->start(decision.prompt, model, std::nullopt, nullptr, std::nullopt);
  refresh();
}

void QuickTaskView::focusPrompt() { field_->setFocus(Qt::ActiveWindowFocusReason); }

void QuickTaskView::keyPressEvent(QKeyEvent* event) {
  // While an approval waits, Escape denies it wherever the focus is in the panel, as on the task
  // page: hiding the panel would leave the run waiting unseen. Otherwise it hides the panel.
  if (event->key() == Qt::Key_Escape) {
    if (ApprovalCardView* card = runView_->approvalCard()) {
      if (!event->isAutoRepeat()) card->pressEscape();
      return;
    }
    if (hooks_.onDismiss) hooks_.onDismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QuickTaskView::refresh() {
  const bool running = controller_ && controller_->isRunning();
  stop_->setVisible(running);
  running_->setVisible(running);
  runBox_->setVisible(controller_ != nullptr);
  errorBox_->setVisible(errorText_.has_value());
  error_->setText(errorText_ ? qs(*errorText_) : QString());
  tintText(*error_, tokenColor(*this, ColorToken::danger));
  updateGeometry();
}

}  // namespace velta
