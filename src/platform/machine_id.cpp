#include "platform/machine_id.h"

#include "platform/file_access.h"
#include "platform/text.h"

namespace velta {

const std::vector<std::filesystem::path>& defaultMachineIDFiles() {
  static const std::vector<std::filesystem::path> files{"/etc/machine-id",
                                                        "/var/lib/dbus/machine-id"};
  return files;
}

std::optional<std::string> readMachineID(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::string contents;
    try {
      contents = readWholeFile(file);
    } catch (const std::exception&) {
      continue;  // missing or unreadable: try the next place
    }
    std::string firstLine = contents.substr(0, contents.find('\n'));
    std::string id = trimWhitespaceAndNewlines(firstLine);
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

}  // namespace velta
