#include "cli/verify_harness.h"

#include "cli/agent_cli.h"
#include "platform/error_line.h"

namespace velta::VerifyHarness {

// Placeholder: the provider sweep replaces this body.
int run(const std::vector<std::string>&) {
  writeErrorLine("The provider sweep is not available in this build yet.");
  return AgentCLI::kExitFailure;
}

}  // namespace velta::VerifyHarness
