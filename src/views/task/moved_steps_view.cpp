#include "views/task/moved_steps_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "state/background_work.h"
#include "state/task_file_writer.h"
#include "state/task_texts.h"
#include "ui/controls/opened_by_user.h"
#include "ui/design/velta_style.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {

// Step cards made at once: a run of thousands of steps costs its cards only as the reader asks.
constexpr size_t kStepsAtOnce = 100;

QPushButton* movedLinkButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(VeltaFont::caption());
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                            .arg(themeColor(ColorToken::accent).name()));
  return button;
}

std::string lineFor(const TaskMessage& message, bool inDataFolder) {
  const std::optional<size_t> count = movedStepsCount(message);
  const std::string steps = !count        ? "The steps of this run were"
                            : *count == 1 ? "The 1 step of this run was"
                                          : "The " + std::to_string(*count) + " steps of this run were";
  return steps + " moved out of the task file to keep it small. They are kept in " +
         (inDataFolder ? "the app's data folder:" : "its workspace:");
}

// The file to name: a task saved before steps moved to the data folder names its workspace, and
// a later save may have kept a copy beside the task, which is what is left once that is gone.
std::filesystem::path shownFile(const TaskMessage& message, const Uuid& task, const std::filesystem::path& textsFolder) {
  const std::filesystem::path file = movedStepsFile(message).value_or(std::filesystem::path());
  if (file.empty() || taskTextName(file, task)) return file;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return file;
  const std::filesystem::path copy = TaskTexts(textsFolder, task).file(file.filename().string());
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(copy, ec)) ? copy : file;
}

}  // namespace

MovedStepsView::MovedStepsView(UiServices& services, const AgentTask& owner, const TaskMessage& message,
                               std::filesystem::path textsFolder, double fontSize, QWidget* parent)
    : QWidget(parent),
      services_(services),
      message_(message),
      textsFolder_(std::move(textsFolder)),
      file_(shownFile(message, owner.id, textsFolder_)),
      fontSize_(fontSize) {
  owner_.id = owner.id;
  owner_.workspacePath = owner.workspacePath;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);

  auto* notice = new CardFrame(ColorToken::textTertiary, 0.08, std::nullopt, 6, this);
  auto* rows = new QVBoxLayout(notice);
  rows->setContentsMargins(8, 8, 8, 8);
  rows->setSpacing(4);
  auto* top = new QHBoxLayout();
  top->setSpacing(4);
  top->addWidget(symbolLabel("archivebox", ColorToken::textSecondary, 11, notice), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  line_ = new WrapText(lineFor(message, bool(taskTextName(file_, owner.id))), FontSpec{.size = 12.5}, ColorToken::textSecondary, notice);
  texts->addWidget(line_);
  texts->addWidget(new WrapText(file_.string(), FontSpec{.size = 11, .monospaced = true}, ColorToken::textTertiary, notice));
  problem_ = new WrapText("", FontSpec{.size = 12.5}, ColorToken::danger, notice);
  problem_->hide();
  texts->addWidget(problem_);
  top->addLayout(texts, 1);
  rows->addLayout(top);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(15, 0, 0, 0);
  buttons->setSpacing(16);
  show_ = movedLinkButton("Show Steps", notice);
  reveal_ = movedLinkButton("Show in File Manager", notice);
  buttons->addWidget(show_);
  buttons->addWidget(reveal_);
  buttons->addStretch(1);
  rows->addLayout(buttons);
  column_->addWidget(notice);

  more_ = movedLinkButton("", this);
  more_->hide();
  column_->addWidget(more_, 0, Qt::AlignLeft);

  connect(show_, &QPushButton::clicked, this, [this] { showSteps(); });
  connect(reveal_, &QPushButton::clicked, this, [this] { services_.reveal(file_); });
  connect(more_, &QPushButton::clicked, this, [this] {
    showMore();
    announceOpenedByUser(*this);
  });
}

QString MovedStepsView::text() const { return line_->text(); }

QString MovedStepsView::problem() const { return problem_->isHidden() ? QString() : problem_->text(); }

void MovedStepsView::showSteps() {
  if (reading_ || !cards_.empty()) return;
  reading_ = true;
  show_->setEnabled(false);
  show_->setText("Reading Steps…");
  // The file may hold many megabytes: read and decoded away from the window's thread.
  QPointer<MovedStepsView> self(this);
  BackgroundWork::instance().start([self, owner = owner_, message = message_, texts = textsFolder_](std::stop_token) {
    std::string why;
    auto steps = movedStepsBack(owner, message, texts, kRecordFileCap, &why);
    auto read = std::make_shared<std::optional<std::vector<AgentStep>>>(std::move(steps));
    BackgroundWork::post(self, [read, why](MovedStepsView& view) {
      if (*read) {
        view.take(std::move(**read));
      } else {
        view.fail(why.empty() ? "the file holds no steps" : why);
      }
    });
  });
}

void MovedStepsView::take(std::vector<AgentStep> steps) {
  reading_ = false;
  // The answer is the answer bubble's, as for a run whose steps stayed.
  TaskMessage whole = message_;
  whole.steps = std::move(steps);
  steps_ = historySteps(whole);
  std::reverse(steps_.begin(), steps_.end());  // taken from the back, in order
  show_->hide();
  showMore();
  announceOpenedByUser(*this);
  emit readingEnded();
}

void MovedStepsView::fail(const std::string& why) {
  reading_ = false;
  problem_->setText("The steps could not be read: " + why);
  problem_->show();
  show_->setText("Show Steps");
  show_->setEnabled(true);
  emit readingEnded();
}

void MovedStepsView::showMore() {
  for (size_t made = 0; made < kStepsAtOnce && !steps_.empty(); ++made) {
    auto* card = new StepCardView(services_, LiveStep::from(steps_.back()), fontSize_, false, this);
    steps_.pop_back();
    column_->insertWidget(column_->indexOf(more_), card);
    cards_.push_back(card);
  }
  const size_t next = std::min(steps_.size(), kStepsAtOnce);
  more_->setText(QString::fromStdString("Show " + std::to_string(next) + " More Step" + (next == 1 ? "" : "s") + " (" +
                                        std::to_string(steps_.size()) + " left)"));
  more_->setVisible(!steps_.empty());
}

}  // namespace velta
