#include "state/background_work.h"

#include <atomic>
#include <exception>
#include <string>

#include "platform/error_line.h"

namespace velta {

namespace {
std::atomic<BackgroundWork*> theInstance{nullptr};
}

BackgroundWork& BackgroundWork::instance() {
  BackgroundWork* work = theInstance.load();
  if (work == nullptr) {
    work = new BackgroundWork(QCoreApplication::instance());
    theInstance.store(work);
  }
  return *work;
}

QObject* BackgroundWork::current() { return theInstance.load(); }

BackgroundWork::~BackgroundWork() {
  // Nothing posts to us from here on; the workers' late results are dropped.
  theInstance.store(nullptr);
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.request_stop();
  // Joined here, before the application object is gone.
  workers.clear();
}

void BackgroundWork::start(std::function<void(std::stop_token)> work) { launch(std::move(work), false); }

void BackgroundWork::startFileWork(std::function<void(std::stop_token)> work) { launch(std::move(work), true); }

void BackgroundWork::stopFileWork() {
  std::lock_guard lock(mutex_);
  for (auto& worker : workers_)
    if (worker.fileWork) worker.thread.request_stop();
}

void BackgroundWork::launch(std::function<void(std::stop_token)> work, bool fileWork) {
  reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([work = std::move(work), done](std::stop_token stop) {
    // The work reports its own failures; one it let through is said here instead of ending the app.
    try {
      work(stop);
    } catch (const std::exception& error) {
      writeErrorLine(std::string("A background task failed: ") + error.what());
    } catch (...) {
      writeErrorLine("A background task failed: an unknown error");
    }
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  workers_.push_back(Worker{std::move(thread), std::move(done), fileWork});
}

void BackgroundWork::waitForAll() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

void BackgroundWork::reapFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  // Their bodies have returned, so these joins are immediate.
}

}  // namespace velta
