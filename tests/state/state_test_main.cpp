// The state layer's tests run inside a QGuiApplication on the offscreen platform (the transcript
// export lays out text and draws a PDF), in the same per-process sandbox as the
// other layers' tests (HOME, XDG_DATA_HOME and TMPDIR in a fresh folder).
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include "state/event_pump.h"
#include "support/test_support.h"

namespace velta::testing {

bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QThread::msleep(1);
  }
  return true;
}

void pumpPosted() {
  bool reached = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
  pumpUntil([&] { return reached; });
}

}  // namespace velta::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  velta::testing::initSandbox();
  int rc = 0;
  {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  velta::testing::removeSandbox();
  return rc;
}
