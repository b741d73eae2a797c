// Writing the run's own files inside a workspace (.velta/plan.json, .velta/transcript.json,
// .velta/outputs/...). Commands run in the workspace and could leave a symbolic link or a file
// where `.velta` or `outputs` belongs; writes must then fail rather than land elsewhere.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace velta {

// Makes sure each folder of `relative` (a path below `root` without ".." or ".") exists as a
// real folder: a missing one is created, a link or non-folder is refused. The root itself is
// created with its parents when missing. Throws FileError naming the offending path.
void prepareInternalFolder(const std::filesystem::path& root, const std::filesystem::path& relative);

// prepareInternalFolder for the file's folder, then an atomic write of `contents` to
// `root / relativeFile`. Throws FileError.
void writeInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                       std::string_view contents);

}  // namespace velta
