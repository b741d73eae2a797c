// seccomp: the system calls a contained command may not make whatever the file system allows:
// sockets by family (Unix sockets only where the rest of the hold keeps them the command's own),
// io_uring, typing into a terminal, the user's keyrings (by their special
// ids, and every change or link of a keyring by its number), another
// architecture's calls; and, where the rest of the kernel's hold is missing, changes of modes,
// owners, times and attributes and truncation by path.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/execution_limit.h"

namespace velta::seccomp {

// The architectures whose system call numbers the filter knows.
enum class Architecture { x86_64, aarch64 };

// This build's architecture, when the filter knows it.
std::optional<Architecture> nativeArchitecture();

// What the rest of the kernel's hold leaves to the filter.
struct FilterNeeds {
  // The command has a mount namespace, whose view keeps everything outside the writable places
  // read-only. Without one, read-only refuses every change of mode, owner, time or extended
  // attribute and every truncation by path, wherever it is aimed.
  bool mountNamespace = true;
  // Landlock refuses a truncation it did not grant (its third version on). Without that, every
  // truncation by path is refused: truncate(2), an open with O_TRUNC but not for writing (which
  // Landlock never checks), and openat2, whose flags the filter cannot read.
  bool landlockTruncates = true;
  // The view keeps every Unix socket but those in the command's own writable places out of its
  // reach, and Landlock keeps it from the abstract ones of others: Unix sockets are the
  // command's own, and allowed under either limit. Without both, none is opened.
  bool ownUnixSockets = false;
};

// The filter for a command held to `limit` on `architecture` (this machine's when not given);
// empty where the architecture is not one it knows.
std::vector<sock_filter> commandFilter(ExecutionLimit limit, const FilterNeeds& needs);
std::vector<sock_filter> commandFilter(ExecutionLimit limit, const FilterNeeds& needs, Architecture architecture);

// In the child, only system calls: the calling process is held by `filter` from now on (nothing
// when it is empty). Returns 0 or the errno.
int install(const std::vector<sock_filter>& filter);

}  // namespace velta::seccomp
