#include "workspace/workspace_run_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "workspace/workspace_manager.h"

namespace velta {

WorkspaceRunLock WorkspaceRunLock::take(const std::filesystem::path& workspaceRoot) {
  WorkspaceManager::prepare(workspaceRoot);
  InternalFolder::Hold records = InternalFolder::hold(workspaceRoot / ".velta");
  UniqueFd fd = openLockFile(workspaceRoot / ".velta" / "run.lock");
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    throw WorkspaceBusyError("Another run is already using the workspace " + workspaceRoot.string() +
                             "; wait for it to end or choose another workspace.");
  }
  return WorkspaceRunLock(std::move(records), std::move(fd));
}

}  // namespace velta
