#include "cli/run_setup.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/uuid.h"

namespace velta::AgentCLI {

std::filesystem::path workspaceFolder(const std::string& path, const std::filesystem::path& home,
                                      const std::filesystem::path& currentFolder) {
  std::filesystem::path folder;
  if (path == "~") {
    folder = home;
  } else if (path.starts_with("~/")) {
    folder = home / path.substr(2);
  } else {
    folder = path;
  }
  if (folder.is_relative()) folder = currentFolder / folder;
  folder = folder.lexically_normal();
  // "a/b/" normalises to "a/b/"; the folder's path is shown and stored without the slash.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  return folder;
}

std::shared_ptr<WorkspaceManager> prepareWorkspace(const RunOptions& options, const SharedRoot& shared) {
  if (options.workspacePath) {
    auto folder = workspaceFolder(*options.workspacePath, homeDirectory(), std::filesystem::current_path());
    WorkspaceManager::prepare(folder);
    return WorkspaceManager::adopt(folder);
  }
  if (options.mock) return WorkspaceManager::scratch("mockrun");
  return WorkspaceManager::create(options.task, shared());
}

PersistenceService runPersistence(const RunOptions& options, const SharedRoot& shared) {
  if (!options.mock) return shared();
  auto root = temporaryDirectory() / ("VeltaAgent-mockrun-" + Uuid().toString().substr(0, 8));
  return PersistenceService(root);
}

AgentConfiguration runConfiguration(const RunOptions& options) {
  AgentConfiguration configuration = AgentConfiguration::Default();
  if (options.maxSteps) configuration.loopGuard.maxSteps = *options.maxSteps;
  if (options.compactionThreshold) {
    MemoryConfiguration& memory = configuration.memory;
    memory.compactionThreshold = *options.compactionThreshold;
    memory.keepRecentSteps = std::min<int64_t>(memory.keepRecentSteps, 2);
    memory.minStepsBetweenCompactions = std::min<int64_t>(memory.minStepsBetweenCompactions, 3);
  }
  return configuration;
}

}  // namespace velta::AgentCLI
