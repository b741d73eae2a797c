// The kind of an action in the words approval prompts use, shared by the terminal's and the
// window's prompts.
#pragma once

#include <string_view>

#include "safety/terms/action_request.h"

namespace velta {

inline std::string_view actionKindText(ActionRequest::Kind kind) {
  switch (kind) {
    case ActionRequest::Kind::shellCommand: return "shell command";
    case ActionRequest::Kind::appleScript: return "AppleScript";
    case ActionRequest::Kind::fileWrite: return "file write (workspace)";
    case ActionRequest::Kind::fileWriteOutsideWorkspace: return "file write OUTSIDE the workspace";
    case ActionRequest::Kind::fileReadOutsideWorkspace: return "file read OUTSIDE the workspace";
  }
  return "action";
}

}  // namespace velta
