// The hand-over of a run's events and approvals to the main thread, fed by a channel the test
// fills: the batch caps, the order of events and approvals, several approvals waiting at once,
// and the approvals nobody can show any more.
#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "event_pump.h"
#include "state/run_event_reader.h"

namespace velta {
namespace run_event_reader_test {
namespace {

using testing::pumpUntil;
using Batch = RunEventReader::Batch;

AgentEvent text(std::string value) { return AgentEvent{AgentEvent::TextDelta{Uuid(), std::move(value)}}; }

AgentEvent output(size_t bytes) {
  ToolOutputChunk chunk;
  chunk.text = std::string(bytes, 'o');
  return AgentEvent{AgentEvent::ToolOutput{Uuid(), "call", chunk}};
}

AgentEvent finished() { return AgentEvent{AgentEvent::RunFinished{AgentRunOutcome::completed("done")}}; }

PendingApproval approval(std::string id) {
  return PendingApproval{std::move(id), ActionRequest{ActionRequest::Kind::shellCommand, "mkdir x", "/tmp", std::nullopt},
                         RiskAssessment{RiskAssessment::Level::mutating, "writes"},
                         std::make_shared<ApprovalResolver>(std::weak_ptr<ApprovalQueue>())};
}

// A reader over a channel of the test's, and what reached the main thread: every batch, and one
// line per event ("e:<text>", "o:<bytes>", "end") or approval ("a:<id>") in the order applied.
struct Reading {
  RunEventReader::Events events = std::make_shared<Channel<AgentEvent>>();
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();
  std::vector<Batch> batches;
  std::vector<std::string> order;
  bool ended = false;
  std::unique_ptr<RunEventReader> reader;

  void start(std::function<void()> afterDrained = {}) {
    reader = std::make_unique<RunEventReader>([events = events] { return events; }, owner.get(), [this](Batch& batch) {
      for (const AgentEvent& event : batch.events) {
        if (const auto* delta = event.as<AgentEvent::TextDelta>()) order.push_back("e:" + delta->text);
        if (const auto* out = event.as<AgentEvent::ToolOutput>()) order.push_back("o:" + std::to_string(out->chunk.text.size()));
        if (event.as<AgentEvent::RunFinished>()) ended = true;
      }
      for (const PendingApproval& pending : batch.approvals) order.push_back("a:" + pending.id);
      if (batch.failure) ended = true;
      batches.push_back(batch);
    }, std::move(afterDrained));
  }
  bool waitForTheEnd() { return pumpUntil([&] { return ended; }); }
  size_t position(const std::string& line) const {
    return static_cast<size_t>(std::find(order.begin(), order.end(), line) - order.begin());
  }
};

TEST(RunEventReader, BatchesStopAtTheirCapsAndKeepEveryEventInOrder) {
  struct Case {
    const char* name;
    std::vector<AgentEvent> events;
    size_t firstBatch;  // all events wait from the start: the first batch is as full as the caps let it be
  };
  std::vector<AgentEvent> texts, outputs;
  for (int i = 0; i < 3000; ++i) texts.push_back(text(std::to_string(i)));
  for (int i = 0; i < 100; ++i) outputs.push_back(output(1000));
  const Case cases[] = {
      {"many small events", texts, RunEventReader::kMaxBatch},
      {"tool output", outputs, 33},  // the 33rd kilobyte-line reaches 32 KiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reading reading;
    std::vector<std::string> expected;
    for (const AgentEvent& event : c.events) {
      reading.events->push(event);
      if (const auto* delta = event.as<AgentEvent::TextDelta>()) expected.push_back("e:" + delta->text);
      if (const auto* out = event.as<AgentEvent::ToolOutput>()) expected.push_back("o:" + std::to_string(out->chunk.text.size()));
    }
    reading.events->push(finished());
    reading.events->close();
    reading.start();
    ASSERT_TRUE(reading.waitForTheEnd());
    EXPECT_EQ(reading.order, expected);
    ASSERT_GT(reading.batches.size(), 1u);
    EXPECT_EQ(reading.batches[0].events.size(), c.firstBatch);
    for (const Batch& batch : reading.batches) {
      EXPECT_LE(batch.events.size(), RunEventReader::kMaxBatch);
      size_t bytes = 0;
      for (size_t i = 0; i + 1 < batch.events.size(); ++i) {
        if (const auto* out = batch.events[i].as<AgentEvent::ToolOutput>()) bytes += out->chunk.text.size();
      }
      EXPECT_LT(bytes, RunEventReader::kMaxBatchOutputBytes);  // only the last event may reach the cap
    }
  }
}

// An approval is shown after every event its run emitted before asking, even when those fill
// several batches; approvals keep the order they arrived in.
TEST(RunEventReader, ApprovalsComeAfterTheEventsBeforeThemAndInTheirOrder) {
  Reading reading;
  reading.events->push(text("first"));
  reading.start();
  ASSERT_TRUE(pumpUntil([&] { return !reading.order.empty(); }));

  for (int i = 0; i < 2500; ++i) reading.events->push(text("before-a-" + std::to_string(i)));
  reading.reader->forward(approval("a"));
  reading.events->push(text("before-b"));
  reading.reader->forward(approval("b"));
  reading.reader->forward(approval("c"));
  ASSERT_TRUE(pumpUntil([&] { return reading.position("a:c") < reading.order.size(); }));
  reading.events->push(finished());
  reading.events->close();
  ASSERT_TRUE(reading.waitForTheEnd());

  EXPECT_GT(reading.position("a:a"), reading.position("e:before-a-2499"));
  EXPECT_GT(reading.position("a:b"), reading.position("e:before-b"));
  EXPECT_LT(reading.position("a:a"), reading.position("a:b"));
  EXPECT_LT(reading.position("a:b"), reading.position("a:c"));
  for (const Batch& batch : reading.batches) {
    for (const PendingApproval& pending : batch.approvals) EXPECT_FALSE(pending.resolver->isAnswered()) << pending.id;
  }
}

// The reader has just found the stream empty when the run pushes an event and asks: held there
// until both have arrived, it still hands the event over before the approval, whether the
// event came alone or filled more than one batch.
TEST(RunEventReader, AnApprovalAskedJustAfterTheStreamWasFoundEmptyWaitsForTheEventsBeforeIt) {
  for (size_t inTheGap : {size_t(1), RunEventReader::kMaxBatch + 5}) {
    SCOPED_TRACE(inTheGap);
    Reading reading;
    std::promise<void> drained, resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<bool> held{false};
    reading.events->push(text("first"));
    reading.start([&, resumed] {
      if (held.exchange(true)) return;
      drained.set_value();
      resumed.wait();
    });
    drained.get_future().wait();
    for (size_t i = 0; i < inTheGap; ++i) reading.events->push(text("gap-" + std::to_string(i)));
    reading.reader->forward(approval("a"));
    resume.set_value();
    ASSERT_TRUE(pumpUntil([&] { return reading.position("a:a") < reading.order.size(); }));
    reading.events->push(finished());
    reading.events->close();
    ASSERT_TRUE(reading.waitForTheEnd());

    std::vector<std::string> expected{"e:first"};
    for (size_t i = 0; i < inTheGap; ++i) expected.push_back("e:gap-" + std::to_string(i));
    expected.push_back("a:a");
    EXPECT_EQ(reading.order, expected);
  }
}

// Several approvals asked while the main thread is busy arrive together, each once, in order.
TEST(RunEventReader, SeveralApprovalsWaitingAtOnceAreAllHandedOver) {
  Reading reading;
  reading.start();
  for (const char* id : {"1", "2", "3", "4"}) reading.reader->forward(approval(id));
  ASSERT_TRUE(pumpUntil([&] { return reading.order.size() >= 4; }));
  reading.events->push(finished());
  reading.events->close();
  ASSERT_TRUE(reading.waitForTheEnd());
  EXPECT_EQ(reading.order, (std::vector<std::string>{"a:1", "a:2", "a:3", "a:4"}));
}

// What can no longer be shown is denied: the approvals of a batch whose owner has gone, and one
// forwarded once the run has ended.
TEST(RunEventReader, ApprovalsNobodyCanShowAreDenied) {
  struct Case {
    const char* name;
    bool ownerGone;
  };
  for (const Case& c : {Case{"owner gone", true}, Case{"after the end", false}}) {
    SCOPED_TRACE(c.name);
    Reading reading;
    PendingApproval late = approval("late");
    if (c.ownerGone) {
      reading.start();
      reading.owner.reset();
      reading.reader->forward(late);
    } else {
      reading.events->push(finished());
      reading.events->close();
      reading.start();
      ASSERT_TRUE(reading.waitForTheEnd());
      reading.reader->forward(late);
    }
    ASSERT_TRUE(pumpUntil([&] { return late.resolver->isAnswered(); }));
    EXPECT_EQ(late.resolver->wait({}), ApprovalResolution::deny());
    EXPECT_EQ(reading.position("a:late"), reading.order.size());
    reading.events->close();
  }
}

TEST(RunEventReader, AStreamErrorEndsTheReadingWithItsMessage) {
  Reading reading;
  reading.events->push(text("partial"));
  reading.events->closeWithError(std::make_exception_ptr(std::runtime_error("connection reset")));
  reading.start();
  ASSERT_TRUE(reading.waitForTheEnd());
  EXPECT_EQ(reading.order, std::vector<std::string>{"e:partial"});
  EXPECT_EQ(reading.batches.back().failure, "connection reset");
}

}  // namespace
}  // namespace run_event_reader_test
}  // namespace velta
