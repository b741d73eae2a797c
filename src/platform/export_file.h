// ExportFile: a file the person asked for (an export, a transcript), written whole or not at all.
// It is written under a hidden temporary name, ".<name><marker>XXXXXX", in the folder of the file
// it lands on, and renamed over that file only once whole; destroyed before commit() it removes
// what it wrote, leaving a file already there as it was. A destination that is a symbolic link is
// written through: the file the link names is replaced (in its own folder), never the link.
//
// While the file is written its temporary name is recorded in the record folder, when one is set
// (setRecordFolder, once at the app's start), before the file is made: a process killed meanwhile
// leaves a record, and sweepUnfinished() at the next start removes the file it names — only that
// file, only while it still is a regular file of that hidden name.
//
// Thread rule: an ExportFile belongs to one thread; setRecordFolder() before any export begins;
// removeAllUnderWay() from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace velta {

class ExportFile {
 public:
  // Makes the temporary file beside the file `destination` names (its links followed), 0600 until
  // committed. A new file ends with `newFileMode`; an existing one keeps its mode when
  // `keepExistingMode`. Throws FileError: a loop of links, a folder that cannot take the file.
  explicit ExportFile(const std::filesystem::path& destination, std::string_view marker = ".part-",
                      mode_t newFileMode = 0600, bool keepExistingMode = false);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // Appends; small pieces are gathered. Throws FileError naming the destination.
  void write(std::string_view data);
  // Flushes and renames the whole file into place. Throws FileError; the old file then stays.
  void commit();

  // The file replaced: the destination, or the file its links name.
  const std::filesystem::path& target() const { return target_; }

  // Where the records of exports under way go; empty (the default) keeps none.
  static void setRecordFolder(std::filesystem::path folder);
  // Removes the temporary file of every export under way in this process and its record: for a
  // process that must end before its exports can.
  static void removeAllUnderWay();
  // Removes what exports a killed process left, as its records in `recordFolder` name, and the
  // records; the files it removed.
  static std::vector<std::filesystem::path> sweepUnfinished(const std::filesystem::path& recordFolder);

 private:
  void flushGathered();

  std::filesystem::path destination_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::filesystem::path record_;
  mode_t finalMode_;
  UniqueFd file_;
  std::string gathered_;
  bool committed_ = false;
};

// The file a write to `destination` lands on: the destination, or, when it is a symbolic link,
// the file at the end of its links (relative links read from their own folder). Throws FileError
// (ELOOP) for a loop or a chain of more than 40 links.
std::filesystem::path exportTarget(const std::filesystem::path& destination);

}  // namespace velta
