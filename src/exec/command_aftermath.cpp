#include "exec/command_aftermath.h"

#include "exec/after_command.h"
#include "exec/kernel/containment.h"
#include "exec/repository_watch.h"
#include "exec/said_later.h"
#include "exec/workspace_modes.h"
#include "platform/folders.h"

namespace velta {

CommandAftermath::CommandAftermath(std::shared_ptr<PreparedContainment> prepared,
                                   std::shared_ptr<WorkspaceModes> modes, std::string workspace, const void* owner)
    : prepared_(std::move(prepared)), modes_(std::move(modes)), workspace_(std::move(workspace)), owner_(owner) {}

CommandAftermath::~CommandAftermath() = default;

bool CommandAftermath::judgesMeanwhile() const { return prepared_->repositories != nullptr; }

CommandAftermath::Outcome CommandAftermath::meanwhile(bool lineRuns) {
  std::lock_guard lock(running_);
  if (ran_ || !prepared_->repositories) return {};
  RepositoryWatch::Outcome found = prepared_->repositories->checkWhileRunning(lineRuns);
  return {std::move(found.lines), true, std::move(found.settingsUndone)};
}

void CommandAftermath::run() {
  std::lock_guard lock(running_);
  ran_ = true;
  std::vector<std::string>& lines = outcome_.lines;
  std::vector<std::string> unrestored;
  lines = kernel::mergeStaged(prepared_->view, (applicationDataDirectory() / "kept-aside").native());

  if (modes_) {
    WorkspaceModes::Outcome put = modes_->check();
    lines.insert(lines.end(), put.lines.begin(), put.lines.end());
    outcome_.restored = put.restored;
    unrestored = std::move(put.unrestored);
    modes_.reset();
  }

  const bool checked = prepared_->repositories != nullptr;
  if (checked) {
    RepositoryWatch::Outcome found = prepared_->repositories->check();
    lines.insert(lines.end(), found.lines.begin(), found.lines.end());
    outcome_.restored = outcome_.restored && found.restored;
    outcome_.settingsUndone = std::move(found.settingsUndone);
    unrestored.insert(unrestored.end(), found.unrestored.begin(), found.unrestored.end());
    prepared_->repositories.reset();
  }

  for (std::string& line : kernel::setAsideWhatAppeared(prepared_->view)) lines.push_back(std::move(line));

  // Kept on disk, so that the next command there, in this run of the program or a later one,
  // hears it first.
  if (!outcome_.restored) {
    saidLater::keepUnrestored(workspace_, unrestored);
  } else if (checked && !RepositoryWatch::unrestoredIn(workspace_)) {
    saidLater::dropUnrestored(workspace_);
  }

  // The temporary folder goes with the preparation, and its own folders go back for the next
  // command: a few hundred microseconds of the file system's that no result waits for.
  afterResult([prepared = std::move(prepared_)]() mutable { prepared.reset(); }, owner_);
}

}  // namespace velta
