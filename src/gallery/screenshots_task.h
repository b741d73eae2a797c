// The task page's gallery screens: a running task (a live step with output, a compaction
// notice, the approval and guard-trip cards, the input bar while running) and a finished run
// with a Markdown answer, as task-running and task-finished PNGs with a -light or -dark suffix;
// also the task-info popover open (task-info), steps with their reasoning open and closed
// (step-thinking), outside text with a 300-character token (task-long-word), and a real run of
// three shell steps and a long answer, drawn when it has been stored (task-answer), and a task
// whose oldest runs' steps moved out of its file, one of them shown again (task-moved-runs).
// The finished run once more built light and switched to dark while open: switched-task-dark.png.
// Main thread.
#pragma once

#include <filesystem>
#include <functional>

namespace velta {

bool writeTaskScreens(const std::filesystem::path& folder, bool dark);
bool writeSwitchedTaskScreen(const std::filesystem::path& folder, const std::function<void()>& toDark);

}  // namespace velta
