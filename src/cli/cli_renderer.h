// CLIRenderer: prints a headless run's progress live on the terminal, one AgentEvent at a time:
// streamed text and reasoning as they arrive, one line per tool call with its output (a chunk of
// lines in one write, over-long lines cut: OutputScreen) and result, the plan, guard trips,
// compactions and the outcome; at the end a summary with the counters it kept (steps, tokens)
// and the time since it was created.
//
// Outside text (model text, reasoning, arguments, tool output, results, plan titles, reasons,
// paths) is shown with its control characters escaped, so it cannot move the cursor, erase or
// recolour what the terminal shows; line feeds of streamed text stay line feeds.
//
// Thread rule: not thread-safe; the run driver calls it from one thread, one event at a time.
// `out` and `clock` must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/ansi.h"
#include "cli/output_screen.h"
#include "platform/clock.h"
#include "runtime/agent_event.h"

namespace velta {

class CLIRenderer {
 public:
  explicit CLIRenderer(Ansi ansi);
  CLIRenderer(Ansi ansi, std::ostream& out, const Clock& clock);

  void render(const AgentEvent& event);

  // Three dim lines: counters and duration, the workspace, the transcript's path. A record the run
  // could not write is named in red instead: "  ✘ transcript not saved: <path>" in place of the
  // transcript line, then "  ✘ audit log incomplete: <path>".
  void printSummary(std::string_view workspacePath, const AgentEvent::UnwrittenRecords& unwritten = {});

  int64_t stepsCompleted() const { return stepsCompleted_; }
  int64_t totalInputTokens() const { return totalInputTokens_; }
  int64_t totalOutputTokens() const { return totalOutputTokens_; }

  // Ends a pending inline piece with a line feed, for what is printed elsewhere next.
  void endLine() { endInline(); }
  // The guard trip's line as render() prints it, after an empty line, without its line feed.
  static std::string guardTripLine(const AgentEvent::GuardTripped& event, Ansi ansi);

  // The first non-empty line of `text` (split at line feeds); `text` itself when it has none.
  static std::string firstLine(std::string_view text);

 private:
  // Ends a pending inline piece with a line feed.
  void endInline();
  // Prints a piece without a line break and shows it at once.
  void printInline(std::string_view styled);
  void printLine(std::string_view styled);

  void renderPlan(const TaskPlan& plan);
  void renderFinished(const AgentToolInvocation& invocation);
  // `allKept` false: a completed run whose records were not all written gets no tick; the run's
  // last line says what was lost.
  void renderOutcome(const AgentRunOutcome& outcome, bool allKept);

  const Ansi ansi_;
  std::ostream& out_;
  const Clock& clock_;
  const std::chrono::steady_clock::time_point startedAt_;
  int64_t stepsCompleted_ = 0;
  int64_t totalInputTokens_ = 0;
  int64_t totalOutputTokens_ = 0;
  // True while the last thing printed was an inline piece without a line break.
  bool midLine_ = false;
  OutputScreen outputScreen_;
  std::string block_;  // a chunk's lines, built for one write; keeps its storage
};

}  // namespace velta
