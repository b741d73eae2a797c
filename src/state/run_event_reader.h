// RunEventReader: the hand-over of one run's events and approvals from a reader thread to the
// main thread. The reader takes the events in batches and posts each to the main thread, where
// `apply` gets it while the owner exists; it then waits until that batch is taken, so the main
// thread's queue never holds more than one batch of a run.
//
// A batch holds at most kMaxBatch events and stops at kMaxBatchOutputBytes of tool output text,
// so one batch never holds the main thread for long. The events keep the order of the stream.
// An approval handed to forward() goes into a batch only once every event the stream held when
// it arrived is in that batch or an earlier one: it is shown after the events its run emitted
// before asking. Several approvals keep the order they arrived in. A batch with the stream's
// RunFinished, or with its error, is the last.
//
// Approvals that can no longer be shown are denied: those of a batch whose owner has gone, those
// forwarded after the reader has left, and those still waiting when it leaves.
//
// Thread rule: made and used on the main thread. `open` runs on the reader's thread (it may start
// the run there); what it captures is released there when the reader leaves.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "runtime/agent_event.h"
#include "state/ui_approval_presenter.h"

namespace velta {

class RunEventReader {
 public:
  static constexpr size_t kMaxBatch = 1024;
  static constexpr size_t kMaxBatchOutputBytes = 32 * 1024;

  // What one batch carries: the events read, then the approvals that arrived while they were.
  struct Batch {
    std::vector<AgentEvent> events;
    std::vector<PendingApproval> approvals;
    std::optional<std::string> failure;  // the stream's error, which ends the run
  };
  using Events = std::shared_ptr<Channel<AgentEvent>>;

  // Starts the reader on a BackgroundWork thread. `afterDrained`, when given, runs on the
  // reader's thread each time it has found the stream empty, before it hands anything over:
  // tests hold it there to let events and approvals arrive at that moment.
  RunEventReader(std::function<Events()> open, QPointer<QObject> owner, std::function<void(Batch&)> apply,
                 std::function<void()> afterDrained = {});
  ~RunEventReader();
  RunEventReader(const RunEventReader&) = delete;
  RunEventReader& operator=(const RunEventReader&) = delete;

  void forward(const PendingApproval& approval);

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

}  // namespace velta
