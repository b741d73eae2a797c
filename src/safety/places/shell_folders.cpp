/*
 * Follows the folders a shell line's commands may run in while cd, pushd and popd change them.
 * folderChange turns a command's words into a change, and FolderStates keeps every outcome still
 * possible: a folder, its pushd stack and whether the last command succeeded. Ask folders() about
 * a command before calling advance() for it, since advance() replaces the states with those after
 * it. What cannot be followed becomes a folder without a path that carries the cause.
 */
#include "safety/places/shell_folders.h"

#include <algorithm>

#include "safety/shell/shell_lexer.h"
#include "safety/places/shell_paths.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// More states than this means too many folder changes to follow: the folder becomes unknown.
constexpr size_t kMostStates = 8;

}  // namespace

Folder followedFolder(std::string path) {
  if (path.size() > kLongestFolderPath) return {std::nullopt, "a folder path too long to follow"};
  return {std::move(path), {}};
}

std::optional<FolderChange> folderChange(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  const std::string name = commandName(words.front());
  if (name != "cd" && name != "pushd" && name != "popd") return std::nullopt;
  FolderChange change;
  change.cause = joinedWords(words);
  std::vector<std::string> operands;
  bool options = false;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--") {
      operands.insert(operands.end(), words.begin() + ptrdiff_t(i + 1), words.end());
      break;
    }
    // A lone "-" is an operand, and so is "+1" for cd, where it can only name a folder.
    if ((words[i].starts_with('-') || (name != "cd" && words[i].starts_with('+'))) && words[i] != "-") {
      options = true;  // cd's -L, -P; pushd's and popd's -n and +N, -N reorder the stack
      continue;
    }
    operands.push_back(words[i]);
  }
  if (name == "cd") {
    std::string word = operands.empty() ? "~" : operands.front();
    if (word == "-" || knownOnlyAtRunTime(word)) return change;  // unknown: «cd -» goes to $OLDPWD
    change.kind = FolderChange::Kind::moveTo;
    change.word = std::move(word);
    return change;
  }
  // Options do not matter to cd above, but here they can reorder the stack, so the change stays
  // unknown.
  if (options) return change;
  if (name == "popd") {
    change.kind = operands.empty() ? FolderChange::Kind::pop : FolderChange::Kind::unknown;
    return change;
  }
  if (operands.empty()) {
    change.kind = FolderChange::Kind::swap;
  } else if (!knownOnlyAtRunTime(operands.front())) {
    change.kind = FolderChange::Kind::push;
    change.word = operands.front();
  }
  return change;
}

FolderStates::FolderStates(std::vector<Folder> start, Resolver resolve) : resolve_(std::move(resolve)) {
  for (auto& folder : start) states_.push_back({std::move(folder), {}, true});
}

bool FolderStates::runsAfter(Joiner before, const State& state) {
  if (before == Joiner::andThen) return state.succeeded;
  if (before == Joiner::orElse) return !state.succeeded;
  return true;
}

std::vector<Folder> FolderStates::folders(Joiner before) const {
  std::vector<Folder> out;
  for (const auto& state : states_) {
    if (runsAfter(before, state) && std::find(out.begin(), out.end(), state.folder) == out.end()) {
      out.push_back(state.folder);
    }
  }
  // Reached when no state lets the command run, as in «popd && ls» with an empty stack: the answer
  // is an unknown folder blamed on the popd, not an empty list.
  if (out.empty()) out.push_back({std::nullopt, failedCause_});
  return out;
}

std::optional<FolderStates::State> FolderStates::applied(const FolderChange& change, State state) const {
  auto moved = [&](const std::string& word) -> Folder {
    if (!state.folder.path) return state.folder;  // relative to a folder no one knows
    return followedFolder(resolve_(word, *state.folder.path));
  };
  switch (change.kind) {
    case FolderChange::Kind::moveTo:
      state.folder = moved(change.word);
      return state;
    case FolderChange::Kind::push: {
      // The new folder is worked out before the old one is moved to the stack, because moved()
      // reads it.
      Folder next = moved(change.word);
      state.stack.push_back(std::move(state.folder));
      state.folder = std::move(next);
      return state;
    }
    case FolderChange::Kind::swap:
      if (state.stack.empty()) return std::nullopt;  // pushd with no other folder fails
      std::swap(state.folder, state.stack.back());
      return state;
    case FolderChange::Kind::pop:
      if (state.stack.empty()) return std::nullopt;  // popd on an empty stack fails
      state.folder = std::move(state.stack.back());
      state.stack.pop_back();
      return state;
    case FolderChange::Kind::unknown:
      break;
  }
  // The stack goes too, since «pushd +1» may have reordered it.
  state.folder = {std::nullopt, change.cause};
  state.stack.clear();
  return state;
}

// Keeps both outcomes of a command that runs in the foreground. From /a, «cd b» leaves /a/b as
// succeeded and /a as failed, so a command after «;» may run in either, after «&&» only in /a/b
// and after «||» only in /a. A state the joiner skips passes through unchanged.
void FolderStates::advance(Joiner before, Joiner after, const std::optional<FolderChange>& change) {
  std::vector<State> next;
  auto keep = [&](State state) {
    if (std::find(next.begin(), next.end(), state) == next.end()) next.push_back(std::move(state));
  };
  for (State state : states_) {
    if (!runsAfter(before, state)) {
      keep(std::move(state));
    } else if (after == Joiner::background) {
      state.succeeded = true;  // the pipeline runs in a subshell: the folder stays
      keep(std::move(state));
    } else {
      if (change) {
        if (auto moved = applied(*change, state)) {
          moved->succeeded = true;
          keep(std::move(*moved));
        } else {
          failedCause_ = change->cause;
        }
      } else {
        state.succeeded = true;
        keep(state);
      }
      state.succeeded = false;
      keep(std::move(state));
    }
  }
  // Joined by «;», each cd to a new folder doubles the states: three give 8, which is still
  // followed, and a fourth gives 16. One unknown state for each outcome remains, so a later «&&»
  // or «||» still finds one that runs.
  if (next.size() > kMostStates) {
    const Folder unknown{std::nullopt, "too many folder changes"};
    next = {{unknown, {}, true}, {unknown, {}, false}};
  }
  states_ = std::move(next);
}

}  // namespace velta::ShellCommandAnalyzer
