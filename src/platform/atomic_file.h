// Whole-file writes that either replace the file completely or leave the old one untouched.
// Safe from any thread; two writers of the same path race only on which content wins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "platform/unique_fd.h"

namespace velta {

// Writes `contents` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`. An existing file keeps its permission bits; a new one gets `newFileMode`. Throws
// FileError on failure, after removing the temporary file; the old file is then unchanged.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         mode_t newFileMode = 0644);

// The same, the contents handed over piece by piece: `produce` calls the writer it is given once
// per piece, so that a file of any size is written without being held whole. What `produce`
// throws ends the write as a failed write does, leaving the old file as it was.
using PieceWriter = std::function<void(std::string_view)>;
void writeFileAtomicallyInPieces(const std::filesystem::path& path, const std::function<void(const PieceWriter&)>& produce,
                                 mode_t newFileMode = 0644);

// The same inside the open folder `folderFd`: the temporary file is made and renamed there, so the
// file lands in that folder whatever its path leads to by then, and whatever stands at `name` is
// replaced, a link never followed. `path` names the file in messages.
void writeFileAtomicallyAt(int folderFd, std::string_view name, std::string_view contents,
                           const std::filesystem::path& path, mode_t newFileMode = 0644);

// The same, but the file always ends with `mode`, also when it existed with other permission
// bits: for files that hold secrets.
void writeFileAtomicallyWithMode(const std::filesystem::path& path, std::string_view contents,
                                 mode_t mode);

struct NewFile {
  std::filesystem::path path;
  std::string contents;
};

// Writes many new files with one flush of their file system rather than one per file: each is
// written whole under a temporary name beside its path, all are flushed to disk, then each is
// renamed into place unless something already has its name (that file stays as it was), and each
// folder is flushed once. Per file, whether it now holds its contents; a file that failed leaves
// no temporary file behind. Files are created with `mode`. `reasons`, when given, gets per file
// why it was not written (empty for those that were).
std::vector<bool> writeNewFilesAtomically(const std::vector<NewFile>& files, mode_t mode,
                                          std::vector<std::string>* reasons = nullptr);

// Whether `name` is the temporary file of an atomic write that was cut short, for a file whose
// name ends in `ending`: ".<name><marker>" and six letters or digits.
bool isInterruptedWrite(std::string_view name, std::string_view ending = {}, std::string_view marker = ".tmp-");

// Writes all of `data` to `fd`, retrying short writes and interruptions. Throws FileError naming
// `path`; so does a write under a folder a FullDiskUnder names.
void writeAllToFile(int fd, std::string_view data, const std::filesystem::path& path);

// Creates the folder and its missing parents; new folders get `mode`. Throws FileError.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// The folder at `path`, opened one name at a time without following a symbolic link: for a path
// whose links were all followed when it was judged, a link met now was put there since. With
// `create`, missing folders are made with `mode`. The descriptor (O_PATH) serves the *at calls.
// Throws FileError: ELOOP naming the link, else the system's reason naming the folder.
UniqueFd openFolderWithoutLinks(const std::filesystem::path& path, bool create, mode_t mode = 0755);

// Sets an existing folder to 0700 when its group or others may enter or read it; a link in its
// place is left alone. Throws FileError.
void restrictFolderToOwner(const std::filesystem::path& path);

// Until destroyed, every file written by writeAllToFile under `folder` fails as on a full disk
// (ENOSPC), without a small file system to fill (tests only).
class FullDiskUnder {
 public:
  explicit FullDiskUnder(std::filesystem::path folder);
  ~FullDiskUnder();
  FullDiskUnder(const FullDiskUnder&) = delete;
  FullDiskUnder& operator=(const FullDiskUnder&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace velta
