// How the program looks at and reads what stands at a path: the file tools, and the program's own
// files in a workspace or the data folder. A pipe, socket or device is never read (a FIFO would
// block the open, a device might never end): only regular files are, and only up to a size cap.
// A path text holding a NUL character names nothing, since the system cannot reach it.
//
// Stateless; safe from any thread. Nothing here throws except readWholeFile and requireReachable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velta {

enum class FileKind { missing, regular, directory, other };

// What stands at `path`, following symbolic links; missing also for a path that cannot be
// examined.
FileKind fileKindAt(const std::filesystem::path& path);

enum class FileRead { ok, missing, directory, notRegularFile, tooLarge, failed };

// Whether a symbolic link as the path's last component is followed. A file the program writes
// itself is read with `refuse`, so a link planted in its place is never read through.
enum class FinalLink { follow, refuse };

// The whole of the regular file at `path` into `contents`; tooLarge, without reading, for a file
// of more than `maxBytes`. A refused link reads as notRegularFile.
FileRead readRegularFile(const std::filesystem::path& path, std::string& contents, size_t maxBytes = SIZE_MAX - 1,
                         FinalLink finalLink = FinalLink::follow);

// The first `maxBytes` bytes of the regular file at `path` (all of a smaller one), following a
// final link; what lies beyond is never read. A preview asks for one byte more than it shows, to
// know whether the file goes on.
FileRead readRegularFileHead(const std::filesystem::path& path, std::string& contents, size_t maxBytes);

// The whole of the regular file `name` in the open folder `folderFd`, without following a link
// in its place; tooLarge, without reading, for a file of more than `maxBytes`. `contents` is
// reused, so a search keeps one buffer for all its files.
FileRead readRegularFileAt(int folderFd, const char* name, size_t maxBytes, std::string& contents);

// Cap of readWholeFile: far above any record the program writes, far below what would exhaust
// memory.
inline constexpr size_t kRecordFileCap = size_t(64) << 20;

// The other half of that rule: a record's writer calls this before writing, so nothing is ever
// written that the reader would refuse. Throws FileError (EFBIG) naming `path` above the cap.
void requireRecordSize(std::string_view text, const std::filesystem::path& path);

// The same reads for the program's own files, throwing FileError naming the path: errno ENOENT
// or ENOTDIR when nothing is there, ELOOP for a refused link, EISDIR for a folder, EINVAL for
// anything else that is no regular file, EFBIG above `maxBytes`, else the system's error.
std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes = kRecordFileCap,
                          FinalLink finalLink = FinalLink::follow);
// `path` names the file `name` of the open folder `folderFd` in messages.
std::string readWholeFileAt(int folderFd, const std::filesystem::path& path, size_t maxBytes = kRecordFileCap);

// Throws FileError (EINVAL) when the path text holds a NUL character.
void requireReachable(const std::filesystem::path& path);

}  // namespace velta
