// The task scene the gallery draws and the live-appearance tests open: a finished run that read
// a file and answered with a table, bold text and a code block, and a step still running a build
// (a finished read_file call, then a command with standard output and a warning on stderr).
// Plain data: callable from any thread; both on the mock provider's model.
#pragma once

#include <cstdlib>
#include <string>

#include "model/agent_task.h"
#include "state/live_run_entries.h"

namespace velta {

// The mock model's key, set for this object's life, so the scene's pages show no missing key.
// Main thread only: it changes the process environment.
class MockModelKey {
 public:
  MockModelKey() { setenv("VELTA_CUSTOM_API_KEY", "gallery", 1); }
  ~MockModelKey() { unsetenv("VELTA_CUSTOM_API_KEY"); }
  MockModelKey(const MockModelKey&) = delete;
  MockModelKey& operator=(const MockModelKey&) = delete;
};

// Titled "Summarise the sales figures", on the custom provider's mock model.
AgentTask finishedSalesTask();
// An answer whose table has a `#` column, long paths in inline code, sizes like "48.2 MB" and
// short words like "archive": no column may starve the others at any window size.
std::string pathTableAnswer();
// Step 2, executing `make test`.
LiveStep liveBuildStep();

}  // namespace velta
