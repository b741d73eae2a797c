// The task page's gallery screens: a running task (a live step with output, a compaction
// notice, the approval and guard-trip cards, the input bar while running) and a finished run
// with a Markdown answer, as task-running and task-finished PNGs with a -light or -dark suffix.
// Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writeTaskScreens(const std::filesystem::path& folder, bool dark);

}  // namespace velta
