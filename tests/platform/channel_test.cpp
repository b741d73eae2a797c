#include "platform/channel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace velta {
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
  std::optional<int> got = 42;
  std::jthread consumer([&] { got = channel.next(stop.get_token()); });
  stop.request_stop();
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(channel.isClosed());
}

}  // namespace
}  // namespace velta
