// The page of one task: a header (model chip, title, safety mode, workspace chip, plan and drawer
// toggles, export, task info), the conversation or the empty state, the no-key banner and the
// input bar, the plan panel at the side and the activity drawer below. Showing the panel or the
// drawer builds it anew, so each starts afresh (the panel's clock from the current time, the
// drawer on Live). A new task id builds a new page, so its view state starts afresh. The page
// keeps only view state: the task lives in the task store, its run in the run hub's controller.
// The key check behind the banner and the disabled reason reruns when the task, the catalog or
// the vault changes, never per paint. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "model/ai_model.h"
#include "model/persona.h"
#include "platform/uuid.h"
#include "ui/services/ui_services.h"
#include "views/panels/plan_panel_view.h"
#include "views/panels/terminal_drawer_view.h"
#include "views/task/task_info_popover.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velta {

class AgentEmptyStateView;
class AppEnvironment;
class ConversationView;
class InputBarView;
class ModelChipView;
class RunController;
class RunNoticeView;
class SafetyModePicker;

// One line of plain text cut with "…" at the end when it is wider than the label.
class TitleLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TitleLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
};

// A side panel's place that opens to the panel's size and closes to nothing with the appear
// motion, the panel fading with it and moving in from the page's edge (at once with animations
// off). A closed panel is deleted at the end of its motion.
class PanelSlide : public QObject {
  Q_OBJECT
 public:
  PanelSlide(QWidget* place, Qt::Orientation orientation);
  // Opens the place for `panel`, a new child of the place, as wide (or high) as its minimum;
  // `animated` false: at once.
  void open(QWidget* panel, bool animated);
  void close(bool animated);
  const QVariantAnimation& motion() const { return motion_; }
  // The panel still on its way out, or null.
  QWidget* leaving() const { return leaving_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void lay();
  QWidget* place_;
  Qt::Orientation orientation_;
  QPointer<QWidget> panel_;
  QPointer<QWidget> leaving_;
  int size_ = 0;
  double progress_ = 0;
  QVariantAnimation motion_;
};

class TaskDetailView : public QWidget {
  Q_OBJECT
 public:
  TaskDetailView(AppEnvironment& environment, UiServices& services, std::function<void()> openSettings,
                 const Uuid& taskID, QWidget* parent = nullptr);
  ~TaskDetailView() override;
  const Uuid& taskID() const { return taskID_; }

  // The page's parts (tests and the screenshot program).
  RunController* controller() const { return controller_; }
  InputBarView* inputBar() const { return inputBar_; }
  ConversationView* conversation() const { return conversation_; }
  QWidget* noKeyBanner() const { return banner_; }
  TitleLabel* titleLabel() const { return title_; }
  QWidget* header() const { return header_; }
  QLineEdit* titleEditor() const { return titleEditor_; }
  QWidget* planPlace() const { return planPlace_; }
  QWidget* drawerPlace() const { return drawerPlace_; }
  // The shown panel and drawer; null while hidden.
  PlanPanelView* planPanel() const { return planPanel_; }
  TerminalDrawerView* drawer() const { return drawer_; }
  const PanelSlide& planSlide() const { return *planSlide_; }
  const PanelSlide& drawerSlide() const { return *drawerSlide_; }
  QPushButton* workspaceChip() const { return workspaceChip_; }
  SafetyModePicker* modePicker() const { return modePicker_; }
  AgentEmptyStateView* emptyState() const { return empty_; }
  // Why the last start was refused, above the input bar while the conversation (which says it
  // itself) is not shown; null otherwise.
  RunNoticeView* startRefusal() const { return refusal_; }
  // Why the task could not be saved, there too while the conversation is not shown; null otherwise.
  RunNoticeView* unsavedNotice() const { return unsaved_; }
  ModelChipView* modelChip() const { return modelChip_; }
  QToolButton* infoButton() const { return info_; }
  // The task-info popover while it shows, else null.
  TaskInfoPopover* infoPopover() const { return infoPopover_; }
  bool showingInfo() const { return showingInfo_; }
  void setShowingInfo(bool showing);
  std::optional<AIModel> currentModel() const;
  const std::optional<std::string>& disabledReason() const { return disabledReason_; }

  // Starts a run with the draft; the draft is kept when no run began.
  void run();
  // The task's model and persona; the task's update date stays as it is.
  void selectModel(const AIModel& model);
  void selectPersona(const std::optional<Persona>& persona);
  // The header's toggles and the menus slide the panels; a starting run opens the drawer at once.
  void setPlanVisible(bool visible, bool animated = true);
  void setDrawerVisible(bool visible, bool animated = true);
  bool planVisible() const { return planVisible_; }
  bool drawerVisible() const { return drawerVisible_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshKeyCheck();
  void refreshTask();
  void refreshCentre();
  void refreshRefusal();
  void refreshUnsaved();
  // Shown only over the empty state; the conversation says the error itself.
  void placeRefusal();
  void followFontSize();

  AppEnvironment& environment_;
  UiServices& services_;
  std::function<void()> openSettings_;
  Uuid taskID_;
  QPointer<RunController> controller_;
  std::optional<std::string> disabledReason_;
  std::optional<QString> sentDraft_;  // the prompt of a start still being prepared
  bool noKey_ = false;
  bool planVisible_ = true;
  bool drawerVisible_ = false;
  bool draftTaken_ = false;
  QWidget* header_;
  TitleLabel* title_;
  QLineEdit* titleEditor_;
  QPushButton* workspaceChip_;
  SafetyModePicker* modePicker_;
  ModelChipView* modelChip_;
  QStackedWidget* centre_;
  AgentEmptyStateView* empty_ = nullptr;
  QScrollArea* emptyScroll_ = nullptr;  // holds empty_: a short window scrolls the page, never overlaps it
  RunNoticeView* refusal_ = nullptr;
  RunNoticeView* unsaved_ = nullptr;
  std::string unsavedReason_;
  QVBoxLayout* refusalPlace_ = nullptr;
  ConversationView* conversation_ = nullptr;
  QWidget* banner_;
  QLabel* bannerText_;
  InputBarView* inputBar_;
  QWidget* planPlace_;
  QWidget* drawerPlace_;
  PanelSlide* planSlide_;
  PanelSlide* drawerSlide_;
  PlanClock* planClock_;
  QPointer<PlanPanelView> planPanel_;
  QPointer<TerminalDrawerView> drawer_;
  QToolButton* planToggle_;
  QToolButton* drawerToggle_;
  QToolButton* info_;
  QPointer<TaskInfoPopover> infoPopover_;
  bool showingInfo_ = false;
};

}  // namespace velta
