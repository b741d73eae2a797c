// Other version control systems' repositories: the folder that makes one where it lies, and what
// the tool reads there to decide what to run. One table for the gate, the search and the check
// after a command. Constant; safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace velta {

struct OtherRepositoryTool {
  std::string_view folder;   // ".hg"
  std::string_view name;     // "Mercurial", as said to the user
  std::string_view command;  // "hg"
  // Below the folder: settings that run programs, and pointers to where more is read.
  std::span<const std::string_view> files;
  // Those of `files` that may pull in more files ("%include <path>").
  std::span<const std::string_view> including = {};
};

std::span<const OtherRepositoryTool> otherRepositoryTools();

// The tool whose repository folder `name` is (".hg"); none for any other name.
const OtherRepositoryTool* otherRepositoryToolFor(std::string_view name);

}  // namespace velta
