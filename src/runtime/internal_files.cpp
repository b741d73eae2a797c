#include "runtime/internal_files.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file_error.h"
#include "workspace/internal_folder.h"

namespace velta {

void writeInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                       std::string_view contents) {
  std::vector<std::string> parts;
  for (const auto& part : relativeFile) {
    if (part.empty() || part == "." || part == ".." || part == "/") {
      throwFileError("not a file inside the workspace:", root / relativeFile, EINVAL);
    }
    parts.push_back(part.string());
  }
  if (parts.size() < 2) throwFileError("not a file inside the workspace:", root / relativeFile, EINVAL);

  // Each folder is opened without following links and held open while the next is entered.
  std::optional<InternalFolder> folder = InternalFolder::open(root / parts.front(), true);
  for (size_t i = 1; i + 1 < parts.size(); ++i) folder = folder->subfolder(parts[i], true);
  folder->writeFileAtomically(parts.back(), contents);
}

}  // namespace velta
