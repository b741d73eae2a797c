// The headless run's question when the loop guard pauses a run: continue with raised budgets,
// or stop. Under --yes it answers stop by itself (an unattended run never raises its own
// budgets); otherwise it asks on the terminal.
//
// Outcomes: continueWithRaisedBudget only for an answer that begins with "c" or "C"; stop for
// every other answer (the empty line included), for the end of input, and for a stop request
// (the run was cancelled) before, while or after it waits, so a late answer never continues a
// cancelled run.
//
// Thread rule: call from the run driver's thread; it blocks until answered or stopped.
#pragma once

#include <iosfwd>
#include <stop_token>

#include "cli/ansi.h"
#include "cli/line_input.h"

namespace velta {

enum class GuardTripAnswer { continueWithRaisedBudget, stop };

GuardTripAnswer answerGuardTrip(bool autoApprove, Ansi ansi, LineInput& input, std::ostream& out,
                                std::stop_token stop);

}  // namespace velta
