// Namespaces: the command's own processes, mounts and ids, made by its first process.
#pragma once

#include <string>

namespace velta::kernel {

// Whether a process can be made with these clone flags here: 0, or the errno that refused it.
int probeNamespaces(int flags);

// Whether a process made with these clone flags (pid and mount namespaces, and a user namespace
// when `uidMap` is given) can mount a /proc of its own: 0, or the errno that refused it.
int probeOwnProc(int flags, const std::string& uidMap, const std::string& gidMap);

// In the first process of a new user namespace, only system calls: maps its one user and group
// ("<id> <id> 1\n") with setgroups denied. Returns 0 or the errno.
int mapOwnIds(const std::string& uidMap, const std::string& gidMap);

}  // namespace velta::kernel
