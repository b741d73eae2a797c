// The app shell's own texts that name keys of the keyboard, in their Linux form: one table, so
// tests assert the spelling and a change of wording is one edit.
#pragma once

#include <string_view>

namespace velta::shellWording {

inline constexpr std::string_view newTaskShortcut = "Ctrl+N";
inline constexpr std::string_view settingsShortcut = "Ctrl+,";
inline constexpr std::string_view auditLogShortcut = "Ctrl+Shift+A";
inline constexpr std::string_view newTaskHelp = "New Task (Ctrl+N)";
inline constexpr std::string_view settingsHelp = "Settings (Ctrl+,)";
inline constexpr std::string_view quickTaskTrayItem = "Quick Task  Alt+Space";
inline constexpr std::string_view openAppTrayItem = "Open Velta Agent";
inline constexpr std::string_view emptyStateQuestion = "What should I do on your computer?";
inline constexpr std::string_view browseTemplatesHelp = "25+ ready-made agent tasks (Ctrl+K)";

}  // namespace velta::shellWording
