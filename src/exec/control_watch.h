// What git runs from a repository's own folders, held by effect: each hooks folder (the git
// folder's own and one the settings name), and info/ (attributes name filter and diff drivers).
// Where the kernel gives no view of the command's own, nothing holds these folders read-only while
// it runs; so their entries are recorded at launch and, once its last process has ended, every
// entry that is new or changed is set aside as "<name>.set-aside" (a file loses its execute bits)
// and what the command removed or changed is put back from the launch copy. Where the view holds
// them, the same check finds nothing to do.
//
// A hooks folder that is also where ordinary work happens (the workspace itself, or a folder that
// holds a work tree), named so or reached through the user's link, is no view's to hold: there
// only the entries named as git's hooks are judged, and every other entry is left as the command
// left it.
//
// Race-free: the check opens each folder by descriptor beneath the workspace, one component at a
// time, follows no link and resolves no path twice; no process of the command is left.
//
// Thread rule: a watch is checked from one thread at a time; a check may run again (while a job of
// the command still runs, and after it), each judging what changed since launch.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace velta {

// Every name git runs as a hook from a hooks folder.
const std::vector<std::string>& gitHookNames();

class ControlWatch {
 public:
  // Before the launch: the entries of `folders` and, of `shared` (hooks folders where ordinary
  // work happens too; "" is the workspace), those named as git's hooks; all relative to the
  // workspace open as `root`, whose real path is `workspace`. Folders missing at launch are
  // recorded as missing.
  static std::unique_ptr<ControlWatch> take(int root, const std::string& workspace,
                                            const std::vector<std::string>& folders,
                                            const std::vector<std::string>& shared = {});

  // One line per thing done, each with whether it was undone.
  struct Outcome {
    std::vector<std::pair<std::string, bool>> lines;
  };
  // Sets aside what is new or changed and puts back what was; what it set aside is left by the
  // next check.
  Outcome check();

  // An entry as found: what identifies it, and the bytes of a small file or a link's target, from
  // which it can be put back.
  struct Entry {
    unsigned mode = 0;  // type and permission bits
    unsigned long long inode = 0, size = 0;
    long long mtime = 0, ctime = 0;  // nanoseconds
    std::optional<std::string> bytes;
    bool operator==(const Entry&) const = default;
  };
  // A folder as found at launch: the entry in its place (nothing: absent; a link the user made
  // there is kept as it is and what it leads to in the workspace watched too) and, when it is a
  // folder, its entries (when shared, those named as hooks).
  struct Folder {
    bool present = false;
    bool shared = false;
    std::optional<Entry> self;
    std::map<std::string, Entry> entries;
  };

  // The folders as found at launch, by path relative to the workspace; and the same taken for
  // those found now, for a check that resumes one a killed program left.
  const std::map<std::string, Folder>& launched() const { return folders_; }
  void launchedAs(std::map<std::string, Folder> folders) { folders_ = std::move(folders); }

 private:
  ControlWatch() = default;
  UniqueFd root_;
  std::string workspace_;
  std::map<std::string, Folder> folders_;  // by path relative to the workspace
};

}  // namespace velta
