// The environment a child process starts with: the program's own, with PWD set to the working
// folder and VELTA_AGENT set to "1", and without the providers' API-key variables. Pure
// functions; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velta {

// "NAME=value" entries of the running program's environment, read afresh.
std::vector<std::string> processEnvironment();

// `parent` ("NAME=value" entries) as the child gets it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& parent,
                                          const std::filesystem::path& cwd);

}  // namespace velta
