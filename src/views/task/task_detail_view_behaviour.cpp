// The task page's behaviour: what it shows as its task, run and settings change, its choices,
// panels, popover and keys. Its widgets are made in task_detail_view.cpp.
#include "views/task/task_detail_view.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/provider_id.h"
#include "state/qt_text.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/app_environment.h"
#include "views/empty_state/agent_empty_state_view.h"
#include "views/empty_state/safety_mode_picker.h"
#include "views/panels/model_chip_view.h"
#include "views/panels/plan_panel_view.h"
#include "views/panels/terminal_drawer_view.h"
#include "views/task/conversation_view.h"
#include "views/task/input_bar_view.h"
#include "views/task/run_cards.h"
#include "views/task/task_info_popover.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {

// A field that acts on Return of its own: line and text editors, spin boxes, editable lists.
// Some pass the key on after using it, which must not approve anything.
bool usesReturn(const QWidget* focused) {
  if (!focused) return false;
  if (qobject_cast<const QLineEdit*>(focused) || qobject_cast<const QAbstractSpinBox*>(focused)) return true;
  if (const auto* editor = qobject_cast<const QPlainTextEdit*>(focused)) return !editor->isReadOnly();
  if (const auto* editor = qobject_cast<const QTextEdit*>(focused)) return !editor->isReadOnly();
  const auto* combo = qobject_cast<const QComboBox*>(focused);
  return combo && combo->isEditable();
}

void tintToggle(QToolButton* button, const QString& symbol, bool active) {
  button->setChecked(active);
  button->setIcon(themedIcon(symbol, themeColor(active ? ColorToken::accent : ColorToken::textSecondary),
                                   QSize(14, 14)));
}

}  // namespace

std::optional<AIModel> TaskDetailView::currentModel() const {
  const AgentTask* task = storedTask(environment_.tasks().tasks(), taskID_);
  if (!task) return std::nullopt;
  const ModelCatalog& catalog = environment_.catalog().catalog();
  if (auto model = catalog.model(task->modelID, task->providerID)) return model;
  return catalog.defaultAgentModel();
}

void TaskDetailView::refreshKeyCheck() {
  const auto model = currentModel();
  // The vault store's published view, never the vault itself: every task change comes here, and
  // decrypting the vault for each would hold the main thread.
  const bool hasKey = model && environment_.vault().keyAvailable(model->provider);
  noKey_ = model && !hasKey;
  disabledReason_ = inputDisabledReason(model, hasKey);
  inputBar_->setDisabledReason(disabledReason_);
  banner_->setVisible(noKey_);
  if (noKey_) bannerText_->setText("No API key for " + qs(providerDisplayName(model->provider)) + " yet.");
}

void TaskDetailView::refreshCentre() {
  const AgentTask* task = storedTask(environment_.tasks().tasks(), taskID_);
  if (!task || !controller_) {
    centre_->setVisible(false);
    return;
  }
  centre_->setVisible(true);
  const bool empty = task->messages.empty() && controller_->entries().empty();
  if (empty) {
    std::optional<std::string> personaName;
    if (task->personaID)
      if (const auto persona = environment_.personas().persona(*task->personaID)) personaName = persona->name;
    EmptyStateData data{currentModel(), task->safetyMode, personaName};
    if (empty_) {
      // The page's choices come back through the store: the pickers show what was stored.
      empty_->setData(std::move(data));
    } else {
      EmptyStateCallbacks callbacks;
      callbacks.onModel = [this](const AIModel& model) { selectModel(model); };
      callbacks.onSafetyMode = [this](SafetyMode mode) {
        if (controller_) controller_->setSafetyMode(mode);
      };
      callbacks.onPersona = [this](const std::optional<Persona>& persona) { selectPersona(persona); };
      callbacks.onBrowseTemplates = [this] { environment_.uiState().setShowTemplateBrowser(true); };
      callbacks.onSuggestion = [this](const std::string& text) { inputBar_->setText(QString::fromStdString(text)); };
      emptyScroll_ = new QScrollArea(centre_);
      emptyScroll_->setWidgetResizable(true);
      emptyScroll_->setFrameShape(QFrame::NoFrame);
      emptyScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      empty_ = new AgentEmptyStateView(environment_, std::move(data), callbacks, emptyScroll_);
      emptyScroll_->setWidget(empty_);
      emptyScroll_->viewport()->setAutoFillBackground(false);
      centre_->addWidget(emptyScroll_);
    }
    centre_->setCurrentWidget(emptyScroll_);
    placeRefusal();
    return;
  }
  if (empty_) {
    // A stack is as tall as its tallest page: the empty state must not hold the conversation open.
    centre_->removeWidget(emptyScroll_);
    emptyScroll_->deleteLater();
    emptyScroll_ = nullptr;
    empty_ = nullptr;
  }
  if (!conversation_) {
    conversation_ = new ConversationView(services_, environment_.tasks(), *controller_,
                                         environment_.appearance().chatFontSize(), centre_);
    centre_->addWidget(conversation_);
  }
  centre_->setCurrentWidget(conversation_);
  placeRefusal();
}

void TaskDetailView::refreshRefusal() {
  if (refusal_) {
    refusalPlace_->removeWidget(refusal_);
    refusal_->deleteLater();
    refusal_ = nullptr;
  }
  if (controller_ && controller_->lastError()) {
    refusal_ = new RunNoticeView(errorNotice(*controller_->lastError()), this);
    refusalPlace_->addWidget(refusal_);
  }
  placeRefusal();
}

void TaskDetailView::refreshUnsaved() {
  std::string reason;
  const auto& failures = environment_.tasks().saveFailures();
  if (auto found = failures.find(taskID_); found != failures.end()) reason = found->second;
  if (reason == unsavedReason_ && (unsaved_ != nullptr) == !reason.empty()) return;
  unsavedReason_ = reason;
  if (unsaved_) {
    refusalPlace_->removeWidget(unsaved_);
    unsaved_->deleteLater();
    unsaved_ = nullptr;
  }
  if (!reason.empty()) {
    unsaved_ = new RunNoticeView(velta::unsavedNotice(reason), this);
    refusalPlace_->insertWidget(0, unsaved_);
  }
  placeRefusal();
}

void TaskDetailView::placeRefusal() {
  // The conversation says both itself; the empty state has no place of its own for them.
  const bool emptyShown = emptyScroll_ && centre_->currentWidget() == emptyScroll_;
  if (refusal_) refusal_->setVisible(emptyShown);
  if (unsaved_) unsaved_->setVisible(emptyShown);
}

void TaskDetailView::followFontSize() {
  const double fontSize = environment_.appearance().chatFontSize();
  inputBar_->setFontSize(fontSize);
  if (!conversation_) return;
  // Every row is laid out at the new size: the conversation is made again.
  centre_->removeWidget(conversation_);
  conversation_->deleteLater();
  conversation_ = nullptr;
  refreshCentre();
}

void TaskDetailView::run() {
  const auto model = currentModel();
  if (!model || !controller_) return;
  const QString draft = inputBar_->text();
  std::optional<Persona> persona;
  if (const auto task = environment_.tasks().task(taskID_); task && task->personaID)
    persona = environment_.personas().persona(*task->personaID);
  controller_->start(draft.toStdString(), *model, persona, nullptr, std::nullopt);
  // A start refused later (no key, a deleted workspace folder) puts the draft back.
  if (controller_ && controller_->isRunning()) {
    if (controller_->isStarting()) sentDraft_ = draft;
    inputBar_->setText(QString());
    // The new prompt and what answers it show at the end, wherever the reader had scrolled.
    if (conversation_) conversation_->followToEnd();
  }
}

void TaskDetailView::selectModel(const AIModel& model) {
  auto task = environment_.tasks().task(taskID_);
  if (!task) return;
  task->modelID = model.id;
  task->providerID = model.provider;
  environment_.tasks().update(std::move(*task), false);
}

void TaskDetailView::selectPersona(const std::optional<Persona>& persona) {
  auto task = environment_.tasks().task(taskID_);
  if (!task) return;
  task->personaID = persona ? std::optional<Uuid>(persona->id) : std::nullopt;
  if (persona && persona->modelID && persona->provider)
    if (const auto model = environment_.catalog().catalog().model(*persona->modelID, *persona->provider)) {
      task->modelID = model->id;
      task->providerID = model->provider;
    }
  environment_.tasks().update(std::move(*task), false);
  if (persona && persona->safetyMode && controller_) controller_->setSafetyMode(*persona->safetyMode);
}

void TaskDetailView::setPlanVisible(bool visible, bool animated) {
  planVisible_ = visible;
  tintToggle(planToggle_, "sidebar.right", visible);
  if (visible && !planPanel_) {
    planPanel_ = new PlanPanelView(controller_, environment_.clock().now(), *planClock_, planPlace_);
    planSlide_->open(planPanel_, animated);
  } else if (!visible && planPanel_) {
    planPanel_ = nullptr;
    planSlide_->close(animated);
  }
}

void TaskDetailView::setDrawerVisible(bool visible, bool animated) {
  drawerVisible_ = visible;
  tintToggle(drawerToggle_, "terminal", visible);
  if (visible && !drawer_) {
    drawer_ = new TerminalDrawerView(controller_, environment_.uiState(), services_, environment_.clock(), drawerPlace_);
    drawerSlide_->open(drawer_, animated);
  } else if (!visible && drawer_) {
    drawer_ = nullptr;
    drawerSlide_->close(animated);
  }
}

void TaskDetailView::setShowingInfo(bool showing) {
  if (showing == showingInfo_) return;
  showingInfo_ = showing;
  if (!showing) {
    if (infoPopover_) infoPopover_->dismiss();
    return;
  }
  TaskInfoTexts texts;
  if (controller_) {
    texts.budgets = budgetsText(controller_->loopGuardConfiguration());
    texts.used = usedText(controller_->stepsUsed(), controller_->tokensUsed());
    if (const auto root = controller_->workspaceRoot()) texts.workspace = root->string();
    const auto& preview = controller_->systemPromptPreview();
    texts.systemPrompt = preview ? *preview : std::string(TaskPageTexts::systemPromptPlaceholder);
  }
  QPointer<TaskDetailView> self(this);
  infoPopover_ = new TaskInfoPopover(info_, texts, [self] {
    if (self) self->showingInfo_ = false;
  });
}

void TaskDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The pending draft is taken once, when the page is first shown.
  if (draftTaken_) return;
  draftTaken_ = true;
  TaskStore& store = environment_.tasks();
  if (const auto draft = store.pendingDraft()) {
    inputBar_->setText(QString::fromStdString(*draft));
    store.setPendingDraft(std::nullopt);
  }
  inputBar_->editor()->setFocus();
}

void TaskDetailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), veltaColor(ColorToken::background, drawsDark(*this)));
}

void TaskDetailView::keyPressEvent(QKeyEvent* event) {
  // Keys the focused widget of the page left to it: a waiting approval card answers them.
  ApprovalCardView* card = conversation_ ? conversation_->approvalCard() : nullptr;
  if (card && card->answerPageKey(*event, usesReturn(QApplication::focusWidget()))) return;
  QWidget::keyPressEvent(event);
}

bool TaskDetailView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ && event->type() == QEvent::MouseButtonDblClick) {
    const auto task = environment_.tasks().task(taskID_);
    titleEditor_->setText(task ? QString::fromStdString(task->title) : QString());
    title_->hide();
    titleEditor_->show();
    titleEditor_->setFocus();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velta
