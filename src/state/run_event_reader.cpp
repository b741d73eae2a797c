#include "state/run_event_reader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>

#include "state/background_work.h"

namespace velta {

namespace {

// Each output line costs the main thread far more than a text delta.
size_t outputBytes(const AgentEvent& event) {
  const auto* output = event.as<AgentEvent::ToolOutput>();
  return output ? output->chunk.text.size() : 0;
}

// Adds what the stream holds now to `batch` until a cap is reached (false) or it holds no more.
bool takeBuffered(Channel<AgentEvent>& events, RunEventReader::Batch& batch, size_t& bytes) {
  while (true) {
    if (batch.events.size() >= RunEventReader::kMaxBatch || bytes >= RunEventReader::kMaxBatchOutputBytes) return false;
    auto more = events.tryNext();
    if (!more) return true;
    bytes += outputBytes(*more);
    batch.events.push_back(std::move(*more));
  }
}

void denyAll(std::vector<PendingApproval>& approvals) {
  for (auto& approval : approvals) approval.resolver->resolve(ApprovalResolution::deny());
}

}  // namespace

struct RunEventReader::Link {
  std::mutex mutex;
  std::condition_variable_any taken;
  // Guarded by mutex.
  bool pending = false;                 // a batch waits for the main thread
  std::deque<PendingApproval> arrived;  // approvals for the reader to put in order
  std::stop_source wake;                // wakes the reader's wait for the next event
  bool ended = false;                   // the reader has left
};

RunEventReader::RunEventReader(std::function<Events()> open, QPointer<QObject> owner,
                               std::function<void(Batch&)> apply, std::function<void()> afterDrained)
    : link_(std::make_shared<Link>()) {
  BackgroundWork::instance().start([link = link_, open = std::move(open), owner, apply = std::move(apply),
                                    afterDrained = std::move(afterDrained)](std::stop_token stop) {
    Events events;
    try {
      events = open();
    } catch (...) {
      // A run that could not be opened ends with that error, as a stream that failed would.
      events = std::make_shared<Channel<AgentEvent>>();
      events->closeWithError(std::current_exception());
    }
    while (!stop.stop_requested()) {
      std::stop_source wake;
      {
        std::lock_guard lock(link->mutex);
        link->wake = wake;
        if (!link->arrived.empty()) wake.request_stop();
      }
      std::stop_callback leaving(stop, [&wake] { wake.request_stop(); });
      auto batch = std::make_shared<Batch>();
      bool drained = true;
      size_t bytes = 0;
      try {
        if (auto first = events->next(wake.get_token())) {
          bytes += outputBytes(*first);
          batch->events.push_back(std::move(*first));
        }
        drained = takeBuffered(*events, *batch, bytes);
      } catch (const std::exception& error) {
        batch->failure = error.what();
      } catch (...) {
        batch->failure = "an unknown error";
      }
      if (drained && afterDrained) afterDrained();
      if (stop.stop_requested()) break;
      {
        std::lock_guard lock(link->mutex);
        // A run pushes its events before it asks, and forward() queues under this lock: so with
        // an approval here, every event before it is in the stream now, including those pushed
        // since the stream was last found empty. They are read first, under the lock.
        if (drained && !link->arrived.empty() && !batch->failure) drained = takeBuffered(*events, *batch, bytes);
        if (drained) {
          for (auto& approval : link->arrived) batch->approvals.push_back(std::move(approval));
          link->arrived.clear();
        }
        if (batch->events.empty() && batch->approvals.empty() && !batch->failure) {
          if (events->isClosed()) break;  // the stream has ended
          continue;                        // woken with nothing to hand over
        }
        link->pending = true;
      }
      const bool ends = batch->failure || std::any_of(batch->events.begin(), batch->events.end(), [](const AgentEvent& e) {
                          return e.as<AgentEvent::RunFinished>() != nullptr;
                        });
      BackgroundWork::postAlways([owner, apply, batch, link] {
        if (owner) {
          apply(*batch);
        } else {
          denyAll(batch->approvals);
        }
        {
          std::lock_guard lock(link->mutex);
          link->pending = false;
        }
        link->taken.notify_all();
      });
      {
        std::unique_lock lock(link->mutex);
        link->taken.wait(lock, stop, [&] { return !link->pending; });
      }
      if (ends) break;
    }
    std::vector<PendingApproval> left;
    {
      std::lock_guard lock(link->mutex);
      link->ended = true;
      for (auto& approval : link->arrived) left.push_back(std::move(approval));
      link->arrived.clear();
    }
    denyAll(left);
    // Leaving releases what `open` holds (a run's loop) on this thread.
  });
}

RunEventReader::~RunEventReader() = default;

void RunEventReader::forward(const PendingApproval& approval) {
  std::stop_source wake;
  {
    std::lock_guard lock(link_->mutex);
    if (link_->ended) {
      approval.resolver->resolve(ApprovalResolution::deny());
      return;
    }
    link_->arrived.push_back(approval);
    wake = link_->wake;
  }
  wake.request_stop();
}

}  // namespace velta
