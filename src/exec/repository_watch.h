// What a command leaves in the repositories git may enter, judged once its last process has ended.
// Every repository in the workspace is found by what is on disk (a .git folder or file at any
// depth, exec/workspace_walk.h; the common folders, worktrees and submodule folders they lead to),
// before the launch and again after. Settings may be written by any line: after the command, each settings
// file is read with git's own parser and compared with what it was before, and only changes to
// settings that run nothing are kept (`settingRunsNothing`, safety/programs/git_settings.h); every other change is undone, the
// command's version kept beside it as "<name>.set-aside". A repository the command made keeps its
// hooks only when they are git's samples, and a .git file or common-folder pointer the command
// made that leads out of the repositories found is set aside.
//
// Race-free: the check opens everything by descriptor beneath the workspace opened at launch,
// never follows a link and never resolves a path twice. It runs with no process of the command
// left, so nothing changes what it reads.
//
// Thread rule: a watch is checked once, from any thread; different watches may be checked at once
// (a process-wide lock makes their checks one at a time).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exec/control_watch.h"
#include "exec/workspace_walk.h"
#include "platform/unique_fd.h"
#include "safety/programs/git_settings.h"

namespace velta {

// A settings file's content parsed by git (`git config --file - --list -z`, no includes, a clean
// environment, no hooks): key and value pairs in file order; nothing when git refuses it.
std::optional<std::vector<std::pair<std::string, std::string>>> parsedSettings(const std::string& bytes);

class RepositoryWatch {
 public:
  // Before the launch: the repositories in `workspace` (its real path) and their settings, but
  // for those in `programFolders` (real paths): the program's own temporary folders, which it
  // removes. Nothing when the workspace cannot be opened.
  static std::shared_ptr<RepositoryWatch> take(const std::string& workspace,
                                               const std::vector<std::string>& programFolders = {});
  ~RepositoryWatch();

  // The git folders and .git files found at launch, as paths, for the view to hold.
  const std::vector<std::string>& gitFolders() const { return gitFolders_; }
  const std::vector<std::string>& dotGitFiles() const { return dotGitFiles_; }
  // The hooks folders in the workspace that the settings name (core.hooksPath), as they were at
  // launch: held read-only like a git folder's own hooks. One that is the workspace or holds a
  // work tree is not among them: ordinary work happens there, and its hooks are judged after.
  const std::vector<std::string>& hookFolders() const { return hookFolders_; }

  // After the command's last process: undoes what would run later. One line per thing done for
  // the step's output; `restored` false when something could not be undone (then also said).
  struct Outcome {
    std::vector<std::string> lines;
    bool restored = true;
    // The settings undone that run or reach something, as "<key> in <file>".
    std::vector<std::string> settingsUndone = {};
    // The lines of `lines` that say what could not be undone.
    std::vector<std::string> unrestored = {};
  };
  Outcome check();

  // The workspace whose check could not undo something, with the line that says what; nothing
  // when every check there has restored.
  static std::optional<std::string> unrestoredIn(const std::string& workspace);

  using Entry = DotGitEntry;

 private:
  RepositoryWatch() = default;

  std::string workspace_;
  std::vector<std::string> skipped_;  // relative to the workspace
  UniqueFd root_;
  std::vector<std::string> gitFolders_, dotGitFiles_, hookFolders_;
  // Relative to the workspace: each .git entry at launch, each git folder, each settings file's
  // bytes (absent: no such file) and each common-folder pointer's.
  std::map<std::string, Entry> dotGits_;
  std::set<std::string> folders_;
  std::map<std::string, std::optional<std::string>> settings_, pointers_;
  // The hooks and info folders of the repositories found at launch, and the hooks folders the
  // settings name.
  std::unique_ptr<ControlWatch> controls_;
  bool checked_ = false;
};

}  // namespace velta
