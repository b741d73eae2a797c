// InternalFolder: a workspace's own `.velta` folder, opened so that the program's writes stay in
// the workspace. Commands run in the workspace and could put a symbolic link (or a file) where
// `.velta` or one of its files belongs; such a link is refused, never followed, and the files in
// the folder must be regular files. The folder is held open, so a later swap of the name does not
// redirect writes either. A run holds its `.velta` for its whole life (hold()), so that what a
// command does to the folders above it cannot keep the run from writing its records.
//
// Thread rule: one owner at a time; distinct objects over the same folder are independent.
// Every failure throws FileError whose message names the path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_access.h"
#include "platform/unique_fd.h"

namespace velta {

class InternalFolder {
 public:
  // Opens the folder at `path` (normally <workspace>/.velta). With `create`, its missing parents
  // and then the folder itself are created first.
  static InternalFolder open(const std::filesystem::path& path, bool create);

  // The folder at `path` kept open for the life of the returned Hold. Meanwhile every open() of
  // the same path in this process goes through the held descriptor instead of the path, so a
  // command that takes away the modes of a folder above it, or renames one, leaves the records
  // writable. A held folder that has since been deleted is passed over: open() goes by the path
  // again (and may make the folder anew). Throws as open() does, without creating anything.
  // `remade`, when given, is called with the new folder's descriptor when an open() in this
  // process makes the folder anew after the held one was deleted (under a lock: it must not open
  // folders itself); the Hold then holds the new folder.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class InternalFolder;
    explicit Hold(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;  // 0: holds nothing (moved from)
  };
  static Hold hold(const std::filesystem::path& path, std::function<void(int folderFd)> remade = {});

  const std::filesystem::path& path() const { return path_; }

  // The folder `name` inside this one, held open the same way; with `create` it is made when
  // missing. A link or a non-folder in its place is refused.
  InternalFolder subfolder(std::string_view name, bool create) const;

  // Replaces the file `name` whole: a temporary file beside it is written, flushed and renamed
  // over it. An existing file keeps its permission bits; a new one gets `newFileMode`.
  void writeFileAtomically(std::string_view name, std::string_view contents, mode_t newFileMode = 0644);

  // The whole regular file `name`, without following a link in its place, up to `maxBytes`.
  std::string readFile(std::string_view name, size_t maxBytes = kRecordFileCap) const;

  // The end of the regular file `name`, without following a link in its place: all of it up to
  // `maxBytes`; of a larger file the last `maxBytes` bytes from the first line that begins in
  // them, `leftOut` (when given) getting how many bytes before that were not read.
  std::string readFileTail(std::string_view name, size_t maxBytes, uint64_t* leftOut = nullptr) const;

  // Whether anything (a link too, not followed) has the name `name` in this folder.
  bool hasEntry(std::string_view name) const;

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
