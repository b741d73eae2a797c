// Waiting, in tests, for what another process or thread does: polling with a deadline instead
// of sleeping for a guessed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace velta::testing {

// Polls `condition` until it holds (true) or `limit` passes (false). It is not asked again
// once it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Whether the process has ended (gone, or a zombie waiting to be reaped).
bool processGone(pid_t pid);

// Polls processGone until it holds or `limit` passes.
bool processGoneWithin(pid_t pid, std::chrono::seconds limit);

// A running process named `name` (its comm) below `ancestor`, as this process numbers it, once
// one runs within `limit`: its pid, and its process group in `group`; 0 when none does. A
// contained command sees only its own namespace's numbers, so its processes are looked up here.
pid_t processBelow(pid_t ancestor, const std::string& name, std::chrono::seconds limit, pid_t* group = nullptr);

// Polls until the file exists and is not empty, or `limit` passes.
bool waitForFile(const std::filesystem::path& file, std::chrono::seconds limit);

}  // namespace velta::testing
