#include "cli/guard_trip_prompt.h"

#include <ostream>

#include "cli/prompt_stream.h"

namespace velta {

GuardTripAnswer answerGuardTrip(bool autoApprove, Ansi ansi, LineInput& input, std::ostream& out,
                                std::stop_token stop) {
  using Style = Ansi::Style;
  using Status = LineInput::Result::Status;
  if (autoApprove) {
    out << ansi.style("  Guard trip auto-answered with STOP (--yes runs never raise their own budgets).",
                      Style::yellow)
        << '\n' << std::flush;
    return GuardTripAnswer::stop;
  }
  // Not what was typed before it could be read.
  LineInput::Result answer =
      readAnswer(input, out, ansi.style("  [c] continue with raised budget / [s] stop > ", Style::yellow), stop);
  // The prompt line stays open otherwise.
  endPromptLine(out, answer.status == Status::line && !stop.stop_requested());
  if (answer.status == Status::stopped || stop.stop_requested()) return GuardTripAnswer::stop;
  if (answer.status == Status::line && !answer.text.empty() && (answer.text[0] == 'c' || answer.text[0] == 'C')) {
    return GuardTripAnswer::continueWithRaisedBudget;
  }
  return GuardTripAnswer::stop;
}

}  // namespace velta
