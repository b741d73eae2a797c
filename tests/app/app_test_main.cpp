// The app's tests run inside a QApplication on the offscreen platform with animations jumping to
// their ends, in the same per-process sandbox as the other layers' tests.
#include <gmock/gmock.h>

#include <QApplication>

#include "support/test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  velta::testing::initSandbox();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("VELTA_ANIMATIONS", "off");
  int rc = 0;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  velta::testing::removeSandbox();
  return rc;
}
