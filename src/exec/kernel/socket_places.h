// Which Unix sockets a contained command's view shows. A socket on the file system is reached by
// anyone who may look its path up and write to it, whatever a read-only mount or Landlock allows,
// and the user's services listen on such sockets (the session bus, systemd, container engines,
// ssh and gpg agents, the display, terminal multiplexers). So the view shows none but those in the
// places the command writes: the folders services make their sockets in, and each folder that
// holds a bound socket at launch, are fixed as they are at launch with their sockets left out (no
// socket made there later appears either); a socket at launch in a folder that cannot be fixed is
// hidden itself. Abstract sockets are Landlock's to scope.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exec/kernel/view.h"

namespace velta::kernel {

// The paths of the sockets bound on the file system that `procNetUnix` (the text of
// /proc/net/unix) lists: absolute ones only, each once. An abstract name, or a path bound relative
// to its binder's folder, is left out.
std::vector<std::string> boundSocketPaths(std::string_view procNetUnix);

// boundSocketPaths() of this network namespace's sockets now; nothing when they cannot be read.
std::vector<std::string> boundSocketsNow();

struct SocketPlaces {
  // The folders services make their sockets in (/run, the user's runtime folder, /tmp…), as given,
  // each with how many levels of folders below it are fixed too.
  std::vector<std::pair<std::string, int>> roots;
  // What boundSocketPaths() found at launch.
  std::vector<std::string> bound;
  // What the command writes, in real paths: a socket there is its own.
  std::vector<std::string> writes;
};

// Adds to `view` (its writable places, layers and masks already set) the fixed folders and masks
// that keep every socket of `places` outside the command's writes out of its reach. Keeps
// `view.fixed` outer folders first.
void holdSocketPlaces(MountView& view, const SocketPlaces& places);

}  // namespace velta::kernel
