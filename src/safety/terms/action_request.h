// ActionRequest: one action a tool wants to take, as it is put to the policy gate.
// A plain value; safe to copy between threads.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"

namespace velta {

struct ActionRequest {
  // There is no kind for a read inside the workspace: such reads never reach the gate.
  enum class Kind {
    shellCommand,
    appleScript,
    fileWrite,  // a write inside the workspace
    fileWriteOutsideWorkspace,
    fileReadOutsideWorkspace,
  };

  Kind kind = Kind::shellCommand;
  // The command line, the AppleScript source, or the absolute path of the file.
  std::string payload;
  // The working folder of the action: the task's workspace folder.
  std::filesystem::path cwd;
  // The model's explanation of the call; for approval prompts only, never read by the engine.
  std::optional<std::string> explanation;
  // The allow-rule patterns that approving and remembering stores, in order: filled in by the
  // gate on a shell command it asks about, so the prompt can show them before the answer; empty
  // otherwise. The gate stores no pattern that is not listed here.
  std::vector<std::string> rememberPatterns;
  // The command already ran held by its limit, which refused something: the question is whether
  // to run it once more without one. Only a person can say yes.
  bool withoutLimit = false;

  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

template <>
struct EnumNames<ActionRequest::Kind> {
  static constexpr std::array<std::string_view, 5> names{
      "shellCommand", "appleScript", "fileWrite", "fileWriteOutsideWorkspace",
      "fileReadOutsideWorkspace"};
};

}  // namespace velta
