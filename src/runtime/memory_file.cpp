// The workspace's MEMORY.md: created from a template, read back for compaction.
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/text.h"
#include "runtime/memory_manager.h"

namespace velta {

namespace {

constexpr size_t kMemoryReadLimit = 16'000;

}  // namespace

std::string_view MemoryManager::memoryFileTemplate() {
  return "# MEMORY.md — Velta Agent task memory\n"
         "\n"
         "Durable facts, decisions, and open questions for this task.\n"
         "Maintained by the agent (see system prompt): read at task start,\n"
         "append important knowledge as it is learned. Content here survives\n"
         "context compaction.\n";
}

void MemoryManager::ensureMemoryFile() const {
  std::filesystem::path file = workspaceRoot_ / "MEMORY.md";
  std::error_code error;
  // symlink_status: a dangling link counts as existing, so nothing is written through it.
  auto status = std::filesystem::symlink_status(file, error);
  if (error && error != std::errc::no_such_file_or_directory) return;
  if (std::filesystem::exists(status)) return;
  try {
    writeFileAtomically(file, memoryFileTemplate());
  } catch (const std::exception&) {
    // The run goes on without a memory file; later reads give none.
  }
}

std::optional<std::string> MemoryManager::readMemoryFile() const {
  std::string text;
  try {
    text = readWholeFile(workspaceRoot_ / "MEMORY.md");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!isValidUtf8(text)) return std::nullopt;
  if (graphemeCount(text) <= kMemoryReadLimit) return text;
  return graphemePrefix(text, kMemoryReadLimit) + "\n… [MEMORY.md truncated]";
}

}  // namespace velta
