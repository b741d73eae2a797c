#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "cli/line_input.h"
#include "platform/unique_fd.h"
#include "terminal_inputs.h"

namespace velta {
namespace line_input_test {
namespace {

using testing::isBlockedInPoll;
using testing::WatchedInput;

using Status = LineInput::Result::Status;

LineInput::Result line(std::string text) { return {Status::line, std::move(text)}; }
const LineInput::Result kEnd{Status::endOfInput, {}};
const LineInput::Result kStopped{Status::stopped, {}};

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
  }
  void write(std::string_view text) { ASSERT_EQ(::write(writeEnd.get(), text.data(), text.size()), ssize_t(text.size())); }
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

TEST(FileDescriptorLineInput, SplitsBufferedInputIntoLines) {
  Pipe pipe;
  FileDescriptorLineInput input(pipe.readEnd.get());
  pipe.write("a\r\n\ne then more\nlast without feed");
  pipe.writeEnd.reset();
  EXPECT_EQ(input.readLine({}), line("a"));
  EXPECT_EQ(input.readLine({}), line(""));
  EXPECT_EQ(input.readLine({}), line("e then more"));
  EXPECT_EQ(input.readLine({}), line("last without feed"));
  EXPECT_EQ(input.readLine({}), kEnd);
  EXPECT_EQ(input.readLine({}), kEnd);
}

TEST(FileDescriptorLineInput, AStopWakesAWaitingReadAndKeepsLaterInput) {
  Pipe pipe;
  auto input = std::make_shared<FileDescriptorLineInput>(pipe.readEnd.get());
  WatchedInput watched(input);
  std::stop_source stop;
  LineInput::Result result;
  std::atomic<pid_t> readerThread{0};
  std::jthread reader([&] {
    readerThread = static_cast<pid_t>(::syscall(SYS_gettid));
    result = watched.readLine(stop.get_token());
  });
  watched.waitUntilReading();
  while (!isBlockedInPoll(readerThread)) std::this_thread::yield();
  stop.request_stop();
  reader.join();  // returns although nothing was ever written
  EXPECT_EQ(result, kStopped);

  pipe.write("typed later\n");
  EXPECT_EQ(input->readLine(stop.get_token()), kStopped);  // a stopped token never reads
  EXPECT_EQ(input->readLine({}), line("typed later"));
}

}  // namespace
}  // namespace line_input_test
}  // namespace velta
