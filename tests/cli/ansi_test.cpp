/*
 * Checks when colour is detected as enabled and which escape sequences styling adds. A
 * pseudo-terminal supplies a real terminal descriptor even when the test run has none, and a pipe
 * serves as the output that is no terminal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "cli/ansi.h"
#include "platform/unique_fd.h"

namespace velta {
namespace ansi_test {
namespace {

// The terminal side of a new pseudo-terminal, and its controlling side kept open beside it.
struct PseudoTerminal {
  PseudoTerminal() {
    controller.reset(posix_openpt(O_RDWR | O_NOCTTY));
    // The terminal side can be opened only after the grant and the unlock. On failure `terminal`
    // stays invalid, which the test asserts on.
    if (!controller.valid() || grantpt(controller.get()) != 0 || unlockpt(controller.get()) != 0) return;
    terminal.reset(::open(ptsname(controller.get()), O_RDWR | O_NOCTTY));
  }
  UniqueFd controller;
  UniqueFd terminal;
};

TEST(Ansi, ColourOnlyOnATerminalWithoutNoColor) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.terminal.valid());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd pipeRead(fds[0]), pipeWrite(fds[1]);

  EXPECT_TRUE(Ansi::detect(fixedEnvironment({{"TERM", "xterm"}}), pty.terminal.get()).enabled);
  // Being set is what counts: an empty NO_COLOR disables colour just as "1" does.
  EXPECT_FALSE(Ansi::detect(fixedEnvironment({{"NO_COLOR", ""}}), pty.terminal.get()).enabled);
  EXPECT_FALSE(Ansi::detect(fixedEnvironment({{"NO_COLOR", "1"}}), pty.terminal.get()).enabled);
  EXPECT_FALSE(Ansi::detect(fixedEnvironment({}), pipeWrite.get()).enabled);
}

TEST(Ansi, StylesOnlyWhenEnabled) {
  EXPECT_EQ(Ansi{true}.style("x", Ansi::Style::magenta), "\x1b[35mx\x1b[0m");
  EXPECT_EQ(Ansi{true}.style(Ansi{true}.style("x", Ansi::Style::bold), Ansi::Style::green),
            "\x1b[32m\x1b[1mx\x1b[0m\x1b[0m");
  EXPECT_EQ(Ansi{false}.style("x", Ansi::Style::red), "x");
}

}  // namespace
}  // namespace ansi_test
}  // namespace velta
