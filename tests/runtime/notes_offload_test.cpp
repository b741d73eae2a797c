// The shell tool's notes (how a command ended, what its limit refused and what was not run again,
// the git settings its check undid) reach the model whatever the size of the output before them:
// real commands through the registry, then the offload the history applies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/memory_manager.h"
#include "support/kernel_lack.h"
#include "tools/tool_harness.h"

namespace velta {
namespace notes_offload_test {
namespace {

using ::testing::HasSubstr;

struct NoteKind {
  const char* name;
  bool needsLimit;
  std::string setup;    // run by the user first, in the workspace
  std::string command;  // after the output
  std::vector<std::string> notes;  // each must reach the model
};

TEST(NotesOffload, EveryNoteKindReachesTheModelAtEveryOutputSize) {
  const KernelSupport& kernel = kernelSupport();
  const bool limitRuns = !containmentSwitchedOff() && kernel.landlockAbi > 0 && kernel.mountNamespaces;
  const std::vector<NoteKind> kinds{
      {"exit code", false, "", "exit 3", {"[exit code: 3]"}},
      // .velta is read-only under the workspace limit; the lift to no limit is denied.
      {"refusal and not run again", true, "mkdir -p .velta", "python3 -c 'open(\".ve\" + \"lta/x\", \"w\")'",
       {"Read-only file system", "[not run again under a looser limit: User denied the action.]", "[exit code: 1]"}},
      // A setting that runs a program (signing runs gpg) is not applied after the command; keeping it is denied.
      {"undone", true, "git init -q .", "git config commit.gpgsign true",
       {"in ways git would act on later (commit.gpgsign): not applied",
        "Undone after the command: git settings that may run programs or reach out later (commit.gpgsign in ",
        "[not run again under a looser limit: User denied the action.]"}},
  };
  const MemoryConfiguration memory;
  // Below the threshold, around it, and past the capture cap of 200,000 characters.
  const std::vector<size_t> sizes{100, size_t(memory.offloadThresholdBytes) - 120,
                                  size_t(memory.offloadThresholdBytes) + 1, 250'000};
  for (const NoteKind& kind : kinds) {
    if (kind.needsLimit && !limitRuns) {
      if (::velta::testing::lackingFails()) ADD_FAILURE() << velta::testing::kernelLacking(ExecutionLimit::workspace);
      continue;
    }
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(size) + " bytes of output");
      velta::testing::ToolHarness harness(SafetyMode::guarded,
                                          {ApprovalResolution::approvedAutomatically(), ApprovalResolution::deny()});
      if (!kind.setup.empty()) {
        const std::string line = "cd '" + harness.workspace.native() + "' && " + kind.setup + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0);
      }
      const std::string output = "yes 'a line of the output' | head -c " + std::to_string(size) + "; echo; ";
      ToolResult result = harness.call("bash", Json{{"command", output + kind.command}});
      MemoryManager manager(harness.workspace, harness.workspace / ".velta" / "outputs", memory);
      const ToolResult told = manager.offloadIfNeeded(result, 1, "bash");
      EXPECT_TRUE(told.isError);
      EXPECT_EQ(told.content.find("… [output truncated: ") != std::string::npos,
                int64_t(result.content.size()) > memory.offloadThresholdBytes);
      for (const std::string& note : kind.notes) EXPECT_THAT(told.content, HasSubstr(note));
      // The screen heard them as they came.
      if (kind.needsLimit) {
        bool said = false;
        for (const ToolOutputChunk& chunk : harness.chunks()) {
          said = said || (chunk.kind == ToolOutputChunk::Kind::note && chunk.text.starts_with("Not run again"));
        }
        EXPECT_TRUE(said);
      }
    }
  }
}

}  // namespace
}  // namespace notes_offload_test
}  // namespace velta
