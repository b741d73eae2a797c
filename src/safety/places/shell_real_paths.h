// Real paths found once per analysis. While a RealPathScope lives on a thread, realPath()
// (shell_paths.h) follows a path one component at a time and remembers the real path of every
// folder and link met, and realLocation() reads each link through the scope's kinds(), so that many words below the same links, or one word
// through a link many times over, cost one lookup per new component instead of a walk of the
// whole path each (a line of 64 KiB of such words once took seconds). Each scope belongs to the
// thread that made it; scopes nest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "safety/places/shell_paths.h"

namespace velta::ShellCommandAnalyzer {

class RealPathScope {
 public:
  RealPathScope();
  ~RealPathScope();
  RealPathScope(const RealPathScope&) = delete;
  RealPathScope& operator=(const RealPathScope&) = delete;

  // The innermost scope on this thread, or none.
  static RealPathScope* current();

  // As realpath(3): the real path of an existing absolute path, or none.
  std::optional<std::string> realPath(std::string_view path);

  // What realLocation() looks up while this scope lives, when its caller brings no lookups of its
  // own: links met by one word are not read again for the next.
  PathKinds& kinds() { return kinds_; }

 private:
  // Why a component could not be passed: it is missing or no folder, a link leads round in a
  // circle, or more links than realpath(3) follows were met.
  enum class Failure { none, missing, circle, tooManyLinks };
  struct Step {
    std::string real;
    bool isFolder = false;
    int links = 0;  // links followed to reach it
    Failure failure = Failure::none;
  };
  // Walks `rest` from the real folder `real`; on success `real` is its real path. Otherwise
  // `failedAt` is the index in `rest` of the component that could not be passed.
  Failure walk(std::string& real, bool& isFolder, std::string_view rest, int& budget, size_t* failedAt);
  Step component(const std::string& folder, std::string_view name, int budget);

  RealPathScope* outer_;
  std::unordered_map<std::string, Step> steps_;  // by the real folder and the name below it
  std::unordered_set<std::string> following_;    // links being followed now
  PathKinds kinds_;
};

}  // namespace velta::ShellCommandAnalyzer
