/*
 * Runs each non-empty line of a text file through the shell analyzer against a small scratch
 * workspace and prints one row of verdicts per command, to be read by eye rather than asserted.
 */
#include <gtest/gtest.h>
#include <fstream>
#include "safety/shell_analyzer.h"
#include "tool_harness.h"
namespace velta {
namespace fs = std::filesystem; using namespace velta::testing;
TEST(ZZProbe, Lines) {
  std::ifstream in("/tmp/j2probe.txt");
  fs::path ws = makeTempFolder("probe");
  fs::create_directories(ws / ".velta");
  writeFile(ws / ".velta/audit.jsonl", "x\n");
  writeFile(ws / "notes.txt", "n\n");
  fs::create_directories(ws / "src");
  fs::create_directories(ws / ".git/hooks");
  std::string line;
  // If the input can't be opened, the first getline fails and no rows appear.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto a = ShellCommandAnalyzer::analyze(line, ws, {}, {});
    // An unset deny or ask prints as "-", with -1 for the ask level, because each is tested before
    // being dereferenced.
    std::printf("%-50s | deny=%s ask=%s(%d) unprompted=%d risk=%d %s\n", line.c_str(),
                a.hardDenyReason ? a.hardDenyReason->c_str() : "-", a.alwaysAsk ? a.alwaysAsk->reason.c_str() : "-",
                a.alwaysAsk ? int(a.alwaysAsk->level) : -1, a.allRunnableUnprompted, int(a.risk.level), a.risk.reason.c_str());
  }
}
}
