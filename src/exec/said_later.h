// What the checks after commands say when no command's output can carry it: a check that ended
// after its command's result, one run at the program's end, and what a check could not undo.
// Whoever shows the program's words listens (the command line on standard error, the app in the
// task's feed); a line no listener took is kept on disk as unread and said at the next start.
// What could not be undone is kept on disk per workspace and said again before every command
// there, also after a restart, until a check there has nothing left it could not undo.
//
// The records live in the program's data folder (checks.json), which no command can reach, so a
// command cannot hide what its check found. Each is read, changed and written whole under a lock
// file beside it; a failed write is said on standard error and loses nothing that was said.
//
// Thread rule: every function may be called from any thread; listeners are called on the caller's
// thread, one line at a time, and must not call back into this file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velta::saidLater {

// Returns whether the listener showed the line for `workspace` (a real path).
using Listener = std::function<bool(const std::string& workspace, const std::string& line)>;

// Adds a listener; the number removes it.
int listen(Listener listener);
void stopListening(int id);

// Says `line` of `workspace` to every listener; kept as unread when none showed it.
void say(const std::string& workspace, const std::string& line);

// The unread lines of `workspace`, which are then read.
std::vector<std::string> takeUnread(const std::string& workspace);

// What is to be said before the next command in `workspace` (any path to it): the unread lines
// but those in `saidAlready` (taken), then each line kept as not undone, after kStillNotUndone.
inline constexpr const char* kStillNotUndone = "Still not undone, from an earlier command: ";
std::vector<std::string> beforeNextCommand(const std::filesystem::path& workspace,
                                           const std::vector<std::string>& saidAlready = {});

// What a check in `workspace` could not undo: kept (after what is kept already), or, once a check
// there has nothing left it could not undo, dropped; and what is kept.
void keepUnrestored(const std::string& workspace, const std::vector<std::string>& lines);
void dropUnrestored(const std::string& workspace);
std::vector<std::string> unrestored(const std::string& workspace);

}  // namespace velta::saidLater
