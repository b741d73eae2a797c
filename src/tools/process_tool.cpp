#include "tools/process_tool.h"

#include <cmath>
#include <cstdio>

#include "exec/containment.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "safety/audit_log.h"
#include "safety/policy_engine.h"

namespace velta {

namespace {

void appendEntry(const ToolExecutionContext& context, const std::string& toolName, const std::string& payload,
                 PolicyDecisionRecord::Ruling ruling, std::optional<int32_t> exitCode, std::string excerpt) {
  AuditEntry entry;
  entry.actionKind = toolName;
  entry.payload = repairUtf8(payload);
  entry.cwd = repairUtf8(context.workspaceURL.string());
  entry.ruling = ruling;
  entry.exitCode = exitCode;
  entry.outputExcerpt = repairUtf8(excerpt);
  context.audit->append(std::move(entry));
}

// What follows a run's output for the model: how it ended.
std::string endNote(const GatedProcess& process, const ExecutionResult& run, std::optional<double> timeout,
                    const ExecutionService& executor) {
  std::string text;
  using Termination = ExecutionTermination::Kind;
  if (run.termination.kind == Termination::timedOut) {
    text += "\n[timed out after " + wholeSeconds(timeout.value_or(executor.configuration().defaultTimeout)) + "s — " +
            process.killedName + " was killed]";
  } else if (run.termination.kind == Termination::cancelled) {
    text += "\n[cancelled by the user]";
  }
  text += "\n[exit code: " + (run.exitCode ? std::to_string(*run.exitCode) : std::string("none")) + "]";
  return text;
}

}  // namespace

std::optional<double> timeoutArgument(const JSONValue& arguments) {
  const JSONValue* value = arguments.member("timeout_seconds");
  if (value == nullptr || value->asNumber() == nullptr || !(*value->asNumber() > 0)) return std::nullopt;
  return *value->asNumber();
}

std::optional<std::string> explanationArgument(const JSONValue& arguments) {
  const JSONValue* value = arguments.member("explanation");
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

std::string wholeSeconds(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(seconds));
  return buffer;
}

GatedProcessOutcome runGatedProcess(const GatedProcess& process, const std::string& payload,
                                    const JSONValue& arguments, ExecutionService& executor,
                                    const ToolExecutionContext& context) {
  using Ruling = PolicyDecisionRecord::Ruling;
  std::optional<double> timeout = timeoutArgument(arguments);
  ActionRequest request{process.kind, payload, context.workspaceURL, explanationArgument(arguments)};

  ClearedAction cleared;
  try {
    cleared = context.policy->clear(request, context.stop);
  } catch (const PolicyDenied& denied) {
    appendEntry(context, process.toolName, payload, Ruling::denied, std::nullopt, denied.reason());
    return {ToolExecutionResult::failure(process.deniedPrefix + denied.reason()), std::nullopt};
  }
  if (context.record && cleared.decision.ruling == Ruling::editedAndApproved) {
    context.record->editedPayload = cleared.payload;
  }

  ProcessLaunch launch = process.launch(cleared.payload);
  ContainmentRequest containment{cleared.limit, context.workspaceURL, cleared.secretsReadable,
                                 cleared.approvedByPerson};
  auto runOnce = [&](const ContainmentRequest& held, PolicyDecisionRecord::Ruling ruling,
                     std::optional<ExecutionResult>& run) -> std::optional<GatedProcessOutcome> {
    try {
      run = executor.runProcess(launch.executable, launch.arguments, context.workspaceURL, timeout,
                                context.onOutput, context.stop, held);
    } catch (const ExecutionLaunchError& error) {
      appendEntry(context, process.toolName, cleared.payload, ruling, std::nullopt, error.reason());
      return GatedProcessOutcome{
          ToolExecutionResult::failure(process.toolName + " failed to launch: " + error.reason()), std::nullopt};
    }
    appendEntry(context, process.toolName, cleared.payload, ruling, run->exitCode, run->combinedOutput);
    return std::nullopt;
  };
  std::optional<ExecutionResult> run;
  if (auto failed = runOnce(containment, cleared.decision.ruling, run)) return std::move(*failed);

  std::string text = run->combinedOutput + endNote(process, *run, timeout, executor);
  using Termination = ExecutionTermination::Kind;
  if (run->termination.kind == Termination::exited && run->exitCode && *run->exitCode != 0) {
    if (auto refusal = refusalLine(containment.limit, *run->exitCode, run->combinedOutput, homeDirectory())) {
      // Said where the output is seen, then put to a person: only one can lift a limit.
      context.emit(ToolOutputChunk::ofNote(*refusal));
      text += "\n" + *refusal;
      ActionRequest again{process.kind, cleared.payload, context.workspaceURL, explanationArgument(arguments)};
      try {
        context.policy->clearWithoutLimit(again, *refusal, context.stop);
      } catch (const PolicyDenied& denied) {
        text += "\n[not run again without the limit: " + denied.reason() + "]";
        return {{std::move(text), true}, std::move(run)};
      }
      std::optional<ExecutionResult> unlimited;
      ContainmentRequest lifted{ExecutionLimit::none, context.workspaceURL, true, true};
      if (auto failed = runOnce(lifted, PolicyDecisionRecord::Ruling::approvedByUser, unlimited)) {
        return std::move(*failed);
      }
      text += "\n[run once more without the limit, as approved]\n" + unlimited->combinedOutput +
              endNote(process, *unlimited, timeout, executor);
      run = std::move(unlimited);
    }
  }
  bool failed = run->termination.kind != Termination::exited || !run->exitCode || *run->exitCode != 0;
  return {{std::move(text), failed}, std::move(run)};
}

}  // namespace velta
