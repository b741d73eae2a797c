// A run whose steps were moved out of the task file together (a task past its size cap keeps one
// note step in their place), in the conversation: a line says how many step cards it holds and
// which file of the data folder holds them, with "Show Steps" and "Show in File Manager". "Show Steps"
// reads the file on a worker (at most the record cap) and shows the steps as step cards below the
// line, a hundred at a time, the final answer left to the answer bubble as for any stored run;
// a file that cannot be read is said with its reason. Main thread only.
#pragma once

#include <QWidget>

#include <filesystem>
#include <vector>

#include "model/agent_task.h"
#include "ui/services/ui_services.h"

class QPushButton;
class QVBoxLayout;

namespace velta {

class StepCardView;
class WrapText;

class MovedStepsView : public QWidget {
  Q_OBJECT
 public:
  // `owner`: the task the run belongs to (its id and workspace say where its files may be);
  // `textsFolder`: the data folder's TaskTexts.
  MovedStepsView(UiServices& services, const AgentTask& owner, const TaskMessage& message,
                 std::filesystem::path textsFolder, double fontSize, QWidget* parent = nullptr);

  // The line: how many steps, and where they are.
  QString text() const;
  QPushButton* showButton() const { return show_; }
  QPushButton* revealButton() const { return reveal_; }
  QPushButton* moreButton() const { return more_; }
  const std::vector<StepCardView*>& cards() const { return cards_; }
  // Why the steps could not be read; empty until a reading failed.
  QString problem() const;
  // Reads the steps and shows the first of them.
  void showSteps();
  // Shows the next hundred steps read.
  void showMore();

 signals:
  // The reading has ended: steps shown, or the problem said.
  void readingEnded();

 private:
  void take(std::vector<AgentStep> steps);
  void fail(const std::string& why);

  UiServices& services_;
  AgentTask owner_;  // its id and workspace only
  TaskMessage message_;
  std::filesystem::path textsFolder_;
  std::filesystem::path file_;
  double fontSize_;
  WrapText* line_;
  WrapText* problem_;
  QPushButton* show_;
  QPushButton* reveal_;
  QPushButton* more_;
  QVBoxLayout* column_;
  std::vector<AgentStep> steps_;  // read, not yet all shown
  std::vector<StepCardView*> cards_;
  bool reading_ = false;
};

}  // namespace velta
