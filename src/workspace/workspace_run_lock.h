// WorkspaceRunLock: a run's hold on its workspace, an exclusive lock on `.velta/run.lock` and on
// the workspace folder itself, kept for the run's life. Both programs take it before a run
// starts, so a second run in a folder a run already uses is refused instead of the two writing
// over each other's transcript and state, also after `.velta` was deleted under the first (the
// folder's lock stays). The kernel drops the locks when the process ends, however it ends. The
// run's `.velta` is held open with it, so the run's records stay writable whatever a command does
// to the folders above; one deleted and made again by the run is made whole: its `.gitignore`
// and its `run.lock`, locked again.
//
// Thread rule: one owner; the lock belongs to the open file, so a second take() in the same
// process is refused too.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/internal_folder.h"
#include "platform/unique_fd.h"

namespace velta {

// Another run holds the workspace; what() names it.
class WorkspaceBusyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WorkspaceRunLock {
 public:
  // Takes the lock without waiting; `.velta` is made when missing. Throws WorkspaceBusyError
  // when a run holds it, FileError when the lock file cannot be made or opened. A file system
  // without locks guards nothing and refuses nothing.
  static WorkspaceRunLock take(const std::filesystem::path& workspaceRoot);

 private:
  WorkspaceRunLock(UniqueFd folder, std::shared_ptr<UniqueFd> fd, InternalFolder::Hold records)
      : folder_(std::move(folder)), fd_(std::move(fd)), records_(std::move(records)) {}
  UniqueFd folder_;                // the workspace folder, locked
  std::shared_ptr<UniqueFd> fd_;   // run.lock, locked; replaced when `.velta` is made again
  InternalFolder::Hold records_;
};

}  // namespace velta
