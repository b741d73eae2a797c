// WorkspaceRunLock: a run's hold on its workspace, an exclusive lock on `.velta/run.lock` kept for
// the run's life. Both programs take it before a run starts, so a second run in a folder a run
// already uses is refused instead of the two writing over each other's transcript and state. The
// kernel drops the lock when the process ends, however it ends. The run's `.velta` is held open
// with it, so the run's records stay writable whatever a command does to the folders above.
//
// Thread rule: one owner; the lock belongs to the open file, so a second take() in the same
// process is refused too.
#pragma once

#include <filesystem>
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
  WorkspaceRunLock(InternalFolder::Hold records, UniqueFd fd) : records_(std::move(records)), fd_(std::move(fd)) {}
  InternalFolder::Hold records_;
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace velta
