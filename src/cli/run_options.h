// The options of a headless run (--run) and of the offline mock run (--run-mock), and their
// parser. Parsing is pure: it reads no file and no environment variable and checks no model,
// provider or folder; the run itself does that.
//
// parseRunOptions() never throws: a malformed command line comes back as a CLIUsageError whose
// message the front end prints above the usage text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/safety_mode.h"

namespace velta::AgentCLI {

// The task of a mock run started without one.
inline constexpr std::string_view kDefaultMockTask =
    "Create a demo folder in the workspace with a shell command and verify it exists.";

struct RunOptions {
  std::string task;
  std::optional<std::string> modelSpec;  // "<id>" or "<provider>/<id>", verbatim
  SafetyMode mode = SafetyMode::guarded;
  std::optional<std::string> workspacePath;
  std::optional<int64_t> maxSteps;  // at least 1
  bool autoApprove = false;         // --yes, or a mock run
  bool allowDestructive = false;
  bool mock = false;
  std::optional<double> compactionThreshold;  // strictly between 0 and 1
  // The arguments skipped as unknown, in order; the run names each on standard error.
  std::vector<std::string> ignored;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

struct CLIUsageError {
  std::string message;

  friend bool operator==(const CLIUsageError&, const CLIUsageError&) = default;
};

using RunOptionsResult = std::variant<RunOptions, CLIUsageError>;

// `arguments` as the process received them, program path first. Options match only arguments
// exactly equal to them; unknown arguments are skipped (and listed in `ignored`), except one that joins a known option and
// a value with "=" («--mode=manual»), which would otherwise be dropped unnoticed: it is an
// error naming the spaced form. A later option overwrites an earlier one; the first error ends
// parsing.
RunOptionsResult parseRunOptions(const std::vector<std::string>& arguments);

// The line naming an argument a mode skips: "Ignored unknown option “--workspce”." for one that
// begins with "-", "Ignored unexpected argument “ws”." for any other; control characters escaped.
std::string ignoredArgumentLine(std::string_view argument);

// The message for an argument "--<option>=<value>" whose option is one of `valueOptions` (they
// take the next argument as their value: "Use --mode manual instead of --mode=manual.") or of
// `flags` (they take none: "--yes takes no value."); nullopt for any other argument.
std::optional<std::string> attachedValueMessage(std::string_view argument,
                                                std::initializer_list<std::string_view> valueOptions,
                                                std::initializer_list<std::string_view> flags = {});

}  // namespace velta::AgentCLI
