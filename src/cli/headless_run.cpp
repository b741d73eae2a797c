#include "cli/headless_run.h"

#include "cli/agent_cli.h"
#include "platform/error_line.h"

namespace velta::AgentCLI {

// Placeholder: the headless run driver replaces this body.
int runAgent(const RunOptions&) {
  writeErrorLine("The headless run is not available in this build yet.");
  return kExitFailure;
}

}  // namespace velta::AgentCLI
