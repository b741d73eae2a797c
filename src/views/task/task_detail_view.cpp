// The task page's assembly: its header, centre, panel places and input bar, made once and wired
// to the stores and the run; the header's refresh from the task. What the page does as things
// change is in task_detail_view_behaviour.cpp.
#include "views/task/task_detail_view.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "model/api_key_lookup.h"
#include "model/provider_id.h"
#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/services/transcript_export_flow.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_shortcuts.h"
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

// The header's icon buttons are plain: the symbol with a little room around it, so the controls
// leave the title its full width at the smallest window.
constexpr QSize kHeaderIconButton{20, 20};

QToolButton* headerButton(const QString& symbol, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFixedSize(kHeaderIconButton);
  button->setToolTip(help);
  button->setIcon(themedIcon(symbol, themeColor(ColorToken::textSecondary), QSize(14, 14)));
  return button;
}

QToolButton* toggle(const QString& symbol, const QString& help, QWidget* parent) {
  QToolButton* button = headerButton(symbol, help, parent);
  button->setCheckable(true);
  button->setIconSize(QSize(14, 14));
  return button;
}

// The workspace chip: its folder name cut in the middle to at most 130 points, and further when
// the header is narrow, so the chip gives way before the task's title does. What it shows beside
// its name (icon, padding) is measured once per name, from the button's own size hint.
class WorkspaceChip : public QPushButton {
 public:
  explicit WorkspaceChip(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  void setName(const QString& name) {
    name_ = name;
    const QString widest = fontMetrics().elidedText(name_, Qt::ElideMiddle, 130);
    setText(literalText(widest));
    widest_ = QPushButton::sizeHint();
    chrome_ = widest_.width() - fontMetrics().horizontalAdvance(widest);
    fit();
    updateGeometry();
  }
  QSize sizeHint() const override { return widest_.isValid() ? widest_ : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return {chrome_ + fontMetrics().horizontalAdvance(QStringLiteral("…")), sizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QPushButton::resizeEvent(event);
    fit();
  }

 private:
  void fit() {
    const int room = std::clamp(width() - chrome_, 0, 130);
    const QString shown = literalText(fontMetrics().elidedText(name_, Qt::ElideMiddle, room));
    if (text() != shown) setText(shown);
  }

  QString name_;
  QSize widest_;
  int chrome_ = 0;
};

// The header's two layers: the centred widget below, the row of its layout above. The row keeps
// a place as wide as the centred widget between its flexible spaces, so a narrow header shrinks
// the title rather than laying the controls over the chip; the chip is centred in the header when
// that leaves it clear of the row, otherwise as near the centre as it stays clear.
class HeaderLayers : public QWidget {
 public:
  using QWidget::QWidget;
  void setCentre(QWidget* centre, QWidget* place) {
    centre_ = centre;
    place_ = place;
    centre_->lower();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
  }

 private:
  void place() {
    if (!centre_) return;
    const QSize size = centre_->sizeHint().boundedTo(QSize(width(), height()));
    if (place_->minimumWidth() != size.width()) place_->setFixedWidth(size.width());
    // The room between the title and the controls, as the row lays them out.
    int left = 0;
    int right = width();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child == centre_ || child == place_ || child->isHidden()) continue;
      if (child->geometry().right() < place_->x()) left = std::max(left, child->geometry().right() + 9);
      if (child->x() > place_->geometry().right()) right = std::min(right, child->x() - 8);
    }
    // Centred when that leaves it clear of the row; else as near the centre as it stays clear.
    int x = (width() - size.width()) / 2;
    if (x < left || x + size.width() > right)
      x = left <= right - size.width() ? std::clamp(x, left, right - size.width()) : place_->x();
    centre_->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
  }
  QWidget* centre_ = nullptr;
  QWidget* place_ = nullptr;
};

// The title field keeps the Return that commits it: hiding itself moves the focus, and the key
// passed on would reach the page as if from elsewhere.
class TitleField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
  }
};

}  // namespace

PanelSlide::PanelSlide(QWidget* place, Qt::Orientation orientation)
    : QObject(place), place_(place), orientation_(orientation) {
  place->installEventFilter(this);
  connect(&motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    lay();
  });
  connect(&motion_, &QVariantAnimation::finished, this, [this] {
    // A closed panel goes; an open one is drawn plainly again.
    delete leaving_;
    if (panel_) panel_->setGraphicsEffect(nullptr);
  });
}

void PanelSlide::open(QWidget* panel, bool animated) {
  delete leaving_;
  panel_ = panel;
  size_ = orientation_ == Qt::Horizontal ? panel->minimumWidth() : panel->minimumHeight();
  if (!animated) {
    motion_.stop();
    progress_ = 1;
    lay();
    panel->show();
    return;
  }
  if (!animationsJumpToEnd()) {
    auto* fade = new QGraphicsOpacityEffect(panel);
    fade->setOpacity(progress_);
    panel->setGraphicsEffect(fade);
  }
  lay();
  panel->show();
  runMotion(motion_, Motion::appear, progress_, 1.0);
}

void PanelSlide::close(bool animated) {
  leaving_ = panel_.data();
  panel_ = nullptr;
  if (!animated) {
    motion_.stop();
    progress_ = 0;
    lay();
    delete leaving_;
    return;
  }
  if (leaving_ && !animationsJumpToEnd()) {
    auto* fade = new QGraphicsOpacityEffect(leaving_);
    fade->setOpacity(progress_);
    leaving_->setGraphicsEffect(fade);
  }
  runMotion(motion_, Motion::appear, progress_, 0.0);
}

void PanelSlide::lay() {
  const int extent = static_cast<int>(std::lround(size_ * progress_));
  if (orientation_ == Qt::Horizontal)
    place_->setFixedWidth(extent);
  else
    place_->setFixedHeight(extent);
  QWidget* shown = panel_ ? panel_.data() : leaving_.data();
  if (!shown) return;
  if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect())) fade->setOpacity(progress_);
  // The panel keeps its full size and rides the place's inner edge: it moves in from the page's edge.
  if (orientation_ == Qt::Horizontal)
    shown->setGeometry(0, 0, size_, place_->height());
  else
    shown->setGeometry(0, 0, place_->width(), size_);
}

bool PanelSlide::eventFilter(QObject* watched, QEvent* event) {
  if (watched == place_ && event->type() == QEvent::Resize) lay();
  return QObject::eventFilter(watched, event);
}

TitleLabel::TitleLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TitleLabel::setFullText(const QString& text) {
  full_ = text;
  updateGeometry();
  elide();
}

QSize TitleLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(full_) + 1, metrics.height()};
}

// A narrow header takes from the workspace chip too, so the title keeps a readable start.
QSize TitleLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {std::min(metrics.horizontalAdvance(full_) + 1, 120), metrics.height()};
}

void TitleLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void TitleLabel::elide() {
  const QString shown = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, width());
  if (text() != shown) setText(shown);
}

TaskDetailView::TaskDetailView(AppEnvironment& environment, UiServices& services, std::function<void()> openSettings,
                               const Uuid& taskID, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      services_(services),
      openSettings_(std::move(openSettings)),
      taskID_(taskID),
      controller_(environment.hub().controller(taskID)) {
  const double fontSize = environment.appearance().chatFontSize();
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  // Header: the model chip centred in a layer under the row of title and controls.
  auto* header = new HeaderLayers(this);
  header_ = header;
  header->setFixedHeight(52);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 0, 16, 0);
  headerRow->setSpacing(8);
  modelChip_ = new ModelChipView(environment_, currentModel(), [this](const AIModel& model) { selectModel(model); },
                                 header);
  auto* chipPlace = new QWidget(header);
  chipPlace->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_ = new TitleLabel(header);
  title_->setFont(veltaFont(FontFamily::system, 13, QFont::Medium));
  tintText(*title_, themeColor(ColorToken::textPrimary));
  title_->setMaximumWidth(220);
  title_->setToolTip("Double-click to rename");
  title_->installEventFilter(this);
  headerRow->addWidget(title_);
  titleEditor_ = new TitleField(header);
  titleEditor_->setPlaceholderText("Title");
  titleEditor_->setMaximumWidth(220);
  titleEditor_->hide();
  connect(titleEditor_, &QLineEdit::returnPressed, this, [this] {
    environment_.tasks().rename(taskID_, titleEditor_->text().toStdString());
    titleEditor_->hide();
    title_->show();
  });
  headerRow->addWidget(titleEditor_);
  headerRow->addStretch(1);
  headerRow->addWidget(chipPlace);
  headerRow->addStretch(1);
  header->setCentre(modelChip_, chipPlace);
  // The controls keep their own spacing of 12, the toggles theirs of 8.
  auto* controls = new QHBoxLayout();
  controls->setSpacing(12);
  modePicker_ = new SafetyModePicker(SafetyMode::guarded, [this](SafetyMode mode) {
    if (controller_) controller_->setSafetyMode(mode);
  }, header);
  // The segments keep their natural size; the title and the workspace chip give way instead.
  modePicker_->setSizePolicy(QSizePolicy::Fixed, modePicker_->sizePolicy().verticalPolicy());
  controls->addWidget(modePicker_);
  workspaceChip_ = new WorkspaceChip(header);
  workspaceChip_->setFlat(true);
  workspaceChip_->setFont(VeltaFont::caption());
  workspaceChip_->setIcon(themedIcon("folder", themeColor(ColorToken::textSecondary), QSize(10, 10)));
  workspaceChip_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 9px; "
                                               "padding: 3px 8px; }")
                                    .arg(themeColor(ColorToken::surfaceSecondary).name(),
                                         themeColor(ColorToken::textSecondary).name()));
  connect(workspaceChip_, &QPushButton::clicked, this, [this] {
    if (!controller_) return;
    if (const auto root = controller_->workspaceRoot()) services_.revealFolder(*root);
  });
  controls->addWidget(workspaceChip_);
  auto* toggles = new QHBoxLayout();
  toggles->setSpacing(8);
  planToggle_ = toggle("sidebar.right", "Toggle plan panel", header);
  connect(planToggle_, &QToolButton::clicked, this, [this] { setPlanVisible(!planVisible_); });
  toggles->addWidget(planToggle_);
  drawerToggle_ = toggle("terminal", "Toggle activity drawer", header);
  connect(drawerToggle_, &QToolButton::clicked, this, [this] { setDrawerVisible(!drawerVisible_); });
  toggles->addWidget(drawerToggle_);
  QToolButton* exportButton = headerButton("square.and.arrow.up", "Export task transcript (Markdown / PDF)", header);
  exportButton->setPopupMode(QToolButton::InstantPopup);
  exportButton->setStyleSheet("QToolButton::menu-indicator { image: none; }");
  auto* exportMenu = new QMenu(exportButton);
  auto exportAs = [this](TaskTranscriptExporter::Format format) {
    if (const auto task = environment_.tasks().task(taskID_))
      presentTranscriptExport(services_, *task, format, environment_.tasks().textsFolder());
  };
  exportMenu->addAction("Export as Markdown…", this, [exportAs] { exportAs(TaskTranscriptExporter::Format::markdown); });
  exportMenu->addAction("Export as PDF…", this, [exportAs] { exportAs(TaskTranscriptExporter::Format::pdf); });
  exportButton->setMenu(exportMenu);
  toggles->addWidget(exportButton);
  info_ = headerButton("info.circle", "Task info", header);
  connect(info_, &QToolButton::clicked, this, [this] { setShowingInfo(!showingInfo_); });
  toggles->addWidget(info_);
  controls->addLayout(toggles);
  headerRow->addLayout(controls);
  page->addWidget(header);
  page->addWidget(new VeltaHairline(this));

  // Centre column and the plan panel's place.
  auto* middle = new QHBoxLayout();
  middle->setSpacing(0);
  auto* centreColumn = new QVBoxLayout();
  centreColumn->setSpacing(0);
  centre_ = new QStackedWidget(this);
  centreColumn->addWidget(centre_, 1);
  banner_ = new CardFrame(ColorToken::warning, 0.08, std::nullopt, 10, this);
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(12, 8, 12, 8);
  bannerRow->setSpacing(8);
  bannerRow->addWidget(symbolLabel("key", ColorToken::warning, 11, banner_));
  bannerText_ = plainLabel("", veltaFont(FontFamily::system, 12.5), ColorToken::warning, banner_);
  bannerText_->setWordWrap(false);
  bannerRow->addWidget(bannerText_);
  auto* providers = new QPushButton(literalText("Providers & Keys…"), banner_);
  providers->setFlat(true);
  providers->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; }")
                               .arg(themeColor(ColorToken::warning).name()));
  connect(providers, &QPushButton::clicked, this, [this] {
    if (openSettings_) openSettings_();
  });
  bannerRow->addWidget(providers);
  bannerRow->addStretch(1);
  auto* bannerOuter = new QHBoxLayout();
  bannerOuter->setContentsMargins(12, 0, 12, 0);
  bannerOuter->addWidget(banner_);
  centreColumn->addLayout(bannerOuter);
  // A refused start on a page without a conversation is said here.
  refusalPlace_ = new QVBoxLayout();
  refusalPlace_->setContentsMargins(12, 8, 12, 0);
  centreColumn->addLayout(refusalPlace_);
  QPointer<TaskDetailView> self(this);
  inputBar_ = new InputBarView(
      services_, fontSize, [self] { if (self) self->run(); },
      [self] { if (self && self->controller_) self->controller_->cancel(); }, this);
  centreColumn->addWidget(inputBar_);
  middle->addLayout(centreColumn, 1);
  planPlace_ = new QWidget(this);
  planPlace_->setFixedWidth(0);  // zero wide while the panel is hidden
  planSlide_ = new PanelSlide(planPlace_, Qt::Horizontal);
  middle->addWidget(planPlace_);
  page->addLayout(middle, 1);
  drawerPlace_ = new QWidget(this);
  drawerPlace_->setFixedHeight(0);  // zero high while the drawer is hidden
  drawerSlide_ = new PanelSlide(drawerPlace_, Qt::Vertical);
  page->addWidget(drawerPlace_);
  planClock_ = new SecondClock(this);

  // Keys: Ctrl+Return runs or stops from anywhere on the page; Ctrl+. cancels.
  auto* runKey = new QShortcut(appShortcut(AppShortcut::runTask), this);
  runKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(runKey, &QShortcut::activated, this, [this] { inputBar_->trigger(); });
  // The keypad's Enter is the same key to the user.
  auto* runKeyPad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  runKeyPad->setContext(Qt::WidgetWithChildrenShortcut);
  connect(runKeyPad, &QShortcut::activated, this, [this] { inputBar_->trigger(); });
  auto* cancelKey = new QShortcut(appShortcut(AppShortcut::stopRun), this);
  cancelKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(cancelKey, &QShortcut::activated, this, [this] {
    if (controller_) controller_->cancel();
  });

  // Escape denies a waiting approval from anywhere on the page, also from a field that would keep
  // the key; Return reaches the card only as a key the focused widget left unused (keyPressEvent).
  auto* denyKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  denyKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(denyKey, &QShortcut::activated, this, [this] {
    if (ApprovalCardView* card = conversation_ ? conversation_->approvalCard() : nullptr) card->pressEscape();
  });
  // A page made for a task that already waits (coming back to it) starts with the key on.
  auto followApproval = [this, denyKey] { denyKey->setEnabled(controller_ && controller_->pendingApproval().has_value()); };
  followApproval();
  if (controller_) connect(controller_, &RunController::pendingApprovalChanged, denyKey, followApproval);

  connect(&environment.tasks(), &TaskStore::tasksChanged, this, [this] {
    refreshTask();
    refreshKeyCheck();
  });
  // A catalogue without the task's model changes the model shown: chip and empty state follow.
  connect(&environment.catalog(), &ObservableModelCatalog::changed, this, [this] {
    refreshTask();
    refreshKeyCheck();
  });
  connect(&environment.vault(), &KeyVaultStore::redactedKeysChanged, this, [this] { refreshKeyCheck(); });
  connect(&environment.vault(), &KeyVaultStore::statusesChanged, this, [this] { refreshKeyCheck(); });
  connect(&environment.appearance(), &AppearanceStore::chatFontSizeChanged, this, [this] { followFontSize(); });
  connect(&environment.uiState(), &AppUIState::planToggleRequestChanged, this,
          [this] { setPlanVisible(!planVisible_); });
  connect(&environment.uiState(), &AppUIState::drawerToggleRequestChanged, this,
          [this] { setDrawerVisible(!drawerVisible_); });
  // A drawer made for this request missed it: it is told which tab to show.
  connect(&environment.uiState(), &AppUIState::auditLogRequestChanged, this, [this] {
    const bool made = !drawer_;
    setDrawerVisible(true);
    if (made && drawer_) drawer_->selectTab(DrawerTab::audit);
  });
  if (controller_) {
    connect(controller_, &RunController::isRunningChanged, this, [this] {
      inputBar_->setRunning(controller_ && controller_->isRunning());
      // Refused: the draft comes back unless something new was typed meanwhile.
      if (controller_ && !controller_->isRunning() && sentDraft_) {
        if (controller_->lastError() && inputBar_->text().isEmpty()) inputBar_->setText(*sentDraft_);
        sentDraft_.reset();
      }
      // A starting run opens the drawer's place.
      if (controller_ && controller_->isRunning()) setDrawerVisible(true, false);
    });
    // Only the first entry can turn the empty state into the conversation.
    connect(controller_, &RunController::entriesAppended, this, [this] {
      if (centre_->currentWidget() != conversation_) refreshCentre();
    });
    connect(controller_, &RunController::workspaceFilesChanged, this, [this] { refreshTask(); });
    connect(controller_, &RunController::lastErrorChanged, this, [this] { refreshRefusal(); });
    refreshRefusal();
    connect(&environment_.tasks(), &TaskStore::saveFailuresChanged, this, [this] { refreshUnsaved(); });
    refreshUnsaved();
    connect(controller_, &RunController::runStartedAtChanged, this, [this] { sentDraft_.reset(); });
    inputBar_->setRunning(controller_->isRunning());
  }
  setPlanVisible(true, false);
  setDrawerVisible(false, false);
  refreshTask();
  refreshKeyCheck();
}

TaskDetailView::~TaskDetailView() { delete infoPopover_; }

void TaskDetailView::refreshTask() {
  const AgentTask* task = storedTask(environment_.tasks().tasks(), taskID_);
  title_->setFullText(task ? QString::fromStdString(task->title) : QString());
  modePicker_->setMode(task ? task->safetyMode : SafetyMode::guarded);
  modelChip_->setModel(currentModel());
  const auto root = controller_ ? controller_->workspaceRoot() : std::nullopt;
  workspaceChip_->setVisible(root.has_value());
  if (root) {
    // A long folder name is cut in its middle, so both of its ends stay recognisable.
    const QString name = QString::fromStdString(root->filename().string());
    static_cast<WorkspaceChip*>(workspaceChip_)->setName(name);
    workspaceChip_->setToolTip(plainToolTip(qs(TaskPageTexts::revealWorkspace) + "\n" + QString::fromStdString(root->string())));
  }
  refreshCentre();
}

}  // namespace velta
