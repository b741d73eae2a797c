// velta-agent with no switch opens the windowed app: on the offscreen platform, with the
// benchmark variable set, it paints its main window and ends on its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/agent_process.h"
#include "support/test_support.h"

namespace velta {
namespace {

using namespace velta::testing;
namespace fs = std::filesystem;

TEST(WindowedApp, NoSwitchPaintsTheMainWindowAndWritesNoFile) {
  const AgentSandbox sandbox({"QT_QPA_PLATFORM=offscreen", "VELTA_APP_BENCH=startup", "VELTA_ANIMATIONS=off"});
  Finished finished = runAgent({}, sandbox.environment);
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_NE(finished.err.find("first-paint-ms "), std::string::npos) << finished.err;
  EXPECT_EQ(finished.out, "");
  // First launch: the data folder holds its two empty folders and the empty file the app locks
  // to be the folder's one app, nothing else.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.dataFolder()))
    found.push_back(fs::relative(entry.path(), sandbox.dataFolder()).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Tasks", "Workspaces", "app.lock"}));
  EXPECT_EQ(fs::file_size(sandbox.dataFolder() / "app.lock"), 0u);
}

TEST(WindowedApp, WithoutADisplayItSaysSoAndEnds) {
  Finished finished = runAgent({}, AgentSandbox().environment);
  EXPECT_EQ(finished.exitCode, 1);
  EXPECT_EQ(finished.err, "No display to open the app's window on: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
  EXPECT_EQ(finished.out, "");
}

}  // namespace
}  // namespace velta
