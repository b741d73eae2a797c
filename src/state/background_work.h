// BackgroundWork: where the state layer runs blocking engine calls (workspace rescans, audit
// reads, title requests, loop and policy calls, a run's event reader) off the main thread, and
// how their results come back. One instance lives on the main thread as a child of the
// application object; every thread it started is told to stop and joined when it goes, so no
// worker outlives the application object.
//
// Thread rule: instance() and start() on the main thread; post() from any thread. A posted
// function runs later on the main thread, only while the QPointer it was given still points to
// its object; otherwise it is dropped.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace velta {

class BackgroundWork final : public QObject {
  Q_OBJECT

 public:
  // Requires: a QCoreApplication exists; called on its thread.
  static BackgroundWork& instance();

  ~BackgroundWork() override;

  // Runs `work` on a thread of its own; its stop token is requested when the application goes.
  void start(std::function<void(std::stop_token)> work);
  // The same for a file the person asked for (an export): its stop token is requested also by
  // stopFileWork(), when the app begins to end.
  void startFileWork(std::function<void(std::stop_token)> work);
  // Requests the stop of every piece of file work under way; the work ends by itself.
  void stopFileWork();

  // Waits until every thread started so far has returned; what they posted is still queued.
  // Requires: the main thread; no run is going (a run's reader waits for the main thread).
  void waitForAll();

  // Runs `apply(object)` on the main thread later when `guard` still exists then.
  template <typename T, typename Apply>
  static void post(QPointer<T> guard, Apply apply) {
    QObject* context = current();
    if (context == nullptr) return;  // the application is gone
    QMetaObject::invokeMethod(
        context,
        [guard, apply = std::move(apply)]() mutable {
          if (T* object = guard.data()) apply(*object);
        },
        Qt::QueuedConnection);
  }

  // Runs `apply` on the main thread later, unconditionally (it does its own checks).
  template <typename Apply>
  static void postAlways(Apply apply) {
    if (QObject* context = current()) QMetaObject::invokeMethod(context, std::move(apply), Qt::QueuedConnection);
  }

 private:
  static QObject* current();
  explicit BackgroundWork(QObject* parent) : QObject(parent) {}
  void reapFinished();

  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
    bool fileWork = false;
  };
  void launch(std::function<void(std::stop_token)> work, bool fileWork);
  std::mutex mutex_;
  // Guarded by mutex.
  std::list<Worker> workers_;
};

}  // namespace velta
