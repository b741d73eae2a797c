#include "cli/app_handover.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/agent_cli.h"
#include "platform/error_line.h"

namespace velta::Main {

int handOverToApp(const std::vector<std::string>& arguments) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    writeErrorLine("Could not find this program's own folder through /proc/self/exe: " + error.message());
    return AgentCLI::kExitFailure;
  }
  const std::filesystem::path app = self.parent_path() / kAppProgramName;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(app.c_str(), argv.data());
  const int failure = errno;
  if (failure == ENOENT) {
    writeErrorLine("The app program is missing: " + app.string() + " (to build it, run `make build`)");
  } else {
    writeErrorLine("Could not start the app program " + app.string() + ": " + std::strerror(failure));
  }
  return AgentCLI::kExitFailure;
}

}  // namespace velta::Main
