// Telling a refusal of the limit from the command's other failures, by the command's own words.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/execution_limit.h"

namespace velta {

// When the output of a command run under `limit` says something was refused, whatever its exit
// status: one line naming the limit and what it holds, and quoting the command's own words (a
// place named there is the command's claim, not a fact). Nothing when no refusal shows, when the
// place named is one this program could not reach either, or when no limit was held (none,
// containment off, no Landlock). Under read-only a failed connection counts too.
std::optional<std::string> refusalLine(ExecutionLimit limit, const std::string& output,
                                       const std::filesystem::path& home);

}  // namespace velta
