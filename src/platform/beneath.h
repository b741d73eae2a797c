// Folders reached by descriptor beneath a folder already open, one component at a time and
// following no link, so that what another process makes meanwhile cannot lead a walk elsewhere;
// and what is set aside in such a folder.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace velta {

// `folder/name`, or `name` alone where the folder is the root ("").
std::string joinedPath(const std::string& folder, const std::string& name);

struct Reached {
  UniqueFd folder;     // the whole path, or the last folder reached before `failed`
  std::string failed;  // the first component not opened, as the path up to it; empty when all were
  int error = 0;       // why it was not
};

// Opens `relative` (components split on '/', empty ones and "." skipped; "" is `root` itself)
// beneath `root` with `flags` (O_RDONLY to list it, O_PATH to hold it). With `create`, a missing
// component is made with that mode first.
Reached reachBeneath(int root, const std::string& relative, int flags = O_RDONLY,
                     std::optional<mode_t> create = std::nullopt);

// reachBeneath's folder when the whole path was reached, else none (errno says why).
UniqueFd openBeneath(int root, const std::string& relative);

// Calls `take` with "<name>.set-aside", then "<name>.set-aside-2" and on, while it answers EEXIST
// (it answers 0 when it took the name, else an errno); the name taken, or nothing (errno says why).
std::optional<std::string> underAsideName(const std::string& name, const std::function<int(const std::string&)>& take);

// Takes the execute bits of the file `name` in `folder`, if it is one: what is set aside runs nothing.
void takeExecuteBits(int folder, const std::string& name);

// Renames `name` in `folder` (or the entry `from` there) to "<name>.set-aside", numbered when
// taken, never over an entry that appeared meanwhile, and takes a file's execute bits; the new
// name, or nothing (errno says why).
std::optional<std::string> setAside(int folder, const std::string& name, const std::string& from = {});

}  // namespace velta
