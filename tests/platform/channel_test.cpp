/*
 * Checks a queue between threads that hands over values in push order and reports its ending only
 * after the buffer is drained: nullopt after a plain close, or an error thrown once. The consumer
 * takes values with next(), which can wait, or tryNext(), which returns at once. A producer uses
 * push(), which is never held back by weight, or pushWeighted(), which waits while the channel is
 * full. A stop request ends a wait without closing the channel. The tests declare the channel
 * before the jthread, so the thread is joined before the channel is destroyed.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace velta {
namespace channel_test {
namespace {

TEST(Channel, DeliversBufferedValuesThenEndAfterClose) {
  Channel<int> channel;
  channel.push(1);
  channel.push(2);
  channel.close();
  EXPECT_FALSE(channel.push(3));  // dropped after close
  EXPECT_EQ(channel.next(), 1);
  EXPECT_EQ(channel.next(), 2);
  EXPECT_EQ(channel.next(), std::nullopt);
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, ErrorArrivesAfterBufferedValuesAndOnlyOnce) {
  Channel<int> channel;
  channel.push(7);
  channel.closeWithError(std::make_exception_ptr(std::runtime_error("boom")));
  channel.close();  // a second close keeps the first ending
  EXPECT_EQ(channel.next(), 7);
  EXPECT_THROW(channel.next(), std::runtime_error);
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, BlockedConsumerWakesForValueFromAnotherThread) {
  Channel<std::string> channel;
  // Whether the push comes before or after next() starts waiting is left open; both orders must
  // give the same result.
  std::jthread producer([&] {
    channel.push("hello");
    channel.close();
  });
  EXPECT_EQ(channel.next(), "hello");
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, StopRequestEndsTheWaitAsEndOfStream) {
  Channel<int> channel;
  std::stop_source stop;
  // Starts with a value, so the nullopt checked below can only come from next().
  std::optional<int> got = 42;
  std::jthread consumer([&] { got = channel.next(stop.get_token()); });
  stop.request_stop();
  // Reading `got` before the join would race with the consumer's write.
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(channel.isClosed());
}

// Polls until `holds` or a generous deadline; a hang fails the test instead of stalling it.
template <typename Condition>
bool eventually(Condition holds) {
  // The steady clock is unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ChannelWeight, AFastProducerStaysWithinTheLimitAndLosesNothing) {
  // Ten values fill the channel, while 2000 are sent, so the producer has to wait again and again.
  constexpr size_t kLimit = 100, kWeight = 10;
  constexpr int kValues = 2000;
  Channel<int> channel(kLimit);
  std::jthread producer([&] {
    for (int i = 0; i < kValues; ++i) channel.pushWeighted(i, kWeight, {});
    channel.close();
  });
  // Once the producer has filled the channel it must wait for each value taken.
  ASSERT_TRUE(eventually([&] { return channel.bufferedWeight() >= kLimit; }));
  for (int expected = 0; expected < kValues; ++expected) {
    EXPECT_LT(channel.bufferedWeight(), kLimit + kWeight);
    ASSERT_EQ(channel.next(), expected);
  }
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(ChannelWeight, UnweightedValuesNeverWait) {
  Channel<std::string> channel(5);
  // Weight 9 exceeds the limit of 5 but is accepted because nothing is buffered; otherwise such a
  // value could never pass.
  EXPECT_TRUE(channel.pushWeighted("bulk", 9, {}));
  EXPECT_TRUE(channel.push("status"));
  EXPECT_EQ(channel.bufferedWeight(), 9u);
  EXPECT_EQ(channel.next(), "bulk");
  EXPECT_EQ(channel.bufferedWeight(), 0u);
  EXPECT_EQ(channel.next(), "status");
}

struct ReleaseRow {
  const char* name;
  std::function<void(Channel<int>&, std::stop_source&)> release;
};

// A producer waiting on a full channel is let go by a stop request or by a close, and its value
// is dropped; what was buffered before stays.
TEST(ChannelWeight, StopOrCloseReleasesAWaitingProducerAndDropsItsValue) {
  for (const ReleaseRow& row : {ReleaseRow{"stop", [](Channel<int>&, std::stop_source& s) { s.request_stop(); }},
                                ReleaseRow{"close", [](Channel<int>& c, std::stop_source&) { c.close(); }}}) {
    SCOPED_TRACE(row.name);
    Channel<int> channel(4);
    ASSERT_TRUE(channel.pushWeighted(1, 4, {}));
    std::stop_source stop;
    std::atomic<bool> started{false};
    // Starts as true so that the false below must come from the call; it is read only after the
    // join.
    bool pushed = true;
    std::jthread producer([&] {
      started = true;
      pushed = channel.pushWeighted(2, 1, stop.get_token());
    });
    // This shows that the thread runs, not that it waits yet. The outcome is the same either way,
    // since nothing is taken and the channel stays full.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    row.release(channel, stop);
    producer.join();
    EXPECT_FALSE(pushed);
    EXPECT_EQ(channel.bufferedWeight(), 4u);
    EXPECT_EQ(channel.tryNext(), 1);
    EXPECT_EQ(channel.tryNext(), std::nullopt);
  }
}

TEST(ChannelWeight, AStopAlreadyRequestedStillPushesWhileThereIsRoom) {
  Channel<int> channel(3);
  std::stop_source stop;
  stop.request_stop();
  // Room counts before the stop: the first value fits the limit of 3, while the second finds the
  // channel full and returns false instead of waiting.
  EXPECT_TRUE(channel.pushWeighted(1, 3, stop.get_token()));
  EXPECT_FALSE(channel.pushWeighted(2, 3, stop.get_token()));
  EXPECT_EQ(channel.tryNext(), 1);
  EXPECT_EQ(channel.tryNext(), std::nullopt);
}

}  // namespace
}  // namespace channel_test
}  // namespace velta
