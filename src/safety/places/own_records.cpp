#include "safety/places/own_records.h"

#include "safety/places/shell_paths.h"

namespace velta::OwnRecords {

std::string reason(std::string_view place) {
  // Said whole: its outputs folder holds what earlier runs moved out of the task, which nothing
  // else keeps, so the person answering knows what a deletion there loses.
  return "Changes the agent's own records (" + std::string(place) +
         ") — .velta holds the audit log, the transcript, the run state and, in outputs, the long "
         "texts and steps of earlier runs moved out of the task, kept nowhere else.";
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
