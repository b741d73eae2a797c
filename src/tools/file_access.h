// How the file tools look at and read what stands at a path. A pipe, socket or device is never
// read (a FIFO would block the call, a device might never end): only regular files are. A path
// text holding a NUL character names nothing, since the system cannot reach it.
//
// Stateless; safe from any thread. Nothing here throws except requireReachable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velta {

enum class FileKind { missing, regular, directory, other };

// What stands at `path`, following symbolic links; missing also for a path that cannot be
// examined.
FileKind fileKindAt(const std::filesystem::path& path);

enum class FileRead { ok, missing, directory, notRegularFile, tooLarge, failed };

// The whole of the regular file at `path` (links followed) into `contents`; tooLarge, without
// reading, for a file of more than `maxBytes`.
FileRead readRegularFile(const std::filesystem::path& path, std::string& contents, size_t maxBytes = SIZE_MAX - 1);

// The whole of the regular file `name` in the open folder `folderFd`, without following a link
// in its place; tooLarge, without reading, for a file of more than `maxBytes`. `contents` is
// reused, so a search keeps one buffer for all its files.
FileRead readRegularFileAt(int folderFd, const char* name, size_t maxBytes, std::string& contents);

// Throws FileError (EINVAL) when the path text holds a NUL character.
void requireReachable(const std::filesystem::path& path);

}  // namespace velta
