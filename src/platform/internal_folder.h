// InternalFolder: a workspace's own `.velta` folder, opened so that the program's writes stay in
// the workspace. Commands run in the workspace and could put a symbolic link (or a file) where
// `.velta` or one of its files belongs; such a link is refused, never followed, and the files in
// the folder must be regular files. The folder is held open, so a later swap of the name does not
// redirect writes either.
//
// Thread rule: one owner at a time; distinct objects over the same folder are independent.
// Every failure throws FileError whose message names the path.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_access.h"
#include "platform/unique_fd.h"

namespace velta {

class InternalFolder {
 public:
  // Opens the folder at `path` (normally <workspace>/.velta). With `create`, its missing parents
  // and then the folder itself are created first.
  static InternalFolder open(const std::filesystem::path& path, bool create);

  const std::filesystem::path& path() const { return path_; }

  // The folder `name` inside this one, held open the same way; with `create` it is made when
  // missing. A link or a non-folder in its place is refused.
  InternalFolder subfolder(std::string_view name, bool create) const;

  // Replaces the file `name` whole: a temporary file beside it is written, flushed and renamed
  // over it. An existing file keeps its permission bits; a new one gets `newFileMode`.
  void writeFileAtomically(std::string_view name, std::string_view contents, mode_t newFileMode = 0644);

  // The whole regular file `name`, without following a link in its place, up to `maxBytes`.
  std::string readFile(std::string_view name, size_t maxBytes = kRecordFileCap) const;

  // Adds `line` (which ends with a line feed) at the end of the file `name`, or writes it as the
  // whole new file (atomically) when there is none. A file whose last line was cut off (no line
  // feed at its end) gets one first, so the torn line cannot swallow the new one.
  void appendLine(std::string_view name, std::string_view line);

 private:
  InternalFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // A descriptor of the regular file `name`, opened with `flags` and without following links.
  UniqueFd openFile(std::string_view name, int flags, mode_t mode = 0) const;

  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace velta
