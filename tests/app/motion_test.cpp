// The sidebar row's hover with animations on: the background and the trailing end change with
// the hover motion and end where they land at once with animations off.
#include <gmock/gmock.h>

#include <QApplication>
#include <QGraphicsEffect>
#include <QTest>

#include "state/state_fixtures.h"
#include "support/animations_on.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/task_row.h"

namespace velta::testing {
namespace motion_test {
namespace {

TEST(TaskRowMotion, HoverFadesTheBackgroundAndTheButtonsIn) {
  const auto root = makeTempFolder("row-motion") / "VeltaAgent";
  AppEnvironment environment(AppEnvironmentOptions{root, {}});
  RecordingUiServices services;
  AgentTask task = makeTask("Pinned task", now());
  task.pinned = true;
  environment.tasks().setTasks({task});
  for (const bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animations on" : "animations off");
    std::optional<AnimationsOn> on;
    if (animated) on.emplace();
    TaskRow row(environment, services, task);
    row.resize(240, 44);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    for (const bool hovering : {true, false}) {
      row.setHovering(hovering);
      EXPECT_EQ(row.actionsShown(), hovering);
      if (animated) {
        EXPECT_EQ(row.hoverMotion().duration(), 80);
        EXPECT_DOUBLE_EQ(row.hoverFill(), hovering ? 0.0 : 1.0);
        ASSERT_TRUE(finishes(&row.hoverMotion()));
        // The trailing end that came in (the buttons, or the pin mark back) is drawn plainly again.
        ASSERT_TRUE(QTest::qWaitFor([&] {
          for (QWidget* child : row.findChildren<QWidget*>())
            if (child->graphicsEffect()) return false;
          return true;
        }));
      }
      EXPECT_DOUBLE_EQ(row.hoverFill(), hovering ? 1.0 : 0.0);
    }
  }
}

}  // namespace
}  // namespace motion_test
}  // namespace velta::testing
