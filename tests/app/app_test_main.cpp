// The app's tests run inside a QApplication on the offscreen platform with animations jumping to
// their ends, in the same per-process sandbox as the other layers' tests. The platform gets a
// desktop monitor as its primary screen, so windows open at their full first size, and two smaller
// screens beside it for the tests of windows opening on them.
#include <gmock/gmock.h>

#include <QApplication>

#include "support/test_support.h"
#include "ui/controls/card_arming.h"

namespace {

// Approval cards are armed by the time a test answers them: every reading is a second after the
// one before. The tests of the arming set a clock of their own.
class StridingClock final : public velta::Clock {
 public:
  velta::Date now() const override { return velta::now(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return reading_ += std::chrono::seconds(1); }

 private:
  mutable std::chrono::steady_clock::time_point reading_{};
};

constexpr const char* kScreens = R"({"screens": [
  {"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1200},
  {"name": "laptop", "x": 1920, "y": 0, "width": 1280, "height": 800},
  {"name": "small", "x": 3200, "y": 0, "width": 1024, "height": 600}
]})";

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  velta::testing::initSandbox();
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    const auto config = velta::testing::sandboxRoot() / "screens.json";
    velta::testing::writeFile(config, kScreens);
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
  }
  qputenv("VELTA_ANIMATIONS", "off");
  StridingClock cardClock;
  velta::setCardArmingClock(&cardClock);
  int rc = 0;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  velta::testing::removeSandbox();
  return rc;
}
