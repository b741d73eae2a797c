// velta-agent with no switch opens the windowed app: on the offscreen platform, with the
// benchmark variable set, it paints its main window and ends on its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/agent_process.h"
#include "support/test_support.h"

namespace velta {
namespace windowed_app_binary_test {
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

// Without a display the app says so and names the switches that need none; each of them indeed
// runs there without that message.
TEST(WindowedApp, WithoutADisplayItSaysSoAndNamesWhatRunsWithoutOne) {
  Finished finished = runAgent({}, AgentSandbox().environment);
  EXPECT_EQ(finished.exitCode, 1);
  EXPECT_EQ(finished.err,
            "No display to open the app's window on: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
            "These run without one: velta-agent --run \"<task>\", --run-mock, --verify, --verify-policy, "
            "--load-vault or --run-ui-smoke.\n");
  EXPECT_EQ(finished.out, "");
  const std::vector<std::vector<std::string>> named = {
      {"--run", "List the files"}, {"--run-mock"}, {"--verify"}, {"--verify-policy"}, {"--load-vault"}, {"--run-ui-smoke"}};
  for (const std::vector<std::string>& arguments : named) {
    SCOPED_TRACE(arguments.front());
    const std::string& name = arguments.front();
    const size_t at = finished.err.find(" " + name);
    ASSERT_NE(at, std::string::npos);
    const char after = finished.err[at + 1 + name.size()];
    EXPECT_TRUE(after == ' ' || after == ',' || after == '.') << "named as itself, not as part of a longer switch";
    const Finished run = runAgent(arguments, AgentSandbox().environment);
    EXPECT_EQ(run.err.find("No display"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace windowed_app_binary_test
}  // namespace velta
