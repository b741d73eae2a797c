// Where the pipelines of one command line run. cd, pushd and popd move the shell for the
// pipelines after them, so relative words there resolve against the new folder. Each may fail
// and leave the shell where it was, and && and || decide which pipelines run after that, so a
// pipeline may run in one of several folders; the analysis judges it in each. A folder that
// cannot be known before the line runs («cd $DIR») is kept as unknown. Pure values; safe to copy
// between threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safety/shell/shell_split.h"

namespace velta::ShellCommandAnalyzer {

struct Folder {
  std::optional<std::string> path;  // standardised; none when only known at run time
  std::string cause;                // for an unknown folder, the command that moved there
  friend bool operator==(const Folder&, const Folder&) = default;
};

// A folder path longer than PATH_MAX cannot be entered, so following one is pointless; it is
// kept as unknown instead, which also keeps a chain of folder changes linear in the line.
constexpr size_t kLongestFolderPath = 4096;

// The folder at the standardised `path`, or an unknown one when the path is too long.
Folder followedFolder(std::string path);

// What a single-command pipeline does to the shell's folder.
struct FolderChange {
  enum class Kind { moveTo, push, swap, pop, unknown };
  Kind kind = Kind::unknown;
  std::string word;   // the folder word for moveTo and push
  std::string cause;  // the command as written, for an unknown result
};

// The change a command's words (after peelCommand()) make, or none for any other command.
std::optional<FolderChange> folderChange(const std::vector<std::string>& words);

class FolderStates {
 public:
  // Resolves a folder word against a folder (standardised result).
  using Resolver = std::function<std::string(std::string_view word, std::string_view folder)>;

  FolderStates(std::vector<Folder> start, Resolver resolve);

  // The distinct folders the next pipeline may start in, given the operator before it. Never
  // empty: when the pipeline could only run after a change that cannot succeed here («popd» on an
  // empty stack), the folder is unknown, since a shell that started this line may know better.
  std::vector<Folder> folders(Joiner before) const;

  // Moves past one pipeline: `before` and `after` are the operators around it; `change` is what
  // it does to the folder (none for a pipeline of several commands, which run in subshells).
  void advance(Joiner before, Joiner after, const std::optional<FolderChange>& change);

 private:
  struct State {
    Folder folder;
    std::vector<Folder> stack;  // pushd's stack, top last
    bool succeeded = true;      // the status of the last pipeline run
    friend bool operator==(const State&, const State&) = default;
  };

  static bool runsAfter(Joiner before, const State& state);
  std::optional<State> applied(const FolderChange& change, State state) const;

  std::vector<State> states_;
  Resolver resolve_;
  std::string failedCause_;  // the last change that could not succeed
};

}  // namespace velta::ShellCommandAnalyzer
