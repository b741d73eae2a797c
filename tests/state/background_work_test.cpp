// Workers of the state layer: one that lets a throw through is said, and ends nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/background_work.h"
#include "support/error_lines.h"

namespace velta {
namespace background_work_test {
namespace {

TEST(BackgroundWork, AThrowOnAWorkerIsSaidAndTheWorkersAfterItStillRun) {
  std::atomic<bool> ranAfter{false};
  const std::vector<std::string> lines = testing::errorLinesOf([&] {
    BackgroundWork& work = BackgroundWork::instance();
    work.start([](std::stop_token) { throw std::runtime_error("the disk went away"); });
    work.waitForAll();
    work.start([](std::stop_token) { throw 7; });
    work.waitForAll();
    work.start([&](std::stop_token) { ranAfter = true; });
    work.waitForAll();
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"A background task failed: the disk went away",
                                             "A background task failed: an unknown error"}));
  EXPECT_TRUE(ranAfter);
}

}  // namespace
}  // namespace background_work_test
}  // namespace velta
