// Offloading over-long tool outputs into the workspace, leaving a stub in the history.
#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "platform/text_parts.h"
#include "runtime/internal_files.h"
#include "runtime/memory_manager.h"

namespace velta {

namespace {

constexpr size_t kHeadLimit = 4'000;

std::string kilobytes(size_t bytes) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", double(bytes) / 1000);
  return buffer;
}

}  // namespace

std::string MemoryManager::offloadFileName(int64_t stepIndex, std::string_view toolName,
                                           std::string_view toolCallID) {
  std::string stem = "step" + std::to_string(stepIndex) + "-" + replaceNonAlphanumerics(toolName, "-") + "-" +
                     replaceNonAlphanumerics(graphemeSuffix(toolCallID, 8), "-");
  // Two results of one run must never share a file, or a stub would show another call's output.
  std::string name = stem + ".txt";
  for (int copy = 2; offloadNames_.count(name) != 0; ++copy) name = stem + "-" + std::to_string(copy) + ".txt";
  return name;
}

ToolResult MemoryManager::offloadIfNeeded(const ToolResult& result, int64_t stepIndex, std::string_view toolName) {
  const size_t bytes = result.content.size();
  // The history keeps the content; the notes it holds need no carrying further.
  ToolResult whole{result.toolCallID, result.content, result.isError};
  if (int64_t(bytes) <= configuration_.offloadThresholdBytes) return whole;

  std::string name = offloadFileName(stepIndex, toolName, result.toolCallID);
  try {
    std::filesystem::path relative = outputsDirectory_.lexically_relative(workspaceRoot_);
    writeInternalFile(workspaceRoot_, relative / name, result.content);
  } catch (const std::exception&) {
    return whole;  // the whole output stays in the history
  }
  offloadNames_.insert(name);

  std::vector<std::string_view> lines = splitLines(result.content);
  std::string head;
  size_t kept = configuration_.offloadStubLines < 0 ? 0 : size_t(configuration_.offloadStubLines);
  for (size_t i = 0; i < lines.size() && i < kept; ++i) {
    if (i > 0) head += '\n';
    head += lines[i];
  }
  if (graphemeCount(head) > kHeadLimit) head = graphemePrefix(head, kHeadLimit);

  std::string stub = head + "\n… [output truncated: " + kilobytes(bytes) + " KB, " + std::to_string(lines.size()) +
                     " lines total — full output: .velta/outputs/" + name +
                     " — use read_file or search_files on that path]";
  // The tool's notes (how the call ended, what its limit refused or undid) follow whole, unless
  // the head shows them already.
  const std::vector<std::string_view> shown = splitLines(head);
  for (const std::string& note : result.notes) {
    if (std::find(shown.begin(), shown.end(), note) == shown.end()) stub += "\n" + note;
  }
  return ToolResult{result.toolCallID, std::move(stub), result.isError};
}

}  // namespace velta
