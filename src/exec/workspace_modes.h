// The workspace's own folders as the program relies on them: the workspace itself and its `.velta`
// with the folders in it. A contained command may write inside the workspace, but a mode or owner
// it gives these folders would lock the program out of its records (or let others in); after the
// command's last process has ended, each is compared with what it was at launch and put back.
//
// Race-free: each folder is opened once at launch (never following a link) and checked and put
// back through that descriptor, whatever the command renamed or linked in its place.
//
// Thread rule: a hold is checked once, from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velta {

class WorkspaceModes {
 public:
  // At launch; nothing when the workspace (its real path) cannot be opened.
  static std::shared_ptr<WorkspaceModes> take(const std::string& workspace);

  // After the command's last process: one line per folder put back, for the step's output;
  // `restored` false when one could not be (then also said).
  struct Outcome {
    std::vector<std::string> lines;
    bool restored = true;
    std::vector<std::string> unrestored = {};  // the lines that say what could not be put back
  };
  Outcome check();

 private:
  struct Held {
    std::string shown;  // as the step names it
    std::string path;
    UniqueFd fd;        // O_PATH
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
  };
  std::vector<Held> held_;
};

}  // namespace velta
