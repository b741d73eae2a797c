#include "runtime/internal_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_error.h"

namespace velta {

void prepareInternalFolder(const std::filesystem::path& root, const std::filesystem::path& relative) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) createDirectories(root);
  std::filesystem::path folder = root;
  for (const auto& part : relative) {
    if (part.empty() || part == "." || part == ".." || part == "/") {
      throwFileError("not a folder inside the workspace:", root / relative, EINVAL);
    }
    folder /= part;
    if (::lstat(folder.c_str(), &info) != 0) {
      if (errno != ENOENT) throwFileError("cannot inspect", folder, errno);
      if (::mkdir(folder.c_str(), 0755) == 0) continue;
      if (errno != EEXIST || ::lstat(folder.c_str(), &info) != 0) throwFileError("cannot create", folder, errno);
    }
    // lstat does not follow links, so a link to a folder is refused here too.
    if (!S_ISDIR(info.st_mode)) throwFileError("refusing to write through", folder, ENOTDIR);
  }
}

void writeInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                       std::string_view contents) {
  prepareInternalFolder(root, relativeFile.parent_path());
  writeFileAtomically(root / relativeFile, contents);
}

}  // namespace velta
