#include "tools/process_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "exec/kernel/containment.h"
#include "exec/kernel/refusal.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"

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

// A line about the limit, said live among the output and kept with the step's record (`kept`,
// when the record, which keeps no output, needs other words).
void tell(const ToolExecutionContext& context, const std::string& line, const std::string& kept = {}) {
  context.emit(ToolOutputChunk::ofNote(line));
  if (context.record) context.record->limitNotes.push_back(kept.empty() ? line : kept);
}

std::string processCapLine() {
  return "The command ran more than " + std::to_string(kCommandProcessCap) + " processes at once and was ended.";
}

// The git settings a check undid, as the refusal a person may lift: with no limit the command's
// settings stay as it writes them.
std::string settingsUndoneLine(const std::vector<std::string>& undone) {
  std::string listed;
  for (const std::string& setting : undone) listed += (listed.empty() ? "" : ", ") + setting;
  return "Undone after the command: git settings that may run programs or reach out later (" + listed + ")";
}

// What the command itself said, where its refusals show: not the program's own notes about it
// (which may quote an earlier refusal). Past the capture's cap the combined text stops short;
// what the command said on standard error, often its refusal, is kept in a capture of its own.
std::string commandWords(const ExecutionResult& run) {
  std::string text = run.wasTruncated ? run.combinedOutput + "\n" + run.stderr_ : run.combinedOutput;
  for (const std::string& note : run.notes) {
    for (int copies = 0; copies < 2; ++copies) {
      const size_t at = text.rfind(note);
      if (at != std::string::npos) text.erase(at, note.size());
    }
  }
  return text;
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
  if (run.endedAtProcessCap) text += "\n[" + processCapLine() + "]";
  text += "\n[exit code: " + (run.exitCode ? std::to_string(*run.exitCode) : std::string("none")) + "]";
  return text;
}

// "with no limit", "inside the workspace limit", "inside the workspace limit, also writing
// <places>": what a run is held to, as its notes say.
std::string limitText(const ContainmentRequest& held) {
  if (held.limit == ExecutionLimit::none) return "with no limit";
  if (held.limit == ExecutionLimit::readOnly) return "read-only";
  std::string text = "inside the workspace limit";
  for (size_t i = 0; i < held.alsoWritable.size(); ++i) text += (i ? ", " : ", also writing ") + held.alsoWritable[i].string();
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
  ContainmentRequest containment{cleared.limit, context.workspaceURL, cleared.approvedByPerson,
                                 {cleared.alsoWritable.begin(), cleared.alsoWritable.end()}};
  // A yes at the destructive level says, on the card and with the step, the limit it ran under.
  if (cleared.decision.ruling != Ruling::autoAllowed && cleared.decision.riskLabel &&
      (*cleared.decision.riskLabel == "destructive" || *cleared.decision.riskLabel == "elevated")) {
    tell(context, "Runs " + limitText(containment) +
                      (containment.limit == ExecutionLimit::none ? " (secrets readable)" : " (secrets stay closed)") +
                      ", as approved.");
  }
  // `lift`: the line that says which refusal a person lifted, at the head of that run's entry.
  auto runOnce = [&](const ContainmentRequest& held, PolicyDecisionRecord::Ruling ruling, const std::string& lift,
                     std::optional<ExecutionResult>& run) -> std::optional<GatedProcessOutcome> {
    try {
      run = executor.runProcess(launch.executable, launch.arguments, context.workspaceURL, timeout,
                                context.onOutput, context.stop, held);
    } catch (const ExecutionLaunchError& error) {
      appendEntry(context, process.toolName, cleared.payload, ruling, std::nullopt, lift + error.reason());
      return GatedProcessOutcome{
          ToolExecutionResult::failure(process.toolName + " failed to launch: " + error.reason()), std::nullopt};
    }
    appendEntry(context, process.toolName, cleared.payload, ruling, run->exitCode, lift + run->combinedOutput);
    return std::nullopt;
  };
  std::optional<ExecutionResult> run;
  if (auto failed = runOnce(containment, cleared.decision.ruling, {}, run)) return std::move(*failed);

  std::string text = run->combinedOutput + endNote(process, *run, timeout, executor);
  // What the program said beside the output (the checks after the command) is kept with the
  // step's record; it was said live already.
  if (context.record) {
    for (const std::string& note : run->notes) context.record->limitNotes.push_back(note);
  }
  // A listing of processes the namespace narrowed says so, or an empty one reads as "not running".
  // So do owners the user namespace shows as nobody.
  if (process.kind == ActionRequest::Kind::shellCommand) {
    for (const auto& narrowed : {ownProcessesLine(containment.limit, cleared.payload, run->combinedOutput),
                                 ownersLine(containment.limit, cleared.payload)}) {
      if (!narrowed) continue;
      tell(context, *narrowed);
      text += "\n[" + *narrowed + "]";
    }
  }
  using Termination = ExecutionTermination::Kind;
  // A refusal is said where the output is seen, then a person may loosen the limit and run the
  // same command again: read-only to the workspace, the workspace to none, and straight to none
  // where a refusal named a secret.
  ContainmentRequest held = containment;
  std::string lifts;
  bool refusalStands = false;  // a refused step is no success, whatever the command's exit status
  // A command ended at the process cap is never run again with less held.
  // Git settings its check undid are kept the same way, by a person's yes to no limit: what they
  // run or reach is the destructive level's.
  while (run->termination.kind == Termination::exited && held.limit != ExecutionLimit::none &&
         !run->endedAtProcessCap) {
    const std::string said = commandWords(*run);
    auto refusal = refusalLine(held.limit, said, homeDirectory(), context.workspaceURL);
    const bool settings = !refusal && !run->settingsUndone.empty();
    if (settings) refusal = settingsUndoneLine(run->settingsUndone);
    if (!refusal) break;
    tell(context, *refusal);
    // Secrets stay closed under the workspace limit too: a refusal that named one is lifted only
    // to no limit, and that question names them.
    const std::vector<std::string> secrets = refusedSecretPlaces(said, homeDirectory(), context.workspaceURL);
    // A write refused outside the workspace is offered first as that one place more, secrets still
    // closed; what was opened so already goes to no limit.
    std::optional<std::string> outside;
    if (secrets.empty() && !settings) outside = refusedOutsidePlace(said, homeDirectory(), context.workspaceURL);
    if (outside && std::find(held.alsoWritable.begin(), held.alsoWritable.end(), *outside) != held.alsoWritable.end()) {
      outside.reset();
    }
    ContainmentRequest looser = held;
    looser.limit = !secrets.empty() || settings ? ExecutionLimit::none
                   : outside                    ? ExecutionLimit::workspace
                                                : loosened(held.limit);
    if (looser.limit == ExecutionLimit::none) looser.alsoWritable.clear();
    if (looser.limit == ExecutionLimit::workspace && outside) looser.alsoWritable.emplace_back(*outside);
    // Only a person's step to no limit hands the command the secret-shaped variables it was not
    // given before.
    looser.approvedByPerson = containment.approvedByPerson || looser.limit == ExecutionLimit::none;
    const std::string lifted = limitText(looser);
    ActionRequest again{process.kind, cleared.payload, context.workspaceURL, explanationArgument(arguments)};
    try {
      context.policy->clearWithoutLimit(again, *refusal, looser.limit, secrets, context.stop, outside.value_or(""));
    } catch (const PolicyDenied& denied) {
      // The log keeps the refusal and the answer, so the run above it never reads as a success.
      const std::string notAgain = "Not run again " + lifted + ": " + denied.reason();
      tell(context, notAgain);
      appendEntry(context, process.toolName, cleared.payload, Ruling::denied, std::nullopt, *refusal + "\n" + notAgain);
      text += lifts + "\n" + *refusal + "\n[not run again under a looser limit: " + denied.reason() + "]";
      lifts.clear();
      refusalStands = true;
      break;
    }
    held = looser;
    tell(context, "Run once more " + lifted + ", as a person approved; what follows is that run's output.",
         "Run once more " + lifted + ", as a person approved.");
    if (context.record) context.record->ranAgainUnder = looser.limit;
    std::optional<ExecutionResult> again_;
    const std::string head = "[" + *refusal + "\nRun once more " + lifted + ", as a person approved.]\n";
    if (auto failed = runOnce(held, PolicyDecisionRecord::Ruling::approvedByUser, head, again_)) {
      return std::move(*failed);
    }
    lifts += "\n[" + *refusal + "\nRun once more " + lifted + ", as a person approved; the output above is that run's.]";
    // What was said of the run replaced stays with the model.
    for (const std::string& note : run->notes) lifts += "\n" + note;
    run = std::move(again_);
    if (context.record) {
      for (const std::string& note : run->notes) context.record->limitNotes.push_back(note);
    }
    text = run->combinedOutput + endNote(process, *run, timeout, executor);
  }
  text += lifts;
  // The screen and the step's record hear the cap as well as the model.
  if (run->endedAtProcessCap) tell(context, processCapLine());
  // Every line the program added beside the command's own output: what the service said, then
  // all that follows the output.
  std::vector<std::string> notes = run->notes;
  for (std::string_view line : splitLines(std::string_view(text).substr(run->combinedOutput.size()))) {
    if (!line.empty()) notes.emplace_back(line);
  }
  bool failed = refusalStands || run->endedAtProcessCap || run->leftUnrestored || run->termination.kind != Termination::exited ||
                !run->exitCode || *run->exitCode != 0;
  return {{std::move(text), failed, std::move(notes)}, std::move(run)};
}

}  // namespace velta
