// Where the approval card and the prompts go: to standard error too exactly when the output
// goes elsewhere than the terminal the answer is typed on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "cli/prompt_stream.h"
#include "platform/unique_fd.h"

namespace velta {
namespace {

TEST(PromptStream, ReachesTheTerminalWhenOutputGoesElsewhere) {
  UniqueFd controller(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(controller.valid());
  ASSERT_EQ(grantpt(controller.get()), 0);
  ASSERT_EQ(unlockpt(controller.get()), 0);
  UniqueFd terminal(::open(ptsname(controller.get()), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(terminal.valid());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd pipeRead(fds[0]), file(fds[1]);

  struct Case {
    const char* name;
    int output;
    int input;
    bool toError;
  };
  const Case cases[] = {
      {"output to a file, input from the terminal", file.get(), terminal.get(), true},
      {"both on the terminal", terminal.get(), terminal.get(), false},
      {"both redirected", file.get(), pipeRead.get(), false},
      {"output on the terminal, input from a pipe", terminal.get(), pipeRead.get(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    PromptStream prompts(out, err, c.output, c.input);
    prompts.stream() << "  [a]pprove / [e]dit / [d]eny > " << 'x' << std::flush;
    EXPECT_EQ(out.str(), "  [a]pprove / [e]dit / [d]eny > x");
    EXPECT_EQ(err.str(), c.toError ? out.str() : "");
  }
}

}  // namespace
}  // namespace velta
