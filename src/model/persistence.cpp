#include "model/persistence.h"

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/folders.h"

namespace velta {

PersistenceService::PersistenceService(std::optional<std::filesystem::path> root)
    : root_(root ? std::move(*root) : applicationDataDirectory()) {
  try {
    // The root holds the vault and the user's tasks: only the user may enter it.
    createDirectories(root_, 0700);
    // One made by an earlier version, or by hand, may be open to others.
    restrictFolderToOwner(root_);
    createDirectories(workspacesDirectory(), 0700);
  } catch (const std::exception&) {
    // Ignored: the first write under the root reports the problem to whoever makes it.
  }
}

const PersistenceService& PersistenceService::shared() {
  static const PersistenceService instance;
  return instance;
}

void PersistenceService::writeJSON(const std::filesystem::path& path, const Json& json,
                                   mode_t newFileMode) const {
  const std::string text = encode(json);
  // readJSON would refuse it: the file there stays instead.
  requireRecordSize(text, path);
  writeFileAtomically(path, text, newFileMode);
}

Json PersistenceService::readJSON(const std::filesystem::path& path) const {
  return decodeJSONText(readWholeFile(path, kRecordFileCap, FinalLink::refuse));
}

}  // namespace velta
