// What follows a command once its last process has ended, owned by one object and run in one
// order. No step runs a program: each reads and writes through what the program opened or made
// itself, so nothing the command wrote can run here.
//
//   1. Staged folders: what the command added in its own copies of the user's folders goes
//      where it belongs, or aside (kernel::mergeStaged). A repository it made there is then
//      judged like any other.
//   2. The workspace's own folders get their modes back: the checks below reach the
//      repositories through them (WorkspaceModes).
//   3. The repositories are judged: staged settings merged or kept aside, hooks and what git
//      reads later put back (RepositoryWatch).
//   4. What appeared in the folders fixed at launch is set aside (kernel::setAsideWhatAppeared).
//   5. What could not be undone is kept on disk for the next command there, or struck off once a
//      check has nothing left (said_later.h).
//   6. The command's temporary folder goes, with everything prepared for it: after the result, on
//      the after-work thread (after_command.h), as no line of the outcome waits for it.
//
// While the command's line or its jobs still run, meanwhile() judges what they leave live in place
// (step 3 for what no view stages) so that the user's git does not run it in the meantime.
//
// Thread rule: run() is called once, from any thread; outcome() after it has returned.
// meanwhile() may be called from any thread, any number of times; after run() it does nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velta {

class PreparedContainment;
class WorkspaceModes;

class CommandAftermath {
 public:
  struct Outcome {
    std::vector<std::string> lines;  // what the steps said, in their order
    bool restored = true;            // false when something could not be undone
    // The settings undone that run or reach something, as "<key> in <file>".
    std::vector<std::string> settingsUndone;
  };

  // `modes` is empty when the command could not change the workspace's folders. `owner` names
  // who may wait for the last step (awaitAfterWork).
  CommandAftermath(std::shared_ptr<PreparedContainment> prepared, std::shared_ptr<WorkspaceModes> modes,
                   std::string workspace, const void* owner = nullptr);
  ~CommandAftermath();
  CommandAftermath(const CommandAftermath&) = delete;
  CommandAftermath& operator=(const CommandAftermath&) = delete;

  void run();
  // What was said and undone, as run()'s; `restored` is run()'s to settle. `lineRuns`: the
  // command's line has not returned (RepositoryWatch::checkWhileRunning).
  Outcome meanwhile(bool lineRuns = false);
  // Whether meanwhile() has anything to judge. Requires: run() has not begun.
  bool judgesMeanwhile() const;
  const Outcome& outcome() const { return outcome_; }

 private:
  std::shared_ptr<PreparedContainment> prepared_;
  std::shared_ptr<WorkspaceModes> modes_;
  std::string workspace_;
  const void* owner_;
  Outcome outcome_;
  std::mutex running_;
  bool ran_ = false;  // Guarded by running_.
};

}  // namespace velta
