// Helpers shared by the test executables.
#pragma once

#include <filesystem>
#include <string>

namespace velta::testing {

// The fresh folder this test process was given; HOME, XDG_DATA_HOME and TMPDIR lie inside it.
const std::filesystem::path& sandboxRoot();

// A new empty folder inside the sandbox, named after `label`.
std::filesystem::path makeTempFolder(const std::string& label);

// Whole contents of a file, or throws.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace velta::testing
