// The parts of a headless run fixed before its services are built: where its workspace is, which
// persistence root its stored rules come from, and its configuration.
//
// Thread rule: plain functions; safe from any thread. The workspace and root functions touch the
// file system and throw its errors (FileError, WorkspaceError), whose what() is the message the
// run prints after "Could not prepare the workspace: ".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cli/run_options.h"
#include "model/persistence.h"
#include "runtime/agent_configuration.h"
#include "workspace/workspace_manager.h"

namespace velta::AgentCLI {

// A --workspace value as a folder: a leading "~" (alone or before "/") becomes `home`, a relative
// path is taken from `currentFolder`, and "." and ".." are resolved lexically.
std::filesystem::path workspaceFolder(const std::string& path, const std::filesystem::path& home,
                                      const std::filesystem::path& currentFolder);

// The shared persistence root, asked for only where a run needs it, so a mock run never creates
// the user's own root.
using SharedRoot = std::function<const PersistenceService&()>;

// --workspace: that folder, created with its missing parents when absent, adopted with what it
// holds. Else a mock run gets a scratch workspace in the temporary folder, and a real run a new
// workspace named after its task under the shared root's Workspaces folder.
std::shared_ptr<WorkspaceManager> prepareWorkspace(const RunOptions& options,
                                                   const SharedRoot& shared = &PersistenceService::shared);

// A mock run's own fresh root in the temporary folder ("VeltaAgent-mockrun-<8 characters>"), so
// the user's stored rules do not apply to it; the shared root otherwise.
PersistenceService runPersistence(const RunOptions& options, const SharedRoot& shared = &PersistenceService::shared);

// The built-in configuration with the options applied: --max-steps sets the step limit;
// --compact-threshold sets the compaction threshold and also keeps at most 2 recent steps and
// compacts at least every 3 steps.
AgentConfiguration runConfiguration(const RunOptions& options);

}  // namespace velta::AgentCLI
