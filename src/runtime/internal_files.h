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

// The most bytes of one text (an answer, a step's text) a record keeps. Escaped in JSON a text
// can grow six-fold, and a task stores an answer twice: this keeps a run far below the record
// cap and bounds what encoding it costs.
inline constexpr size_t kLongTextBytes = size_t(1) << 20;

// `text` cut to its first `limit` bytes (whole characters), followed by a visible note (where the
// whole text went), or `text` itself when it is not longer. Tests pass a small `limit`.
std::string cutLongText(std::string_view text, std::string_view note, size_t limit = kLongTextBytes);

// What follows the cut part of a text cutLongText cut, up to the byte count.
inline constexpr std::string_view kCutMark = "\n\n… [cut: ";

// The text a record keeps: `text` itself, or for a longer one its cut, after writing it whole to
// `root / relativeFile` (as writeInternalFile). When that write fails the record keeps the text
// whole: a cut is made only where the whole text is kept beside it. The record's own size rule
// then decides whether it can be written at all.
std::string keptInRecord(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                         std::string_view text);

}  // namespace velta
