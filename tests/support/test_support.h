// Helpers shared by the test executables.
#pragma once

#include <filesystem>
#include <string>

namespace velta::testing {

// Made by each test executable's main before its tests, removed after them: a fresh folder with
// HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR pointed inside it, and fontconfig at the tests'
// own fonts.
void initSandbox();
void removeSandbox();

// The fresh folder this test process was given; HOME, XDG_DATA_HOME and TMPDIR lie inside it.
const std::filesystem::path& sandboxRoot();

// A new empty folder inside the sandbox, named after `label`.
std::filesystem::path makeTempFolder(const std::string& label);

// Whole contents of a file, or throws.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace velta::testing
