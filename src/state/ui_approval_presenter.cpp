#include "state/ui_approval_presenter.h"

#include <QCoreApplication>
#include <algorithm>

#include "platform/uuid.h"

namespace velta {

struct ApprovalQueue {
  std::mutex mutex;
  // Guarded by mutex.
  UIApprovalPresenter::Handler handler;
  std::deque<PendingApproval> waiting;
  bool cancelled = false;

  void remove(const ApprovalResolver* resolver) {
    std::lock_guard lock(mutex);
    std::erase_if(waiting, [resolver](const PendingApproval& p) { return p.resolver.get() == resolver; });
  }

  void denyAll() {
    std::deque<PendingApproval> taken;
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      taken.swap(waiting);
    }
    for (const PendingApproval& pending : taken) pending.resolver->resolve(ApprovalResolution::cancelled());
  }
};

namespace {

// Denies its request unless it reached the handler: a posted call that finds its owner gone, or
// that the application object drops unrun, must not leave the tool waiting.
struct Delivery {
  PendingApproval pending;
  bool handedOut = false;

  explicit Delivery(PendingApproval p) : pending(std::move(p)) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    if (!handedOut) pending.resolver->resolve(ApprovalResolution::deny());
  }
};

}  // namespace

ApprovalResolver::ApprovalResolver(std::weak_ptr<ApprovalQueue> queue) : queue_(std::move(queue)) {}

void ApprovalResolver::resolve(const ApprovalResolution& resolution) {
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = resolution;
  }
  answered_.notify_all();
  // Out of the list before the caller looks at it again, not when the tool wakes.
  if (auto queue = queue_.lock()) queue->remove(this);
}

bool ApprovalResolver::isAnswered() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value();
}

ApprovalResolution ApprovalResolver::wait(std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    answered_.wait(lock, stop, [this] { return answer_.has_value(); });
    if (answer_) return *answer_;
  }
  resolve(ApprovalResolution::cancelled());
  std::lock_guard lock(mutex_);
  return *answer_;
}

UIApprovalPresenter::UIApprovalPresenter(QObject* owner)
    : queue_(std::make_shared<ApprovalQueue>()), owner_(owner) {
  Q_ASSERT(owner != nullptr);
  ownerGone_ = QObject::connect(owner, &QObject::destroyed,
                                [queue = std::weak_ptr<ApprovalQueue>(queue_)] {
                                  if (auto alive = queue.lock()) alive->denyAll();
                                });
}

UIApprovalPresenter::~UIApprovalPresenter() {
  QObject::disconnect(ownerGone_);
  queue_->denyAll();
}

void UIApprovalPresenter::setOnRequest(Handler handler) {
  std::lock_guard lock(queue_->mutex);
  queue_->handler = std::move(handler);
}

ApprovalResolution UIApprovalPresenter::requestApproval(const ActionRequest& request, const RiskAssessment& risk,
                                                        std::stop_token stop) {
  QCoreApplication* app = QCoreApplication::instance();
  PendingApproval pending{Uuid::random().toString(), request, risk, std::make_shared<ApprovalResolver>(queue_)};
  Handler handler;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->handler || queue_->cancelled || app == nullptr) return ApprovalResolution::deny();
    handler = queue_->handler;
    // In the list before it is handed out, so a cancel from now on reaches it.
    queue_->waiting.push_back(pending);
  }
  // The application object outlives every owner; the guard is only read on the main thread.
  auto delivery = std::make_shared<Delivery>(pending);
  QMetaObject::invokeMethod(
      app,
      [owner = owner_, handler = std::move(handler), delivery = std::move(delivery)] {
        if (delivery->pending.resolver->isAnswered() || !owner) return;
        delivery->handedOut = true;
        handler(delivery->pending);
      },
      Qt::QueuedConnection);
  return pending.resolver->wait(std::move(stop));
}

std::vector<PendingApproval> UIApprovalPresenter::waiting() const {
  std::lock_guard lock(queue_->mutex);
  return {queue_->waiting.begin(), queue_->waiting.end()};
}

void UIApprovalPresenter::cancel() { queue_->denyAll(); }

}  // namespace velta
