#include "runtime/internal_files.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file_error.h"
#include "platform/internal_folder.h"

namespace velta {

namespace {

// The components of `relativeFile`: at least one folder and a file name.
std::vector<std::string> internalParts(const std::filesystem::path& root, const std::filesystem::path& relativeFile) {
  std::vector<std::string> parts;
  for (const auto& part : relativeFile) {
    if (part.empty() || part == "." || part == ".." || part == "/") {
      throwFileError("not a file inside the workspace:", root / relativeFile, EINVAL);
    }
    parts.push_back(part.string());
  }
  if (parts.size() < 2) throwFileError("not a file inside the workspace:", root / relativeFile, EINVAL);
  return parts;
}

// Each folder is opened without following links and held open while the next is entered.
InternalFolder folderOf(const std::filesystem::path& root, const std::vector<std::string>& parts, bool create) {
  std::optional<InternalFolder> folder = InternalFolder::open(root / parts.front(), create);
  for (size_t i = 1; i + 1 < parts.size(); ++i) folder = folder->subfolder(parts[i], create);
  return std::move(*folder);
}

}  // namespace

void writeInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                       std::string_view contents) {
  auto parts = internalParts(root, relativeFile);
  folderOf(root, parts, true).writeFileAtomically(parts.back(), contents);
}

std::string readInternalFile(const std::filesystem::path& root, const std::filesystem::path& relativeFile) {
  auto parts = internalParts(root, relativeFile);
  return folderOf(root, parts, false).readFile(parts.back());
}

std::string cutLongText(std::string_view text, std::string_view note, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string cut;
  cut.reserve(end + note.size() + 64);
  cut.append(text.substr(0, end));
  cut += kCutMark;
  cut += std::to_string(text.size());
  cut += " bytes in all — ";
  cut += note;
  cut += "]";
  return cut;
}

std::string keptInRecord(const std::filesystem::path& root, const std::filesystem::path& relativeFile,
                         std::string_view text) {
  if (text.size() <= kLongTextBytes) return std::string(text);
  try {
    writeInternalFile(root, relativeFile, text);
  } catch (const std::exception&) {
    return std::string(text);
  }
  return cutLongText(text, "the full text is in " + (root / relativeFile).string());
}

}  // namespace velta
