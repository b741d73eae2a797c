// Calls made one after another off the main thread: one that throws is said and ends nothing.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/ordered_work.h"

namespace velta {
namespace ordered_work_test {
namespace {

TEST(OrderedWork, AThrowingCallIsSaidAndTheCallsAfterItStillRunInOrder) {
  std::mutex mutex;
  std::vector<std::string> seen;
  auto note = [&](std::string line) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(line));
  };
  std::promise<void> last;
  {
    OrderedWork work([&](std::string message) { note("failed: " + message); });
    work.post([&] { note("1"); });
    work.post([] { throw std::runtime_error("the control broke"); });
    work.post([] { throw 7; });
    work.post([&] { note("2"); });
    work.post([&] { last.set_value(); });
  }
  last.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "failed: the control broke", "failed: an unknown error", "2"}));
}

}  // namespace
}  // namespace ordered_work_test
}  // namespace velta
