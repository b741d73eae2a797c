// UIApprovalPresenter: the approval presenter of a run in the app. The policy gate calls it from
// a tool's thread; it hands each request, as a PendingApproval, to a handler on the main thread
// and blocks the tool until the request is answered through the value's resolver.
//
// Every request gets exactly one answer, the first of:
// - the user's, through ApprovalResolver::resolve (later answers change nothing);
// - deny at once when no handler is set, the presenter was cancelled, or there is no application
//   object to deliver it through;
// - deny when the request's stop token fires while it waits;
// - deny when the owner (the object the requests are shown for) is gone, before or after the
//   request reached the main thread;
// - deny from cancel(), for every request still waiting: shown, queued behind another, or still
//   on its way to the main thread.
// Requests wait in arrival order; the handler is called in that order and waiting() lists them.
//
// Thread rule: create it on the main thread, with an owner living there. requestApproval runs on
// any other thread. The handler runs on the main thread only. setOnRequest, waiting, cancel and
// ApprovalResolver::resolve are safe from any thread; no lock is held while the handler runs or
// a blocked tool is woken.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "safety/policy/approval_presenting.h"

namespace velta {

struct ApprovalQueue;

// The one-shot answer channel of one request; shared by every copy of its PendingApproval.
class ApprovalResolver {
 public:
  explicit ApprovalResolver(std::weak_ptr<ApprovalQueue> queue);

  // The first call answers the request and wakes its tool; later calls do nothing.
  void resolve(const ApprovalResolution& resolution);
  bool isAnswered() const;

  // Blocks until answered; a stop before that answers deny. Returns the answer.
  ApprovalResolution wait(std::stop_token stop);

 private:
  const std::weak_ptr<ApprovalQueue> queue_;
  mutable std::mutex mutex_;
  std::condition_variable_any answered_;
  // Guarded by mutex_.
  std::optional<ApprovalResolution> answer_;
};

struct PendingApproval {
  std::string id;  // new for every request
  ActionRequest action;
  RiskAssessment risk;
  std::shared_ptr<ApprovalResolver> resolver;  // never null
};

class UIApprovalPresenter final : public ApprovalPresenting {
 public:
  using Handler = std::function<void(const PendingApproval&)>;

  // Requires: `owner` is not null and lives on the main thread. Its destruction denies every
  // waiting request.
  explicit UIApprovalPresenter(QObject* owner);
  ~UIApprovalPresenter() override;  // denies every waiting request

  UIApprovalPresenter(const UIApprovalPresenter&) = delete;
  UIApprovalPresenter& operator=(const UIApprovalPresenter&) = delete;

  void setOnRequest(Handler handler);

  ApprovalResolution requestApproval(const ActionRequest& request, const RiskAssessment& risk,
                                     std::stop_token stop) override;

  // The requests not answered yet, oldest first.
  std::vector<PendingApproval> waiting() const;

  // Denies every waiting request, and every later one at once.
  void cancel();

 private:
  const std::shared_ptr<ApprovalQueue> queue_;
  const QPointer<QObject> owner_;
  QMetaObject::Connection ownerGone_;
};

}  // namespace velta
