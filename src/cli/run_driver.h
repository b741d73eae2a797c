// driveRun: the headless run's life after its header: every event through the renderer, the
// guard-trip question whenever the guard pauses the run, and the end.
//
// Outcomes (the process's exit code): the stream ends and the last runFinished said completed,
// with every record written: summary, 0. It ends with any other outcome, without one, or with a
// transcript or audit log that could not be written: summary (naming that record), 1; a completed
// one then ends "✘ run completed, but not all of it was kept (<records>)". The stream fails:
// "Run stream failed: <error>" (red when colour is on), no summary, 1.
//
// Once a write to `out` has failed (standard output is a closed pipe), events are no longer
// rendered; the run is still driven to its end.
//
// Thread rule: runs on the calling thread until the stream ends. `cancelled` is requested when
// the run is cancelled (a signal); a guard-trip question waiting then answers stop at once.
#pragma once

#include <iosfwd>
#include <stop_token>
#include <string_view>

#include "cli/ansi.h"
#include "cli/cli_renderer.h"
#include "cli/events_shown.h"
#include "cli/line_input.h"
#include "cli/run_session.h"

namespace velta {

struct DriveSettings {
  Ansi ansi;
  bool autoApprove = false;  // a guard trip is answered stop without asking
  std::string_view workspacePath;
  // Told when the driver has printed everything the run sent so far; the approval card waits on it.
  EventsShown* shown = nullptr;
  // Where the guard-trip question goes (a PromptStream's); `out` when none.
  std::ostream* prompts = nullptr;
  // The prompts go elsewhere than `out` alone (PromptStream::apart): the guard trip's line goes
  // with them instead, beside the question it explains.
  bool promptsApart = false;
};

int driveRun(RunSession& session, CLIRenderer& renderer, const DriveSettings& settings, LineInput& input,
             std::ostream& out, std::stop_token cancelled);

}  // namespace velta
