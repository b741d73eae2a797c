#include "cli/cli_approval_presenter.h"

#include <iostream>
#include <vector>

#include "cli/prompt_stream.h"
#include "platform/visible_text.h"
#include "safety/terms/action_kind_text.h"
#include "platform/text.h"

namespace velta {

namespace {

using Style = Ansi::Style;

// The terminal closed, or the input was a pipe that ran dry: nobody answered.
constexpr const char* kInputEnded = "The input ended before the action was answered.";

char lowerFirst(const std::string& line) {
  if (line.empty()) return '\0';
  char c = line.front();
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

CLIApprovalPresenter::CLIApprovalPresenter(bool autoApprove, bool allowDestructive, Ansi ansi,
                                           std::shared_ptr<LineInput> input)
    : CLIApprovalPresenter(autoApprove, allowDestructive, ansi, std::move(input), std::cout) {}

CLIApprovalPresenter::CLIApprovalPresenter(bool autoApprove, bool allowDestructive, Ansi ansi,
                                           std::shared_ptr<LineInput> input, std::ostream& out)
    : CLIApprovalPresenter(autoApprove, allowDestructive, ansi, nullptr, std::move(input), out) {}

CLIApprovalPresenter::CLIApprovalPresenter(bool autoApprove, bool allowDestructive, Ansi ansi,
                                           std::shared_ptr<EventsShown> shown, std::shared_ptr<LineInput> input,
                                           std::ostream& out)
    : autoApprove_(autoApprove),
      allowDestructive_(allowDestructive),
      ansi_(ansi),
      input_(std::move(input)),
      out_(out),
      shown_(std::move(shown)) {}

std::string_view CLIApprovalPresenter::kindText(ActionRequest::Kind kind) { return actionKindText(kind); }

ApprovalResolution CLIApprovalPresenter::requestApproval(const ActionRequest& request,
                                                         const RiskAssessment& risk,
                                                         std::stop_token stop) {
  auto turn = turn_.take(stop);
  if (!turn || stop.stop_requested()) return ApprovalResolution::cancelled();
  // The events before this action (its step's text, the call itself) are printed first.
  if (shown_ && !shown_->waitUntilShown(stop)) return ApprovalResolution::cancelled();
  printCard(request, risk);
  if (autoApprove_) return answerAutomatically(request, risk);
  return askUser(stop, !request.withoutLimit);
}

void CLIApprovalPresenter::printCard(const ActionRequest& request, const RiskAssessment& risk) {
  const std::string margin = ansi_.style("  │ ", Style::yellow);
  out_ << '\n';
  out_ << ansi_.style("  ┌─ APPROVAL REQUIRED " + repeated("─", 29), Style::yellow) << '\n';
  out_ << margin << "kind: " << kindText(request.kind) << '\n';
  out_ << margin << "risk: " << enumName(risk.level) << " — " << visibleText(risk.reason) << '\n';
  out_ << margin << "cwd:  " << visibleText(request.cwd.string()) << '\n';
  for (std::string_view line : splitLines(request.payload)) {
    out_ << margin << ansi_.style("  " + visibleText(line), Style::bold) << '\n';
  }
  if (request.explanation && !request.explanation->empty()) {
    out_ << margin << "why:  " << visibleText(*request.explanation) << '\n';
  }
  out_ << ansi_.style("  └" + repeated("─", 50), Style::yellow) << '\n';
}

ApprovalResolution CLIApprovalPresenter::answerAutomatically(const ActionRequest& request,
                                                             const RiskAssessment& risk) {
  bool risky = risk.level == RiskAssessment::Level::destructive ||
               risk.level == RiskAssessment::Level::elevated ||
               request.kind == ActionRequest::Kind::fileWriteOutsideWorkspace ||
               request.kind == ActionRequest::Kind::fileReadOutsideWorkspace;
  if (request.withoutLimit) {
    out_ << ansi_.style("  ✗ auto-DENIED under --yes: " + visibleText(risk.reason) +
                            " (only a person can lift a limit)",
                        Style::red)
         << '\n' << std::flush;
    return ApprovalResolution::denyBecause("Denied by --yes: only a person can lift a limit: " + risk.reason);
  }
  if (risky && !allowDestructive_) {
    out_ << ansi_.style("  ✗ auto-DENIED under --yes: " + visibleText(risk.reason) +
                            " (pass --allow-destructive to permit)",
                        Style::red)
         << '\n' << std::flush;
    return ApprovalResolution::denyBecause("Denied by --yes: " + risk.reason);
  }
  out_ << ansi_.style("  ✓ auto-approved (--yes)", Style::green) << '\n' << std::flush;
  return ApprovalResolution::approvedAutomatically();
}

ApprovalResolution CLIApprovalPresenter::askUser(std::stop_token stop, bool offersEdit) {
  using Status = LineInput::Result::Status;
  for (;;) {
    // Loosening a limit runs the same command or nothing: an edit is not offered.
    const std::string prompt =
        ansi_.style(offersEdit ? "  [a]pprove / [e]dit / [d]eny > " : "  [a]pprove / [d]eny > ", Style::bold);
    // Typed before the question could be read (a second Return, a "y" typed ahead): not its answer.
    LineInput::Result answer = readAnswer(*input_, out_, prompt, stop);
    // Checked after the read too: a line that arrives once the run is stopped never approves.
    if (answer.status == Status::stopped || stop.stop_requested()) return deniedByStop();
    endPromptLine(out_, answer.status == Status::line);
    if (answer.status == Status::endOfInput) return ApprovalResolution::denyBecause(kInputEnded);
    switch (lowerFirst(answer.text)) {
      case 'a': return ApprovalResolution::approve();
      case 'd': return ApprovalResolution::deny();
      case 'e': {
        if (!offersEdit) break;  // ask again
        out_ << "  edited payload > " << std::flush;
        LineInput::Result edit = input_->readLine(stop);
        if (edit.status == Status::stopped || stop.stop_requested()) return deniedByStop();
        endPromptLine(out_, edit.status == Status::line);
        bool blank = edit.text.find_first_not_of(" \t") == std::string::npos;
        if (edit.status == Status::line && !blank) {
          return ApprovalResolution::approveEdited(edit.text);
        }
        out_ << ansi_.style("  empty edit — denied.", Style::red) << '\n' << std::flush;
        // Nobody typed a refusal when the input ended: the record says so.
        if (edit.status == Status::endOfInput) return ApprovalResolution::denyBecause(kInputEnded);
        return ApprovalResolution::deny();
      }
      default: break;  // ask again
    }
  }
}

ApprovalResolution CLIApprovalPresenter::deniedByStop() {
  endPromptLine(out_, false);
  return ApprovalResolution::cancelled();
}

}  // namespace velta
