#include "workspace/workspace_run_lock.h"

#include <sys/file.h>

#include <fcntl.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_error.h"
#include "platform/file_lock.h"
#include "workspace/workspace_manager.h"

namespace velta {

namespace {

// Locks `fd` without waiting: false when another holds it. A file system without locks guards
// nothing and refuses nothing.
bool lockNow(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return !(result != 0 && errno == EWOULDBLOCK);
}

}  // namespace

WorkspaceRunLock WorkspaceRunLock::take(const std::filesystem::path& workspaceRoot) {
  WorkspaceManager::prepare(workspaceRoot);
  auto busy = [&] {
    return WorkspaceBusyError("Another run is already using the workspace " + workspaceRoot.string() +
                              "; wait for it to end or choose another workspace.");
  };
  UniqueFd folder(::open(workspaceRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throwFileError("cannot open folder", workspaceRoot, errno);
  if (!lockNow(folder.get())) throw busy();
  auto fd = std::make_shared<UniqueFd>(openLockFile(workspaceRoot / ".velta" / "run.lock"));
  if (!lockNow(fd->get())) throw busy();
  // Made again under the run (a clean that took it): whole again, ignored by git and locked.
  const std::filesystem::path records = workspaceRoot / ".velta";
  InternalFolder::Hold hold = InternalFolder::hold(records, [fd, records](int folderFd) {
    try {
      writeFileAtomicallyAt(folderFd, ".gitignore", "*\n", records / ".gitignore");
    } catch (const std::exception&) {
      // The records are still written; only git's view of them is not mended.
    }
    UniqueFd lock(::openat(folderFd, "run.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lock.valid() && lockNow(lock.get())) *fd = std::move(lock);
  });
  return WorkspaceRunLock(std::move(folder), std::move(fd), std::move(hold));
}

}  // namespace velta
