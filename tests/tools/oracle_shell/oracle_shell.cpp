// The effect oracle's shell: runs one line with bash through the execution service, as the shell
// tool launches it, under the limit named on its command line, and passes its output on.
// Arguments: <read-only|workspace|none> <workspace> <seconds> <file holding the line>.
// Exits with the line's status; 124 when it timed out, 125 when it could not be launched. After
// the output, each line the shell tool would say of the limit (a refusal, a narrowed process
// listing), after kSaidMarker and "refusal: " or "listing: "; the service's notes among the output
// are marked the same way, with "note: ", and a launch that failed with "launch: ". With
// VELTA_ORACLE_PAUSE it waits beside the line's jobs once the line returned (waitBeside).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "../effect_oracle.h"
#include "exec/after_command.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "exec/kernel/refusal.h"
#include "platform/folders.h"

namespace {

std::optional<velta::ExecutionLimit> limitNamed(const std::string& name) {
  for (auto limit : {velta::ExecutionLimit::readOnly, velta::ExecutionLimit::workspace, velta::ExecutionLimit::none}) {
    if (name == velta::limitName(limit)) return limit;
  }
  return std::nullopt;
}

void waitBeside(const std::string& paused) {
  {
    std::ofstream(paused, std::ios::trunc) << ::getpid() << "\n";
  }
  // Bounded: the sandbox's own time limit on this program is the real one.
  const std::string go = paused + ".go";
  for (int i = 0; i < 12000 && ::access(go.c_str(), F_OK) != 0; ++i) ::usleep(10000);
}

}  // namespace

int main(int argc, char** argv) {
  const auto limit = argc == 5 ? limitNamed(argv[1]) : std::nullopt;
  if (!limit) {
    std::fprintf(stderr, "usage: oracle_shell <read-only|workspace|none> <workspace> <seconds> <line file>\n");
    return 125;
  }
  std::ifstream in(argv[4], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    velta::ExecutionConfiguration configuration;
    configuration.killGracePeriod = 0.2;
    velta::ExecutionService service(configuration);
    // A chunk holds whole lines without the last one's line feed, unless that line goes on.
    bool lineOpen = false;
    auto write = [&lineOpen](const velta::ToolOutputChunk& chunk) {
      // The service's notes are the step's words, not the command's: marked as said.
      const bool note = chunk.kind == velta::ToolOutputChunk::Kind::note;
      const std::string text = (note && lineOpen ? "\n" : "") +
                               (note ? std::string(velta::oracle::kSaidMarker) + "note: " : std::string()) +
                               chunk.text + (chunk.lastLineContinues && !note ? "" : "\n");
      lineOpen = chunk.lastLineContinues && !note && !text.empty();
      (void)!::write(chunk.kind == velta::ToolOutputChunk::Kind::stderr_ ? 2 : 1, text.data(), text.size());
    };
    // Secrets stay closed: the oracle judges what runs without a person's approval of this line.
    const velta::ContainmentRequest containment{*limit, argv[2]};
    const auto result = service.runProcess("/bin/bash", {"-c", text.str()}, argv[2], std::stod(argv[3]), write, {},
                                           containment);
    // With VELTA_ORACLE_PAUSE, the program waits here while the user acts beside the line's job
    // (or is killed here): its pid into that file, then on until the file's ".go" sibling is made.
    if (const char* paused = std::getenv("VELTA_ORACLE_PAUSE")) waitBeside(paused);
    // The program lives on a moment, as the sandbox gives a bare line's jobs half a second; then
    // it ends: what the line left running ends, and what it left is checked.
    service.awaitLastProcesses(std::chrono::milliseconds(500));
    velta::finishAfterWork();
    // Each on a line of its own, whether or not the output ended its last line.
    auto say = [&lineOpen](const std::string& line) {
      const std::string shown = (lineOpen ? "\n" : "") + std::string(velta::oracle::kSaidMarker) + line + "\n";
      lineOpen = false;
      (void)!::write(1, shown.data(), shown.size());
    };
    if (auto narrowed = velta::ownProcessesLine(*limit, text.str(), result.combinedOutput)) say("listing: " + *narrowed);
    if (auto owners = velta::ownersLine(*limit, text.str())) say("listing: " + *owners);
    if (result.termination.kind == velta::ExecutionTermination::Kind::exited && !result.endedAtProcessCap) {
      if (auto refusal = velta::refusalLine(*limit, result.combinedOutput, velta::homeDirectory(), argv[2])) say("refusal: " + *refusal);
    }
    if (result.termination.kind != velta::ExecutionTermination::Kind::exited) return 124;
    return result.termination.status & 0xff;
  } catch (const std::exception& error) {
    // As the shell tool says it ("bash failed to launch: …"), and marked so that nothing is
    // compared with a run that never was.
    std::fprintf(stderr, "oracle_shell: %s\n", error.what());
    std::printf("\n%.*slaunch: %s\n", int(velta::oracle::kSaidMarker.size()), velta::oracle::kSaidMarker.data(),
                error.what());
    return 125;
  }
}
