// What a command leaves in the repositories git may enter, judged once its last process has ended.
// Every repository in the workspace is found as git finds one (exec/workspace_walk.h): a .git
// folder or file at any depth, a folder git takes for a git folder by what is in it (a bare or
// dotfiles repository), the git folder the user's environment names, and the common folders,
// worktrees and submodule folders they lead to; before the launch and again after. Besides their
// settings files, those the settings pull in (include.path, includeIf) and the user's own
// settings pull in are settings too; a hooks or template folder the user's settings name in the
// workspace is held like a git folder's hooks.
//
// Where the view can (a mount namespace), each settings file is staged: the command reads and
// writes a copy of its own (`stage`), so the user's file never holds a value no one judged, while
// the command or a job of it runs. After it, only the copy's changes to settings that run nothing
// (`settingRunsNothing`, safety/programs/git_settings.h) are merged into the user's file, whole,
// in its mode; the rest is kept beside it as "<name>.set-aside" and said. Where no view stages them, each file is compared with
// what it was at launch and every change that would run something is undone in place, the
// command's version kept the same way. The settings are read in-process (exec/git_settings_file.h):
// the check runs no program, so nothing a command wrote on any PATH runs. A repository the command
// made keeps its hooks only when they are git's samples; a .git file or common-folder pointer the
// command made that leads out of the repositories found is set aside; `core.worktree` is kept only
// where it names the repository's own work tree; a command a sequencer's list gained (exec) is
// made a comment. Other version control systems' repositories (otherRepositoryTools(): a .hg,
// _darcs or .bzr folder at any depth) are judged alike, with no merge: what the tool reads there
// to decide what to run, and what that pulls in (where a link in its place leads, what hg's
// settings %include) in the workspace, is held read-only by the view where it was a file at
// launch, and otherwise put back as it was, the command's version set aside.
//
// Race-free: the check opens everything by descriptor beneath the workspace opened at launch,
// never follows a link and never resolves a path twice. check() runs with no process of the
// command left, so nothing changes what it reads. While jobs still run (checkWhileRunning), a
// file is put right by swapping it out in one step, never by writing over it: a version a job
// wrote since it was read is kept beside it and judged in turn.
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

// A settings file's content as git reads it (no includes): key and value pairs in file order, a
// key given alone with an empty value; nothing when git refuses it.
std::optional<std::vector<std::pair<std::string, std::string>>> parsedSettings(const std::string& bytes);

class RepositoryWatch {
 public:
  // Before the launch: the repositories in `workspace` (its real path) and their settings, but
  // for those in `programFolders` (real paths): the program's own temporary folders, which it
  // removes. `environment` ("NAME=value") is the user's: where their home, their settings and a
  // git folder they name are. Nothing when the workspace cannot be opened.
  static std::shared_ptr<RepositoryWatch> take(const std::string& workspace,
                                               const std::vector<std::string>& programFolders = {},
                                               const std::vector<std::string>& environment = {});
  ~RepositoryWatch();

  // The git folders and .git files found at launch, as paths, for the view to hold.
  const std::vector<std::string>& gitFolders() const { return gitFolders_; }
  const std::vector<std::string>& dotGitFiles() const { return dotGitFiles_; }
  // The hooks folders in the workspace that the settings name (core.hooksPath), as they were at
  // launch: held read-only like a git folder's own hooks. One that is the workspace or holds a
  // work tree is not among them: ordinary work happens there, and its hooks are judged after.
  const std::vector<std::string>& hookFolders() const { return hookFolders_; }
  // The template folders the user's settings name in the workspace (init.templateDir): git copies
  // them whole into every repository it makes, so the view holds them read-only.
  const std::vector<std::string>& heldFolders() const { return heldFolders_; }
  // Mercurial's and Darcs' files in their repository folders that decide what they run, as found
  // at launch: held read-only like hooks.
  const std::vector<std::string>& otherToolFiles() const { return otherToolFiles_; }

  // Before the launch, once, where a view will bind them: a copy of each settings file that is
  // a file now, in `temporary` (the command's own folder), and a link to it. Returns each real
  // file's path with the link the view binds over it.
  std::vector<std::pair<std::string, std::string>> stage(const std::string& temporary);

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
  // While the command's line or its jobs still run: what it left live in place (a repository it
  // made, a sequencer's list, settings no view stages) is judged as check() judges it, so that the
  // user's git does not run it meanwhile; staged copies wait for check(). `lineRuns`: the line
  // itself has not returned, and a sequencer's list it made is left to its own rebase. A pointer
  // git is still writing (empty, or naming a folder not made yet) stops every git there, so it
  // waits for a later round. May run any number of times before check(), none after.
  Outcome checkWhileRunning(bool lineRuns = false);

  // The workspace whose check could not undo something, with the line that says what; nothing
  // when every check there has restored.
  static std::optional<std::string> unrestoredIn(const std::string& workspace);

  // What was found at launch, as text, and journaled as a check still to run (made_outside.h)
  // until this watch is checked or dropped: a program killed before its check leaves the record,
  // and the next start runs the check from it.
  // `withHooks`: with the hooks folders' entries, which no view holds read-only. Without them,
  // checks while the command runs leave the hooks to the view, and the check after it.
  std::string launchState(bool withHooks) const;
  void keepPending(bool withHooks);

  // A watch of `workspace` as `state` (launchState) found it at launch, taken again now: what was
  // not there then is what the command made. Nothing when the workspace cannot be opened or the
  // state cannot be read. The environment is the launch's, where the state holds it.
  static std::shared_ptr<RepositoryWatch> resume(const std::string& workspace, const std::string& state,
                                                 const std::vector<std::string>& environment = {});

  using Entry = DotGitEntry;

 private:
  RepositoryWatch() = default;
  // take() but for holding the settings' baselines (hold()).
  static std::shared_ptr<RepositoryWatch> found(const std::string& workspace,
                                                const std::vector<std::string>& programFolders,
                                                const std::vector<std::string>& environment);
  void hold();
  Outcome judge(bool last, bool lineRuns = false);

  std::string workspace_;
  std::vector<std::string> skipped_;  // relative to the workspace
  UniqueFd root_;
  std::vector<std::string> gitFolders_, dotGitFiles_, hookFolders_, heldFolders_;
  std::optional<std::string> namedGitDir_;  // GIT_DIR, relative to the workspace
  std::vector<std::string> environment_;    // what of the user's environment it was found by
  // Relative to the workspace: each .git entry at launch, each git folder, each settings file's
  // bytes (absent: no such file) and each common-folder pointer's.
  std::map<std::string, Entry> dotGits_;
  std::set<std::string> folders_;
  std::map<std::string, std::optional<std::string>> settings_, pointers_, todos_;
  std::map<std::string, unsigned> modes_;  // each settings file's at launch
  // Each other tool's repository folder at launch, and what the tool reads in each (relative to
  // the workspace; a file's bytes, none for an entry that is no file).
  std::map<std::string, Entry> dotHgs_;
  std::map<std::string, std::optional<std::string>> otherSettings_;
  std::map<std::string, std::string> otherLinks_;  // where each that was a link led
  std::map<std::string, std::string> otherPulled_;  // those pulled in, and by which tool
  std::vector<std::string> otherToolFiles_;
  // The settings files that lie outside any git folder: what settings pull in.
  std::set<std::string> included_;
  struct Staged {
    std::string file;   // relative to the workspace
    UniqueFd folder;    // the copy's, in the command's temporary folder
    std::string launched;
  };
  std::vector<Staged> staged_;
  // The hooks and info folders of the repositories found at launch, and the hooks folders the
  // settings name.
  std::unique_ptr<ControlWatch> controls_;
  bool checked_ = false;
  bool held_ = false;
  bool hooksHeld_ = false;  // by the command's view
  std::string pending_;  // the journal's record of this check, while it is to run
};

}  // namespace velta
