#include "exec/execution_service.h"

#include <chrono>

#include "exec/child_environment.h"
#include "exec/child_launch.h"
#include "exec/kernel/view.h"
#include "exec/process_supervisor.h"

namespace velta {

ExecutionService::ExecutionService(ExecutionConfiguration configuration, EnvironmentSource environment)
    : configuration_(configuration),
      environment_(environment ? std::move(environment) : EnvironmentSource(processEnvironment)) {}

ExecutionResult ExecutionService::runProcess(const std::string& executablePath,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& cwd,
                                             std::optional<double> timeout,
                                             const OutputCallback& onOutput, std::stop_token stop,
                                             const ContainmentRequest& containment) {
  if (stop.stop_requested()) {
    ExecutionResult result;
    result.termination = ExecutionTermination::cancelled();
    return result;
  }
  std::vector<std::string> environment;
  {
    std::lock_guard lock(mutex_);
    environment = childEnvironment(environment_(), cwd, containment.approvedByPerson);
  }
  SupervisionLimits limits;
  limits.timeout = timeout.value_or(configuration_.defaultTimeout);
  limits.killGracePeriod = configuration_.killGracePeriod;
  limits.outputLimit = configuration_.capturedOutputLimit > 0 ? size_t(configuration_.capturedOutputLimit) : 0;

  auto started = std::chrono::steady_clock::now();
  PreparedContainment prepared;
  try {
    prepared = prepareContainment(containment, environment);
  } catch (const std::system_error& error) {
    throw ExecutionLaunchError("Could not launch " + executablePath + ": cannot contain the command: " + error.what());
  }
  LaunchedChild child = launchChild(executablePath, arguments, cwd, environment, prepared);
  ExecutionResult result = superviseChild(std::move(child), limits, onOutput, stop, started);
  for (const std::string& line : kernel::setAsideWhatAppeared(prepared.view)) {
    const std::string text = (result.combinedOutput.empty() || result.combinedOutput.back() == '\n' ? "" : "\n") + line + "\n";
    result.stderr_ += text;
    result.combinedOutput += text;
    if (onOutput) onOutput(ToolOutputChunk::ofNote(line));
  }
  return result;
}

}  // namespace velta
