// The quick-task panel's content: the prompt row (glyph, field, "Guarded" badge, the model
// chip's place, stop button while running) and under it the run area with its footer, and the
// error line of the last refused start (shown above a held run too, so a refusal is never
// silent). QuickTaskRunView shows the run with the task page's live rows and cards and follows the
// output to its end whenever the run's fingerprint changes, and keeps the end in view through any
// other change while the user has not scrolled away from it.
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
class ApprovalCardView;
class LiveRunRows;
class StackColumn;
class UiServices;

class QuickTaskRunView : public QWidget {
  Q_OBJECT
 public:
  QuickTaskRunView(UiServices& services, double fontSize, QWidget* parent = nullptr);
  void setController(RunController* controller);
  int64_t fingerprint() const;
  QScrollArea* scrollArea() const { return scroll_; }
  ApprovalCardView* approvalCard() const;
  LiveRunRows* rows() const { return rows_; }
  // The user has not scrolled away from the end of the output.
  bool pinned() const { return pinned_; }

 signals:
  void heightChanged();

 private:
  void rebuildOutcome();
  void refresh();
  void fitHeight();
  void fitHeightNow();
  void toBottom();

  UiServices& services_;
  double fontSize_;
  QPointer<RunController> controller_;
  QScrollArea* scroll_;
  StackColumn* column_ = nullptr;
  int outcomeSection_ = 0;
  QWidget* outcomeView_ = nullptr;
  LiveRunRows* rows_;
  int64_t lastFingerprint_ = -1;
  bool following_ = false;
  bool pinned_ = true;
  bool ownMove_ = false;
  QWidget* bottom_ = nullptr;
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
  void showEffectiveModel();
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
