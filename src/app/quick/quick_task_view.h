// The quick-task panel's content: the prompt row (glyph, field, "Guarded" badge, the model
// chip's place, stop button while running) and under it the run area with its footer, and the
// error line of the last refused start (shown above a held run too, so a refusal is never
// silent). QuickTaskRunView follows the output to its end whenever the run's fingerprint grows.
//
// The step and approval cards here are stand-ins until the task page's run cards can be
// shared; the answer is real Markdown.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "model/ai_model.h"
#include "model/provider_id.h"
#include "state/run_controller.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velta {

class AppEnvironment;
class ModelChipView;
class UiServices;

// Stand-in for the step card: the step's text and its tool calls, plain.
class StandInStepCard : public QWidget {
  Q_OBJECT
 public:
  explicit StandInStepCard(QWidget* parent = nullptr);
  void setData(const LiveStep& step);

 private:
  QLabel* text_;
};

// Stand-in for the approval card: Return approves and Escape denies only while focus is inside it.
class StandInApprovalCard : public QWidget {
  Q_OBJECT
 public:
  StandInApprovalCard(const PendingApproval& approval, std::function<void(const ApprovalResolution&)> answer,
                      QWidget* parent = nullptr);
  QPushButton* approveButton() const { return approve_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(const ApprovalResolution&)> answer_;
  QPushButton* approve_;
};

class QuickTaskRunView : public QWidget {
  Q_OBJECT
 public:
  QuickTaskRunView(UiServices& services, double fontSize, QWidget* parent = nullptr);
  void setController(RunController* controller);
  int64_t fingerprint() const;
  QScrollArea* scrollArea() const { return scroll_; }
  StandInApprovalCard* approvalCard() const { return approvalCard_; }

 signals:
  void heightChanged();

 private:
  void rebuildEntries();
  void rebuildCards();
  void rebuildOutcome();
  void refresh();
  void fitHeight();
  void fitHeightNow();

  UiServices& services_;
  double fontSize_;
  QPointer<RunController> controller_;
  QScrollArea* scroll_;
  QVBoxLayout* entries_;
  QVBoxLayout* cards_;
  QVBoxLayout* outcome_;
  QPointer<StandInApprovalCard> approvalCard_;
  int64_t lastFingerprint_ = -1;
  bool following_ = false;
  std::vector<QMetaObject::Connection> connections_;
};

class QuickTaskView : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> onDismiss;       // hides the panel
    std::function<void()> bringAppForward;  // the main window to the front
    std::function<bool(ProviderID)> hasKey;  // environment first, then the vault
    std::function<void(RunController&)> prepareRun;  // before start: tests give a scripted client
  };
  QuickTaskView(AppEnvironment& environment, UiServices& services, Hooks hooks, QWidget* parent = nullptr);

  // Return in the prompt field.
  void run();
  void focusPrompt();

  QLineEdit* field() const { return field_; }
  QLabel* errorLine() const { return error_; }
  QuickTaskRunView* runView() const { return runView_; }
  RunController* controller() const { return controller_; }
  // The model the chip chose; none means the default agent model.
  void setModel(std::optional<AIModel> model);
  ModelChipView* modelChip() const { return chip_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::optional<AIModel> effectiveModel() const;
  void refresh();

  AppEnvironment& environment_;
  Hooks hooks_;
  std::optional<AIModel> model_;
  QPointer<RunController> controller_;
  std::optional<std::string> errorText_;
  QLineEdit* field_;
  ModelChipView* chip_ = nullptr;
  QToolButton* stop_;
  QWidget* errorBox_;
  QLabel* error_;
  QWidget* runBox_;
  QuickTaskRunView* runView_;
  QWidget* running_;
};

}  // namespace velta
