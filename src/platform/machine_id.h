// The machine's stable identifier: the text the key vault is bound to. On Linux it is the
// systemd/D-Bus machine id, the same on every run on one installation.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velta {

// /etc/machine-id, then /var/lib/dbus/machine-id.
const std::vector<std::filesystem::path>& defaultMachineIDFiles();

// The first line of the first of `files` that can be read and holds a non-blank first line,
// trimmed of surrounding white space. nullopt when none does.
std::optional<std::string> readMachineID(
    const std::vector<std::filesystem::path>& files = defaultMachineIDFiles());

}  // namespace velta
