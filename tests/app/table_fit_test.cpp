// Tables keep every word whole: in the main window at its smallest (plan panel and drawer open)
// and at 1600 × 1000, and over a family of generated tables at many widths.
#include <gmock/gmock.h>

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "gallery/gallery_shell.h"
#include "gallery/task_scene.h"
#include "providers/mock_provider_client.h"
#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_block_views.h"
#include "richtext/views/markdown_view.h"
#include "richtext/views/rich_text_format.h"
#include "richtext/views/text_block_view.h"
#include "support/test_support.h"
#include "ui/shell/app_environment.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace table_fit_test {
namespace {

constexpr int kPadding = 24;  // a cell's padding, left and right

// The cell's text laid out at `width` with `mode`.
std::unique_ptr<QTextDocument> laidOut(const StyledTextView& cell, int width, QTextOption::WrapMode mode) {
  std::unique_ptr<QTextDocument> doc(cell.document()->clone());
  QTextOption option = doc->defaultTextOption();
  option.setWrapMode(mode);
  doc->setDefaultTextOption(option);
  doc->setTextWidth(width);
  doc->size();
  return doc;
}

int lineCount(const QTextDocument& doc) {
  int lines = 0;
  for (QTextBlock b = doc.firstBlock(); b.isValid(); b = b.next()) lines += b.layout()->lineCount();
  return lines;
}

// No word of any cell is broken, every column keeps its padding and a character, and a table whose
// cells all fit on one line wraps none of them; a table wider than its room scrolls.
void expectWordsWhole(TableBlock& table, double fontSize) {
  const double character = QFontMetricsF(fontFor(FontSpec{.size = fontSize})).horizontalAdvance('M');
  std::vector<int> lines;  // each column's widest cell on one line
  bool wraps = false;
  int gridWidth = 0;
  for (int column = 0;; ++column) {
    const QRect header = table.cellRect(0, column);
    if (!header.isValid()) break;
    gridWidth = header.right() + 1;
    EXPECT_GE(header.width(), kPadding + character) << "column " << column << " has no room for a character";
    int line = 0;
    for (int row = 0; row < table.rowCount(); ++row) {
      const QRect cell = table.cellRect(row, column);
      if (cell.isNull()) continue;
      StyledTextView* text = table.cell(row, column);
      const int room = cell.width() - kPadding;
      // As the cell shows it, every line but the last ends between words or after a separator
      // of code (where a zero-width break chance stands).
      const auto shown = laidOut(*text, room, QTextOption::WrapAtWordBoundaryOrAnywhere);
      for (QTextBlock b = shown->firstBlock(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        for (int i = 0; i + 1 < layout->lineCount(); ++i) {
          const QTextLine l = layout->lineAt(i);
          const QChar last = b.text().at(l.textStart() + l.textLength() - 1);
          EXPECT_TRUE(last.isSpace() || last == QChar(0x200B))
              << "row " << row << " column " << column << " breaks a word: " << b.text().toStdString() << " at "
              << room << ", line " << b.text().mid(l.textStart(), l.textLength()).toStdString();
        }
      }
      wraps |= lineCount(*shown) > 1;
      line = std::max(line, int(std::ceil(laidOut(*text, -1, QTextOption::NoWrap)->idealWidth())) + kPadding);
    }
    lines.push_back(line);
  }
  int natural = 0;
  for (int line : lines) natural += line;
  if (natural <= table.width()) {
    EXPECT_FALSE(wraps) << "a cell wraps in a table that fits on one line";
  }
  EXPECT_EQ(table.scrolls(), gridWidth > table.width());
  if (table.isVisible() && table.scrolls()) {
    EXPECT_GE(table.sideways()->horizontalScrollBar()->maximum(), gridWidth - table.width());
  }
}

class TableFit : public ::testing::Test {
 protected:
  void TearDown() override {
    shell_.reset();
    environment_.reset();
  }

  // The main window at `size` showing an answer with the path table; the plan panel open, the
  // drawer as asked. Returns the answer's table.
  TableBlock* showPathTable(QSize size, bool drawer) {
    shell_.reset();
    environment_.reset();
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{makeTempFolder("tables") / "VeltaAgent", {}});
    environment_->catalog().setCustomModels({MockProviderClient::model()});
    AgentTask task;
    task.title = "Find the largest files";
    task.modelID = MockProviderClient::model().id;
    task.providerID = ProviderID::custom;
    TaskMessage prompt;
    prompt.text = "Which files in the workspace are the largest?";
    TaskMessage answer;
    answer.kind = TaskMessage::Kind::agentRun;
    answer.text = pathTableAnswer();
    answer.outcome = AgentRunOutcome::completed(answer.text);
    task.messages = {prompt, answer};
    environment_->tasks().setTasks({task});
    environment_->tasks().setSelectedID(task.id);
    shell_ = std::make_unique<AppShell>(*environment_, services_, galleryShellOptions());
    shell_->showMainWindow();
    MainWindow* window = shell_->mainWindow();
    window->resize(size);
    auto* page = qobject_cast<TaskDetailView*>(window->view().detail());
    if (!page) return nullptr;
    page->setPlanVisible(true, false);
    page->setDrawerVisible(drawer, false);
    for (int turn = 0; turn < 6; ++turn) QTest::qWait(10);
    return page->findChild<TableBlock*>();
  }

  double fontSize() const { return environment_->appearance().chatFontSize(); }

  RecordingUiServices services_;
  std::unique_ptr<AppEnvironment> environment_;
  std::unique_ptr<AppShell> shell_;
};

// The table a newcomer met: a `#` column, long paths in inline code, "48.2 MB", "archive".
TEST_F(TableFit, APathTableKeepsEveryWordWholeInTheWindow) {
  struct Case {
    const char* name;
    QSize window;
    bool drawer;
  };
  const Case cases[] = {{"smallest window, plan panel and drawer open", {1040, 680}, true},
                        {"large window", {1600, 1000}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableBlock* table = showPathTable(c.window, c.drawer);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isVisible());
    expectWordsWhole(*table, fontSize());
    // The numbers and the kinds read whole on one line.
    for (int row = 0; row < table->rowCount(); ++row) {
      for (int column : {0, 3}) {
        const QRect cell = table->cellRect(row, column);
        const auto shown = laidOut(*table->cell(row, column), cell.width() - kPadding,
                                   QTextOption::WrapAtWordBoundaryOrAnywhere);
        EXPECT_EQ(lineCount(*shown), 1) << "row " << row << " column " << column;
      }
    }
  }
}

// Generated tables of short words, sizes, prose, empty cells and code paths, at many widths: the
// smallest window's conversation with the plan panel and drawer open among them.
TEST_F(TableFit, TablesKeepTheirWordsWholeAtEveryWidth) {
  TableBlock* shown = showPathTable({1040, 680}, true);
  ASSERT_NE(shown, nullptr);
  const int smallest = shown->width();
  const double size = fontSize();
  const std::vector<std::string> cells = {
      "archive", "48.2 MB", "12", "ok", "", "document", "3.1 KB", "north", "—",
      "reads the settings file and merges the defaults from every place it looks",
      "one case per table shape", "`src/report/markdown_writer.cpp`",
      "`/home/user/Velta/Workspaces/quarterly-report/exports/2026-q3/sales_by_region.final.csv`",
      "`VELTA_CUSTOM_API_KEY`", "`--workspace`", "the `tests/report/markdown_writer_test.cpp` case",
      "**bold** words and *slanted* ones"};
  uint32_t state = 7;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int table = 0; table < 24; ++table) {
    const int columns = 1 + int(next() % 6);
    const int rows = 1 + int(next() % 4);
    std::string markdown;
    for (int row = -1; row <= rows; ++row) {
      markdown += "|";
      for (int column = 0; column < columns; ++column) {
        if (row == 0)
          markdown += "---|";
        else
          markdown += " " + (row < 0 ? "H" + std::to_string(column) : cells[next() % cells.size()]) + " |";
      }
      markdown += "\n";
    }
    for (int width : {180, 260, 340, smallest, 520, 700, 900}) {
      SCOPED_TRACE(::testing::Message() << "width " << width << "\n" << markdown);
      MarkdownView view(services_, size);
      view.setBlocks(MarkdownBlockParser::parse(markdown, size));
      view.resize(width, view.heightForWidth(width));
      view.show();
      QApplication::processEvents();
      auto* block = view.findChild<TableBlock*>();
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(block->width(), width);
      expectWordsWhole(*block, size);
    }
  }
}

// One word longer than the whole table (a checksum) breaks in what the other columns leave: the
// table fits its room, so no broken line hides behind a sideways scroll, and the other words
// stay whole.
TEST_F(TableFit, AWordWiderThanTheTableBreaksInsideIt) {
  std::string checksum;
  for (int i = 0; i < 96; ++i) checksum += "0123456789abcdef"[(i * 7) % 16];
  // In code, as an answer gives it: wider than the whole table at every width below.
  const std::string markdown = "| File | Size | SHA-384 |\n|---|---|---|\n| release.tar.gz | 48.2 MB | `" + checksum +
                               "` |\n| notes.txt | 3.1 KB | `" + checksum.substr(0, 12) + "` |\n";
  const double size = 13;
  for (int width : {300, 520, 700}) {
    SCOPED_TRACE(::testing::Message() << "width " << width);
    MarkdownView view(services_, size);
    view.setBlocks(MarkdownBlockParser::parse(markdown, size));
    view.resize(width, view.heightForWidth(width));
    view.show();
    QApplication::processEvents();
    auto* block = view.findChild<TableBlock*>();
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->scrolls());
    const QRect last = block->cellRect(1, 2);
    EXPECT_LE(last.right() + 1, block->width());
    for (int row = 0; row < block->rowCount(); ++row) {
      for (int column : {0, 1}) {
        const QRect cell = block->cellRect(row, column);
        const auto shown =
            laidOut(*block->cell(row, column), cell.width() - kPadding, QTextOption::WrapAtWordBoundaryOrAnywhere);
        for (QTextBlock b = shown->firstBlock(); b.isValid(); b = b.next()) {
          const QTextLayout* layout = b.layout();
          for (int i = 0; i + 1 < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            EXPECT_TRUE(b.text().at(line.textStart() + line.textLength() - 1).isSpace())
                << "row " << row << " column " << column << ": " << b.text().toStdString();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace table_fit_test
}  // namespace velta::testing
