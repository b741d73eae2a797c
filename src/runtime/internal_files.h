// Writing and reading the run's own files inside a workspace (.velta/plan.json, .velta/transcript.json,
// .velta/outputs/...). Commands run in the workspace and could leave a symbolic link or a file
// where `.velta` or `outputs` belongs; writes must then fail rather than land elsewhere.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta {

// Writes `contents` atomically to `root / relativeFile`, where `relativeFile` is a path below
// `root` of at least one folder and a file name, without "..", "." or a leading "/". Missing
// folders are created (the root with its parents); a link or non-folder on the way is refused.
// Throws FileError naming the offending path.
void writeInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                       std::string_view contents);

// Reads such a file back the same way: no link on the way or in the file's place is followed,
// and only a regular file of at most kRecordFileCap bytes is read. Creates nothing. Throws
// FileError.
std::string readInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile);

}  // namespace velta
