// The user's folders as the program uses them. Each call reads the environment afresh, so tests
// can point HOME, XDG_DATA_HOME and TMPDIR elsewhere. Safe from any thread.
#pragma once

#include <filesystem>

namespace velta {

// $HOME when it is an absolute path, else the home folder of the password database.
std::filesystem::path homeDirectory();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHomeDirectory();

// <data home>/VeltaAgent: the default persistence root. Not created here.
std::filesystem::path applicationDataDirectory();

// $TMPDIR when set and non-empty, else /tmp.
std::filesystem::path temporaryDirectory();

}  // namespace velta
