// The stack column in a scroll area: rows placed in section order with the margins and spacing,
// a row that grows moving only the rows below it, a new width, a removed or deleted row, and
// rows far from the viewport hidden until scrolled to.
#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "ui/controls/stack_column.h"

namespace velta::testing {
namespace stack_column_test {
namespace {

// A row of a settable height that counts how often it is measured.
class Block : public QWidget {
 public:
  explicit Block(int height) : inner_(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    inner_->setFixedHeight(height);
    layout->addWidget(inner_);
  }
  void setBlockHeight(int height) { inner_->setFixedHeight(height); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    ++measured;
    return QWidget::heightForWidth(width);
  }
  mutable int measured = 0;

 private:
  QWidget* inner_;
};

class StackColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scroll_.setWidgetResizable(true);
    scroll_.setFrameShape(QFrame::NoFrame);
    scroll_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column_ = new StackColumn();
    column_->setContentsMargins(24, 20, 24, 12);
    column_->setSpacing(16);
    scroll_.setWidget(column_);
    scroll_.resize(400, 300);
    scroll_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll_));
  }

  std::vector<Block*> addBlocks(int section, int count, int height) {
    std::vector<Block*> blocks;
    for (int i = 0; i < count; ++i) {
      blocks.push_back(new Block(height));
      column_->addRow(section, blocks.back());
    }
    settle();
    return blocks;
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  int rowWidth() const { return scroll_.viewport()->width() - 48; }

  QScrollArea scroll_;
  StackColumn* column_ = nullptr;
};

TEST_F(StackColumnTest, RowsFollowTheirSectionsWithMarginsAndSpacing) {
  const int first = column_->addSection();
  const int second = column_->addSection();
  auto* c = new Block(30);
  column_->addRow(second, c);
  auto* a = new Block(40);
  column_->addRow(first, a);
  auto* b = new Block(50);
  column_->insertRow(first, 5, b);  // past the end: last of its section
  auto* top = new Block(10);
  column_->insertRow(first, 0, top);
  settle();
  EXPECT_EQ(column_->rows(), (std::vector<QWidget*>{top, a, b, c}));
  EXPECT_EQ(column_->rows(second), (std::vector<QWidget*>{c}));
  EXPECT_EQ(top->geometry(), QRect(24, 20, rowWidth(), 10));
  EXPECT_EQ(a->geometry(), QRect(24, 46, rowWidth(), 40));
  EXPECT_EQ(b->geometry(), QRect(24, 102, rowWidth(), 50));
  EXPECT_EQ(c->geometry(), QRect(24, 168, rowWidth(), 30));
  EXPECT_EQ(column_->heightForWidth(column_->width()), 168 + 30 + 12);
}

TEST_F(StackColumnTest, GrowingRowMovesOnlyTheRowsBelowIt) {
  const auto blocks = addBlocks(column_->addSection(), 6, 40);
  std::vector<QRect> before;
  for (Block* block : blocks) {
    before.push_back(block->geometry());
    block->measured = 0;
  }
  const int height = column_->height();
  blocks[2]->setBlockHeight(70);
  settle();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const QRect expected = i < 2 ? before[i] : i == 2 ? before[i].adjusted(0, 0, 0, 30) : before[i].translated(0, 30);
    EXPECT_EQ(blocks[i]->geometry(), expected) << i;
    if (i != 2) {
      EXPECT_EQ(blocks[i]->measured, 0) << i;
    }
  }
  EXPECT_GT(blocks[2]->measured, 0);
  EXPECT_EQ(column_->height(), height + 30);
}

TEST_F(StackColumnTest, NewWidthMeasuresEveryRowAgain) {
  const int section = column_->addSection();
  std::vector<QLabel*> labels;
  for (int i = 0; i < 30; ++i) {
    auto* label = new QLabel(QString("words that wrap onto more lines in a narrow column ").repeated(4 + i % 5));
    label->setWordWrap(true);
    labels.push_back(label);
    column_->addRow(section, label);
  }
  settle();
  const int wideHeight = labels[0]->height();
  scroll_.resize(200, 300);
  settle();
  ASSERT_EQ(labels[0]->width(), rowWidth());
  EXPECT_GT(labels[0]->height(), wideHeight);
  // Far rows too, though hidden.
  EXPECT_TRUE(labels.back()->isHidden());
  int y = 20;
  for (QLabel* label : labels) {
    EXPECT_EQ(label->geometry(), QRect(24, y, rowWidth(), label->heightForWidth(rowWidth())));
    y += label->height() + 16;
  }
}

TEST_F(StackColumnTest, RemovedOrDeletedRowClosesTheGap) {
  const auto blocks = addBlocks(column_->addSection(), 4, 40);
  const QRect second = blocks[1]->geometry();
  column_->removeRow(blocks[1]);
  settle();
  EXPECT_TRUE(blocks[1]->isHidden());
  EXPECT_EQ(blocks[2]->geometry(), second);
  delete blocks[2];
  settle();
  EXPECT_EQ(blocks[3]->geometry(), second);
  EXPECT_EQ(column_->rows(), (std::vector<QWidget*>{blocks[0], blocks[3]}));
  delete blocks[1];
}

TEST_F(StackColumnTest, FarRowsAreHiddenUntilScrolledTo) {
  const auto blocks = addBlocks(column_->addSection(), 60, 100);
  EXPECT_TRUE(blocks[0]->isVisible());
  EXPECT_TRUE(blocks.back()->isHidden());
  // A change while hidden is seen when the row comes back.
  blocks.back()->setBlockHeight(150);
  QScrollBar* bar = scroll_.verticalScrollBar();
  bar->setValue(bar->maximum());
  settle();
  bar->setValue(bar->maximum());
  settle();
  EXPECT_TRUE(blocks.back()->isVisible());
  EXPECT_EQ(blocks.back()->height(), 150);
  EXPECT_TRUE(blocks[0]->isHidden());
  // The last row's bottom is the content's bottom, in view.
  EXPECT_EQ(blocks.back()->geometry().bottom() + 1 + 12, column_->height());
  EXPECT_EQ(bar->value() + scroll_.viewport()->height(), column_->height());
}

}  // namespace
}  // namespace stack_column_test
}  // namespace velta::testing
