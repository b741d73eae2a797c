// The app's one table of keyboard shortcuts. The menus, the task page and the sidebar bind their
// keys from here, and the settings window lists the same rows, so a key shown is always the key
// bound. The global hot key is grabbed by key code, so its row only names it.
//
// Thread rule: constants; any thread once a QGuiApplication exists (for the native texts).
#pragma once

#include <QKeySequence>

#include <array>

namespace velta {

enum class AppShortcut {
  newTask,
  commandPalette,
  runTask,
  stopRun,
  searchTasks,
  openAuditLog,
  quickTask,
  exportTranscript,
  settings,
};

struct AppShortcutRow {
  AppShortcut id;
  const char* action;  // the name the shortcut list shows
  const char* keys;    // portable text, e.g. "Ctrl+Shift+A"
};

inline constexpr std::array<AppShortcutRow, 9> kAppShortcuts{{
    {AppShortcut::newTask, "New task", "Ctrl+N"},
    {AppShortcut::commandPalette, "Command palette (templates \u00B7 tasks \u00B7 actions)", "Ctrl+K"},
    {AppShortcut::runTask, "Run task", "Ctrl+Return"},
    {AppShortcut::stopRun, "Stop run", "Ctrl+."},
    {AppShortcut::searchTasks, "Search tasks", "Ctrl+F"},
    {AppShortcut::openAuditLog, "Open audit log", "Ctrl+Shift+A"},
    {AppShortcut::quickTask, "Quick Task panel", "Alt+Space"},
    {AppShortcut::exportTranscript, "Export transcript (Markdown)", "Ctrl+Shift+E"},
    {AppShortcut::settings, "Settings", "Ctrl+,"},
}};

// The key sequence to bind for `id`.
inline QKeySequence appShortcut(AppShortcut id) {
  const AppShortcutRow& row = kAppShortcuts[size_t(id)];
  return QKeySequence(QString::fromLatin1(row.keys), QKeySequence::PortableText);
}

}  // namespace velta
