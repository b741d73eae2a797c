// CLIApprovalPresenter: the terminal's way of putting an action to the user during a headless
// run. It prints an approval card, then answers by itself under --yes or asks on the terminal.
//
// Outcomes: approve, deny, or approveEdited with the line the user typed; never
// approveAndRemember. Under --yes an action that is destructive or elevated, or that writes or
// reads outside the workspace, is denied unless destructive actions are allowed too, with a
// reason that says so. End of input denies, saying the input ended. A stop request (the run was
// cancelled) before or while it waits denies at once as cancelled, and an answer that arrives
// once the stop was requested never approves. Only the user's own "d" is "User denied".
//
// Outside text on the card (payload, reason, working folder, explanation) is shown with its
// control characters escaped; the payload the engine carries out stays the original.
//
// Thread rule: the engine may ask from several tool threads at once; the requests take turns,
// so one card and its answer are never interleaved with another's. Given the driver's
// EventsShown, a card is printed only after every event the run sent before it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "cli/ansi.h"
#include "cli/events_shown.h"
#include "cli/exclusive_turn.h"
#include "cli/line_input.h"
#include "safety/policy/approval_presenting.h"

namespace velta {

class CLIApprovalPresenter final : public ApprovalPresenting {
 public:
  // `out` must outlive the presenter.
  CLIApprovalPresenter(bool autoApprove, bool allowDestructive, Ansi ansi,
                       std::shared_ptr<LineInput> input = standardInputLines());
  CLIApprovalPresenter(bool autoApprove, bool allowDestructive, Ansi ansi,
                       std::shared_ptr<LineInput> input, std::ostream& out);
  // The card waits until the renderer behind `shown` has printed the run's earlier events.
  CLIApprovalPresenter(bool autoApprove, bool allowDestructive, Ansi ansi, std::shared_ptr<EventsShown> shown,
                       std::shared_ptr<LineInput> input, std::ostream& out);

  ApprovalResolution requestApproval(const ActionRequest& request, const RiskAssessment& risk,
                                     std::stop_token stop) override;

  // The card's words for a request's kind.
  static std::string_view kindText(ActionRequest::Kind kind);

 private:
  void printCard(const ActionRequest& request, const RiskAssessment& risk);
  ApprovalResolution answerAutomatically(const ActionRequest& request, const RiskAssessment& risk);
  ApprovalResolution askUser(std::stop_token stop, bool offersEdit);
  // Ends the open prompt line when a stop interrupts it.
  ApprovalResolution deniedByStop();

  // Constant after construction.
  const bool autoApprove_;
  const bool allowDestructive_;
  const Ansi ansi_;
  const std::shared_ptr<LineInput> input_;
  std::ostream& out_;
  const std::shared_ptr<EventsShown> shown_;

  ExclusiveTurn turn_;
};

}  // namespace velta
