#include "cli/cli_renderer.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "platform/visible_text.h"
#include "platform/text.h"

namespace velta {

namespace {

using Style = Ansi::Style;

// The parts one after another. (Used instead of chains of `+`, on which g++ 12 at -O3 warns
// falsely about overlapping copies.)
template <typename... Parts>
std::string joined(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

// The first `limit` characters of a text longer than that, with "…" appended.
std::string truncated(std::string_view text, size_t limit) {
  if (graphemeCount(text) <= limit) return std::string(text);
  return joined(graphemePrefix(text, limit), "…");
}

template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// Which events leave a pending inline piece open.
bool continuesInline(const AgentEvent& event) {
  if (auto status = event.as<AgentEvent::StatusChanged>()) {
    return status->status != AgentRunStatus::compacting && status->status != AgentRunStatus::retrying;
  }
  return event.as<AgentEvent::ThinkingDelta>() || event.as<AgentEvent::TextDelta>() ||
         event.as<AgentEvent::ToolCallArgumentsDelta>();
}

// The words for a command that did not end by itself, from the note its tool puts after the
// output; nullopt for any other result.
std::optional<std::string> endingNote(std::string_view content) {
  if (content.find("\n[cancelled by the user]\n[exit code: ") != std::string_view::npos) return "cancelled by the user";
  constexpr std::string_view kTimedOut = "\n[timed out after ";
  const size_t at = content.rfind(kTimedOut);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = content.find("]\n[exit code: ", at);
  if (end == std::string_view::npos) return std::nullopt;
  return joined("failed: ", visibleText(content.substr(at + 2, end - at - 2)));
}

}  // namespace

CLIRenderer::CLIRenderer(Ansi ansi) : CLIRenderer(ansi, std::cout, SystemClock::instance()) {}

CLIRenderer::CLIRenderer(Ansi ansi, std::ostream& out, const Clock& clock)
    : ansi_(ansi), out_(out), clock_(clock), startedAt_(clock.steadyNow()), outputScreen_(ansi) {}

std::string CLIRenderer::firstLine(std::string_view text) {
  std::string found;
  bool seen = false;
  forEachLine(text, [&](std::string_view line) {
    if (!seen && !line.empty()) {
      found = line;
      seen = true;
    }
  });
  return seen ? found : std::string(text);
}

std::string CLIRenderer::guardTripLine(const AgentEvent::GuardTripped& e, Ansi ansi) {
  return ansi.style(joined("\n  ⏸ LOOP GUARD [", enumName(e.trip.reason), "] at step ", std::to_string(e.trip.stepIndex),
                           ": ", visibleText(e.trip.message)),
                    Style::yellow);
}

void CLIRenderer::endInline() {
  if (!midLine_) return;
  out_ << '\n';
  midLine_ = false;
}

void CLIRenderer::printInline(std::string_view styled) {
  out_ << styled << std::flush;
  midLine_ = true;
}

void CLIRenderer::printLine(std::string_view styled) { out_ << styled << '\n'; }

void CLIRenderer::render(const AgentEvent& event) {
  if (!continuesInline(event)) endInline();

  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AgentEvent::StatusChanged>) {
          if (e.status == AgentRunStatus::compacting) printLine(ansi_.style("  ⟳ compacting context…", Style::dim));
          // Whatever of the reply was printed is void; the whole reply follows again.
          if (e.status == AgentRunStatus::retrying) {
            const std::string why = firstLine(e.reason);
            printLine(ansi_.style(why.empty() ? std::string("  ⟳ retrying the turn")
                                              : "  ⟳ retrying the turn: " + visibleText(why),
                                  Style::yellow));
          }
        } else if constexpr (std::is_same_v<E, AgentEvent::StepStarted>) {
          out_ << '\n';
          printLine(joined(ansi_.style(joined("── Step ", std::to_string(e.step.index), " "), Style::bold),
                           ansi_.style(repeated("─", 40), Style::dim)));
        } else if constexpr (std::is_same_v<E, AgentEvent::ThinkingDelta>) {
          printInline(ansi_.style(visibleText(e.text, LineFeeds::keep), Style::dim));
        } else if constexpr (std::is_same_v<E, AgentEvent::TextDelta>) {
          printInline(visibleText(e.text, LineFeeds::keep));
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallStreaming>) {
          printInline(ansi_.style(joined("  ⚙ ", visibleText(e.name), " "), Style::magenta));
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallArgumentsDelta>) {
          printInline(ansi_.style(visibleText(e.delta, LineFeeds::keep), Style::dim));
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallStarted>) {
          const ToolCall& call = e.invocation.call;
          printLine(joined(
              ansi_.style(joined("  ▶ ", visibleText(call.name)), Style::magenta),
              ansi_.style(joined(" ", visibleText(truncated(call.argumentsJSON, 200), LineFeeds::keep)), Style::dim)));
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolOutput>) {
          // A chunk of many lines goes out in one write.
          block_.clear();
          outputScreen_.add(block_, e.callID, e.chunk);
          out_ << block_;
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallFinished>) {
          block_.clear();
          outputScreen_.endCall(block_, e.invocation.call.id);
          out_ << block_;
          renderFinished(e.invocation);
        } else if constexpr (std::is_same_v<E, AgentEvent::StepCompleted>) {
          stepsCompleted_ = std::max(stepsCompleted_, e.step.index);
          totalInputTokens_ += e.step.inputTokens.value_or(0);
          totalOutputTokens_ += e.step.outputTokens.value_or(0);
        } else if constexpr (std::is_same_v<E, AgentEvent::PlanUpdated>) {
          renderPlan(e.plan);
        } else if constexpr (std::is_same_v<E, AgentEvent::GuardTripped>) {
          printLine(guardTripLine(e, ansi_));
        } else if constexpr (std::is_same_v<E, AgentEvent::CompactionPerformed>) {
          const CompactionRecord& r = e.record;
          printLine(ansi_.style(joined("  ⟳ compacted ", std::to_string(r.summarizedSteps), " step(s) through step ",
                                       std::to_string(r.throughStep), ": ~", std::to_string(r.beforeTokens), " → ~",
                                       std::to_string(r.afterTokens), " tokens"),
                                Style::dim));
        } else if constexpr (std::is_same_v<E, AgentEvent::RunFinished>) {
          block_.clear();
          outputScreen_.endAll(block_);
          out_ << block_;
          renderOutcome(e.outcome, !e.unwritten.any());
        }
      },
      event.payload);
  out_ << std::flush;
}

void CLIRenderer::renderFinished(const AgentToolInvocation& invocation) {
  if (!invocation.result) return;
  const std::string name = visibleText(invocation.call.name);
  const std::string first = firstLine(invocation.result->content);
  if (invocation.result->isError) {
    // A command the user cancelled or that ran out of time says so after its output: its first
    // output line is not why it ended.
    if (auto ending = endingNote(invocation.result->content)) {
      printLine(ansi_.style(joined("  ✘ ", name, " ", *ending), Style::red));
      return;
    }
    printLine(ansi_.style(joined("  ✘ ", name, " failed: ", visibleText(truncated(first, 160))), Style::red));
  } else {
    printLine(joined(ansi_.style(joined("  ✔ ", name), Style::green),
                     ansi_.style(joined(" ", visibleText(truncated(first, 120))), Style::dim)));
  }
}

void CLIRenderer::renderPlan(const TaskPlan& plan) {
  printLine(ansi_.style(
      joined("  Plan (", std::to_string(plan.doneCount()), "/", std::to_string(plan.items.size()), " done):"),
      Style::bold));
  forEachLine(plan.rendered(), [this](std::string_view line) {
    if (!line.empty()) printLine(joined("    ", visibleText(line)));
  });
}

void CLIRenderer::renderOutcome(const AgentRunOutcome& outcome, bool allKept) {
  out_ << '\n';
  switch (outcome.kind) {
    case AgentRunOutcome::Kind::completed: {
      // Not all of it kept is no success: the answer is shown, without the tick.
      printLine(allKept ? ansi_.style(ansi_.style("✔ Task complete", Style::bold), Style::green)
                        : ansi_.style("Answer:", Style::bold));
      const std::string answer = trimWhitespaceAndNewlines(outcome.text);
      if (!answer.empty()) {
        forEachLine(answer, [this](std::string_view line) { printLine(joined("  ", visibleText(line))); });
      }
      break;
    }
    case AgentRunOutcome::Kind::failed:
      printLine(joined(ansi_.style(ansi_.style("✘ Task failed", Style::bold), Style::red), " — ",
                       visibleText(outcome.text, LineFeeds::keep)));
      break;
    case AgentRunOutcome::Kind::stoppedByUser:
      printLine(joined(ansi_.style(ansi_.style("■ Task stopped", Style::bold), Style::yellow), " — ",
                       visibleText(outcome.text, LineFeeds::keep)));
      break;
    case AgentRunOutcome::Kind::cancelled:
      printLine(ansi_.style(ansi_.style("■ Task cancelled", Style::bold), Style::yellow));
      break;
  }
}

void CLIRenderer::printSummary(std::string_view workspacePath, const AgentEvent::UnwrittenRecords& unwritten) {
  const double seconds =
      std::chrono::duration<double>(clock_.steadyNow() - startedAt_).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f", seconds);
  const std::string path = visibleText(workspacePath);
  out_ << '\n';
  printLine(ansi_.style(joined("  steps: ", std::to_string(stepsCompleted_), "   tokens: ",
                               std::to_string(totalInputTokens_), " in / ", std::to_string(totalOutputTokens_),
                               " out   duration: ", duration, "s"),
                        Style::dim));
  printLine(ansi_.style(joined("  workspace:  ", path), Style::dim));
  if (unwritten.transcript) {
    printLine(ansi_.style(joined("  ✘ transcript not saved: ", path, "/.velta/transcript.json"), Style::red));
  } else {
    printLine(ansi_.style(joined("  transcript: ", path, "/.velta/transcript.json"), Style::dim));
  }
  if (unwritten.auditLog) {
    printLine(ansi_.style(joined("  ✘ audit log incomplete: ", path, "/.velta/audit.jsonl"), Style::red));
  }
  if (unwritten.workspaceState) {
    printLine(ansi_.style(joined("  ✘ workspace state not saved: ", path, "/.velta/state.json"), Style::red));
  }
  out_ << std::flush;
}

}  // namespace velta
