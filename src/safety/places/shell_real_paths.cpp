/*
 * Resolves an absolute path by walking it from the root, one name at a time, with results cached
 * for the scope's life. realPath() starts walk(), which hands ordinary names to component(); that
 * looks in steps_, else calls lstat, and for a link calls walk() again on the target. A budget of
 * links still allowed travels through this recursion, and following_ holds the links now open.
 * Scopes on a thread form a stack through outer_, so they must end in reverse order.
 */
#include "safety/places/shell_real_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "safety/places/shell_paths.h"

namespace velta::ShellCommandAnalyzer {

namespace {

thread_local RealPathScope* currentRealPathScope = nullptr;

std::optional<std::string> linkTarget(const std::string& link, off_t size) {
  // One byte more than lstat's size, because readlink cuts silently: a read that fills the buffer
  // may be incomplete, a shorter one is whole. A size of 0, as links under /proc report, starts at
  // PATH_MAX.
  std::string target(size > 0 ? size_t(size) + 1 : size_t(PATH_MAX), '\0');
  while (true) {
    ssize_t read = ::readlink(link.c_str(), target.data(), target.size());
    if (read < 0) return std::nullopt;
    if (size_t(read) < target.size()) {
      target.resize(size_t(read));
      return target;
    }
    if (target.size() >= (1u << 20)) return std::nullopt;
    target.resize(target.size() * 2);  // the link changed since lstat
  }
}

}  // namespace

RealPathScope::RealPathScope() : outer_(currentRealPathScope) { currentRealPathScope = this; }

RealPathScope::~RealPathScope() { currentRealPathScope = outer_; }

RealPathScope* RealPathScope::current() { return currentRealPathScope; }

RealPathScope::Step RealPathScope::component(const std::string& folder, std::string_view name, int budget) {
  std::string key = folder;
  appendComponent(key, name);
  if (auto found = steps_.find(key); found != steps_.end()) return found->second;
  Step step;
  struct stat info {};
  if (::lstat(key.c_str(), &info) != 0) {
    step.failure = Failure::missing;
  } else if (!S_ISLNK(info.st_mode)) {
    step.real = key;
    step.isFolder = S_ISDIR(info.st_mode);
  } else if (budget < 1) {
    step.failure = Failure::tooManyLinks;
    return step;  // a larger budget may pass it
  } else if (!following_.insert(key).second) {
    step.failure = Failure::circle;
    return step;  // remembered once the outermost follower of the link fails
  } else {
    std::optional<std::string> target = linkTarget(key, info.st_size);
    if (!target) {
      step.failure = Failure::missing;
    } else {
      step.real = target->starts_with('/') ? "/" : folder;
      step.isFolder = true;
      // This link costs one, and walk() takes the links inside its target off left: with a budget
      // of 5 and one link inside, left goes 4, 3 and links becomes 2.
      int left = budget - 1;
      step.failure = walk(step.real, step.isFolder, *target, left, nullptr);
      step.links = budget - left;
    }
    following_.erase(key);
    if (step.failure == Failure::tooManyLinks) return step;
  }
  steps_.emplace(std::move(key), step);
  return step;
}

RealPathScope::Failure RealPathScope::walk(std::string& real, bool& isFolder, std::string_view rest, int& budget,
                                          size_t* failedAt) {
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view name = rest.substr(at, end - at);
    const size_t start = at;
    at = end + 1;
    if (name.empty() || name == ".") continue;
    auto fail = [&](Failure failure) {
      if (failedAt != nullptr) *failedAt = start;
      return failure;
    };
    if (!isFolder) return fail(Failure::missing);  // nothing is below a file
    if (name == "..") {
      // /a/b becomes /a, while /a and / both give /, as the root's slash is kept.
      real.resize(std::max<size_t>(real.rfind('/'), 1));  // real is free of links
      continue;
    }
    Step step = component(real, name, budget);
    if (step.failure != Failure::none) return fail(step.failure);
    // A remembered step comes back without a look at budget, so its cost is checked here: 3 links
    // with 2 left fail.
    if (step.links > budget) return fail(Failure::tooManyLinks);
    budget -= step.links;
    real = std::move(step.real);
    isFolder = step.isFolder;
  }
  return Failure::none;
}

std::optional<std::string> RealPathScope::realPath(std::string_view path) {
  std::string real = "/";
  bool isFolder = true;
  int budget = static_cast<int>(kMostLinksFollowed);
  if (walk(real, isFolder, path, budget, nullptr) != Failure::none) return std::nullopt;
  // walk() skips the empty name after a trailing slash, so a file written like a folder is caught
  // here.
  if (path.ends_with('/') && !isFolder) return std::nullopt;
  return real;
}

}  // namespace velta::ShellCommandAnalyzer
