#include "safety/places/own_records.h"

#include "safety/places/shell_paths.h"

namespace velta::OwnRecords {

std::string reason(std::string_view place) {
  // Said whole, so the person answering knows what a deletion there loses. A task's own moved
  // texts live in the data folder now; only task files written before that still name outputs.
  return "Changes the agent's own records (" + std::string(place) +
         ") — .velta holds the audit log, the transcript, the run state and, in outputs, full tool "
         "outputs and long transcript texts; a task saved by an older version of the app may keep "
         "texts of its earlier runs there too.";
}

bool holds(std::string_view path, const std::filesystem::path& workspace) {
  using namespace ShellCommandAnalyzer;
  std::string folder = standardizedFolder(workspace);
  appendComponent(folder, kFolderName);
  const std::string text = standardizePath(path);
  if (isInsideFolder(text, folder)) return true;
  std::optional<std::string> reached = realLocation(text);
  std::optional<std::string> realFolder = realLocation(folder);
  return reached && realFolder && isInsideFolder(*reached, *realFolder);
}

}  // namespace velta::OwnRecords
