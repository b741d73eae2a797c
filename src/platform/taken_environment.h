// Environment variables the program takes out of its own environment at start (the API keys):
// their values stay in this process's memory only. The process's environment block, which
// /proc/<pid>/environ shows to every process of the same user, holds blanks in their place, and
// the variables are removed, so no child started later inherits them either.
//
// Thread rule: takeEnvironmentVariables() runs once, before the process starts any other thread
// (the environment cannot be changed safely while another thread may read it). Afterwards the
// taken values are only read; takenEnvironmentVariable() is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

// Keeps the value of each of `names` that is present, overwrites the value's bytes in the
// environment block with NUL bytes, then removes the variable.
void takeEnvironmentVariables(const std::vector<std::string_view>& names);

// The value a taken variable had (an empty one included); nullopt when it was absent or not
// taken.
std::optional<std::string> takenEnvironmentVariable(std::string_view name);

}  // namespace velta
