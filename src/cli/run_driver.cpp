#include "cli/run_driver.h"

#include <exception>
#include <ostream>

#include "cli/agent_cli.h"
#include "cli/guard_trip_prompt.h"
#include "platform/visible_text.h"

namespace velta {

int driveRun(RunSession& session, CLIRenderer& renderer, const DriveSettings& settings, LineInput& input,
             std::ostream& out, std::stop_token cancelled) {
  std::optional<AgentRunOutcome> outcome;
  AgentEvent::UnwrittenRecords unwritten;
  // Whatever way the stream ends, nobody waits on it any more.
  struct Ended {
    EventsShown* shown;
    ~Ended() {
      if (shown) shown->end();
    }
  } ended{settings.shown};
  try {
    for (;;) {
      const std::stop_token wake = settings.shown ? settings.shown->waitToken() : std::stop_token();
      auto event = session.nextEvent(wake);
      if (!event) {
        if (!wake.stop_requested()) break;
        // Woken by an approval card with nothing left to print: it may go now.
        if (out) out.flush();
        settings.shown->caughtUp();
        continue;
      }
      // Once the output is gone (a closed pipe) the rendering ends; the run still goes on to its
      // end and writes its records.
      const auto* trip = event->as<AgentEvent::GuardTripped>();
      if (trip && settings.prompts && settings.promptsApart) {
        renderer.endLine();
        *settings.prompts << CLIRenderer::guardTripLine(*trip, settings.ansi) << '\n';
      } else if (out) {
        renderer.render(*event);
      }
      if (const auto* finished = event->as<AgentEvent::RunFinished>()) {
        outcome = finished->outcome;
        unwritten = finished->unwritten;
      } else if (event->as<AgentEvent::GuardTripped>()) {
        if (answerGuardTrip(settings.autoApprove, settings.ansi, input, settings.prompts ? *settings.prompts : out,
                            cancelled) ==
            GuardTripAnswer::continueWithRaisedBudget) {
          session.resume(true);
        } else {
          session.stop();
        }
      }
    }
  } catch (const std::exception& error) {
    out << settings.ansi.style("\nRun stream failed: " + visibleText(error.what()), Ansi::Style::red) << '\n'
        << std::flush;
    return AgentCLI::kExitFailure;
  }
  renderer.printSummary(settings.workspacePath, unwritten);
  // The run's records are part of its result: a completed task whose transcript or audit log
  // was not written is no success, and its last line says so rather than the tick above it.
  const bool answered = outcome && outcome->kind == AgentRunOutcome::Kind::completed;
  if (answered && unwritten.any() && out) {
    std::string lost;
    const auto add = [&lost](bool missing, const char* what) {
      if (missing) lost += (lost.empty() ? "" : ", ") + std::string(what);
    };
    add(unwritten.transcript, "transcript");
    add(unwritten.auditLog, "audit log");
    add(unwritten.workspaceState, "workspace state");
    out << settings.ansi.style("✘ run completed, but not all of it was kept (" + lost + ")", Ansi::Style::red)
        << '\n' << std::flush;
  }
  return answered && !unwritten.any() ? AgentCLI::kExitSuccess : AgentCLI::kExitFailure;
}

}  // namespace velta
