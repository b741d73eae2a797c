// The workspace's own folder `.velta`, where the system keeps the audit log, the run's transcript
// and its state. The agent may read it, but a change to anything in it (a write, a truncation, a
// move, a deletion) by a command or a file tool is asked as destructive in every mode; the
// system's own writes there never pass the gate. Pure functions over paths apart from following
// their symbolic links; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta::OwnRecords {

inline constexpr std::string_view kFolderName = ".velta";

// The reason a change there is asked with; `place` is the path changed.
std::string reason(std::string_view place);

// Whether the absolute path, where its links lead, is the workspace's `.velta` folder or lies
// inside it.
bool holds(std::string_view path, const std::filesystem::path& workspace);

}  // namespace velta::OwnRecords
