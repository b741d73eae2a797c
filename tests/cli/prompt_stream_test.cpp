// Where the approval card, the guard trip's line and the prompts go, and how a prompt's line is
// ended once its read is over: over a pseudo-terminal, pipes and a file, as a shell would hand
// them to the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "cli/prompt_stream.h"
#include "platform/unique_fd.h"
#include "support/test_support.h"
#include "terminal_inputs.h"

namespace velta {
namespace prompt_stream_test {
namespace {

using testing::Terminal;

TEST(PromptStream, ReachesTheTerminalTheAnswerIsTypedOnOnce) {
  Terminal terminal, other;
  ASSERT_TRUE(terminal.device.valid());
  ASSERT_TRUE(other.device.valid());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd pipeRead(ends[0]), pipeWrite(ends[1]);
  UniqueFd file(::open((testing::makeTempFolder("prompts") / "out.txt").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(file.valid());
  const int tty = terminal.device.get();

  // What each stream holds after the prompt and the end of its read: `typed` after a line typed
  // on the terminal (whose line feed the terminal showed), `ended` after the end of input.
  struct Shown {
    std::string out, err;
  };
  struct Case {
    const char* name;
    int output, input, error;
    Shown typed, ended;
  };
  const std::string p = "P > ";
  const Case cases[] = {
      {"all on the terminal", tty, tty, tty, {p, ""}, {p + "\n", ""}},
      {"output to a file", file.get(), tty, tty, {p + "\n", p}, {p + "\n", p + "\n"}},
      {"output into a pipe, which may lead to the terminal too (| tee log)", pipeWrite.get(), tty, tty, {"", p},
       {"", p + "\n"}},
      {"output to a file, errors to a file", file.get(), tty, file.get(), {p + "\n", ""}, {p + "\n", ""}},
      {"output on another terminal", other.device.get(), tty, tty, {p + "\n", ""}, {p + "\n", ""}},
      {"input from a pipe, output on the terminal", tty, pipeRead.get(), tty, {p + "\n", ""}, {p + "\n", ""}},
      {"all redirected", file.get(), pipeRead.get(), file.get(), {p + "\n", ""}, {p + "\n", ""}},
  };
  for (const Case& c : cases) {
    for (bool typed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (typed ? ", typed" : ", input ended"));
      std::ostringstream out, err;
      PromptStream prompts(out, err, c.output, c.input, c.error);
      prompts.stream() << p << std::flush;
      endPromptLine(prompts.stream(), typed);
      const Shown& expected = typed ? c.typed : c.ended;
      EXPECT_EQ(out.str(), expected.out);
      EXPECT_EQ(err.str(), expected.err);
      EXPECT_EQ(prompts.apart(), !expected.err.empty() || expected.out.empty());
    }
  }
}

// Outside a PromptStream a prompt's line is ended only when nothing was typed.
TEST(PromptStream, AnyOtherStreamIsEndedWhenNothingWasTyped) {
  for (bool typed : {true, false}) {
    std::ostringstream out;
    out << "P > ";
    endPromptLine(out, typed);
    EXPECT_EQ(out.str(), typed ? "P > " : "P > \n");
  }
}

}  // namespace
}  // namespace prompt_stream_test
}  // namespace velta
