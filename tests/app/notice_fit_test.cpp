// Notices that list items fit the screen whatever the list's length: a count, the first few
// items, and every item behind Show Details.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include <filesystem>

#include "model/persistence.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "support/test_support.h"
#include "ui/services/ui_services.h"

namespace velta {
namespace notice_fit_test {
namespace {

using testing::makeTempFolder;
using testing::writeFile;

TEST(Notices, ThreeThousandUnreadableTaskFilesFitTheSmallestWindow) {
  const PersistenceService root(makeTempFolder("notice"));
  const std::filesystem::path folder = TaskStore(root).tasksFolder();
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 3000; ++i) writeFile(folder / taskFileName(Uuid()), "not json");
  TaskStore store(root);
  ASSERT_EQ(store.skippedFiles().size(), 3000u);

  const Notice notice = skippedFilesNotice(store);
  EXPECT_TRUE(notice.message.starts_with("3000 files were left aside:\n")) << notice.message;
  EXPECT_NE(notice.message.find("\n… and 2995 more — Show Details lists them all.\n"), std::string::npos);
  EXPECT_EQ(std::count(notice.message.begin(), notice.message.end(), '\n'), 7);
  EXPECT_EQ(std::count(notice.details.begin(), notice.details.end(), '\n'), 2999);
  for (const auto& skipped : store.skippedFiles()) {
    EXPECT_NE(notice.details.find(skipped.path.string()), std::string::npos);
  }

  QWidget window;
  window.resize(1040, 680);
  window.show();
  DesktopUiServices services(&window);
  services.alert(QString::fromStdString(notice.title), QString::fromStdString(notice.message),
                 QString::fromStdString(notice.details));
  auto* box = window.findChild<QMessageBox*>();
  ASSERT_TRUE(box);
  QCoreApplication::processEvents();
  EXPECT_LE(box->height(), 680);
  EXPECT_LE(box->width(), 1040);
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size())));
  EXPECT_EQ(box->detailedText().toStdString(), notice.details);
  box->close();
}

// A short list is shown whole, with nothing behind Show Details; a long item is cut in the
// message and kept whole in the details.
TEST(Notices, ShortListsStayWholeAndLongItemsAreCut) {
  const std::string longItem(400, 'p');
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::string message;
    std::string details;
  };
  const Case cases[] = {
      {"two items", {"a", "b"}, "2 things:\na\nb\nEnd.", ""},
      {"a long item", {"a", longItem},
       "2 things:\na\n" + std::string(kNoticeItemCharacters, 'p') + "…\nShow Details shows them whole.\nEnd.",
       "a\n" + longItem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Notice notice = listingNotice("Title", "2 things:", c.items, "End.");
    EXPECT_EQ(notice.message, c.message);
    EXPECT_EQ(notice.details, c.details);
  }
}

// A choice's texts carry names from outside (a task's title, the folder a delete would remove):
// each is shown as it is, never read as markup.
TEST(Notices, AChoiceShowsItsTextsAsPlainText) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  DesktopUiServices services(&window);
  ChoiceAlert alert;
  alert.title = "<b>Delete</b>";
  alert.informativeText = "/data/Workspaces/<img src=x>";
  alert.buttons = {"Delete", "Cancel"};
  services.choose(alert, [](std::optional<int>) {});
  auto* box = window.findChild<QMessageBox*>();
  ASSERT_TRUE(box);
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (label->text() == alert.title || label->text() == alert.informativeText) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
  box->close();
}

}  // namespace
}  // namespace notice_fit_test
}  // namespace velta
