// The effect oracle's shell: runs one line with bash through the execution service, as the shell
// tool launches it, under the limit named on its command line, and passes its output on.
// Arguments: <read-only|workspace|none> <workspace> <seconds> <file holding the line>.
// Exits with the line's status; 124 when it timed out, 125 when it could not be launched.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#if __has_include("exec/containment.h")
#include "exec/containment.h"
#endif
#include "exec/execution_service.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: oracle_shell <limit> <workspace> <seconds> <line file>\n");
    return 125;
  }
  const std::string limit = argv[1];
#if !__has_include("exec/containment.h")
  if (limit != "none") {
    std::fprintf(stderr, "oracle_shell: this build has no contained launch\n");
    return 125;
  }
#endif
  std::ifstream in(argv[4], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    velta::ExecutionConfiguration configuration;
    configuration.killGracePeriod = 0.2;
    velta::ExecutionService service(configuration);
    auto write = [](const velta::ToolOutputChunk& chunk) {
      (void)!::write(chunk.kind == velta::ToolOutputChunk::Kind::stderr_ ? 2 : 1, chunk.text.data(), chunk.text.size());
    };
    const auto result = service.runProcess("/bin/bash", {"-c", text.str()}, argv[2], std::stod(argv[3]), write);
    if (result.termination.kind != velta::ExecutionTermination::Kind::exited) return 124;
    return result.termination.status & 0xff;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "oracle_shell: %s\n", error.what());
    return 125;
  }
}
