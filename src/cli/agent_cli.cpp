#include "cli/agent_cli.h"

#include <iostream>

#include "cli/api_keys.h"
#include "cli/headless_run.h"
#include "cli/mode_dispatch.h"
#include "cli/verify_harness.h"
#include "exec/containment_check.h"
#include "safety/policy/policy_self_check.h"

namespace velta::AgentCLI {

FrontEnd FrontEnd::standard() {
  return FrontEnd{
      .verifyPolicy = [] {
        bool gate = PolicyEngineSelfCheck::run(std::cout);
        return checkContainment(std::cout) && gate;
      },
      .verify =
          [](const std::vector<std::string>& arguments) {
            VerifyEnvironment environment;
            environment.apiKey = [](ProviderID provider) { return resolveAPIKey(provider); };
            return VerifyHarness::run(arguments, environment);
          },
      .runAgent = [](const RunOptions& options) { return AgentCLI::runAgent(options); },
      .err = &std::cerr,
  };
}

int run(const std::vector<std::string>& arguments, const FrontEnd& frontEnd) {
  std::ostream& err = *frontEnd.err;
  switch (chooseFrontEndMode(arguments)) {
    case FrontEndMode::verifyPolicy:
      return frontEnd.verifyPolicy() ? kExitSuccess : kExitFailure;
    case FrontEndMode::verify:
      return frontEnd.verify(arguments);
    case FrontEndMode::run: {
      RunOptionsResult parsed = parseRunOptions(arguments);
      if (const auto* error = std::get_if<CLIUsageError>(&parsed)) {
        err << error->message << '\n' << usageText() << std::flush;
        return kExitUsage;
      }
      return frontEnd.runAgent(std::get<RunOptions>(parsed));
    }
    case FrontEndMode::none:
      break;
  }
  err << usageText() << std::flush;
  return kExitUsage;
}

}  // namespace velta::AgentCLI
