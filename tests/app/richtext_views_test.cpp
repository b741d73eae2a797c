// The Markdown, styled-text and code block views, drawn offscreen.
#include <gmock/gmock.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QLayout>
#include <QVBoxLayout>
#include <QTest>
#include <QSpontaneKeyEvent>
#include <QTextBlock>

#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/code_block_view.h"
#include "richtext/views/markdown_block_views.h"
#include "richtext/views/markdown_view.h"
#include "richtext/views/text_block_view.h"
#include "ui/design/theme_applier.h"
#include "ui/design/velta_style.h"
#include "ui/services/ui_services.h"

namespace velta::testing {
namespace richtext_views_test {
namespace {

// Shared fixture for the tests here. Members are destroyed in reverse order of declaration, so the
// view goes first, before the services it was built with and the theme applier.
class RichTextViews : public ::testing::Test {
 protected:
  // ColoursFollowTheAppearanceWithoutParsingAgain ends in dark mode, so light is set again before
  // each test. The checks that pass false to veltaColor compare against the light palette and
  // would otherwise depend on test order.
  void SetUp() override { applier.setMode(ThemeMode::light); }

  // Parses `markdown` into a view 600 points wide.
  MarkdownView& show(const std::string& markdown) {
    // Assigning a new view destroys the one from an earlier call, so pointers got from block()
    // must not be used after another show().
    view = std::make_unique<MarkdownView>(services, 14);
    view->setBlocks(MarkdownBlockParser::parse(markdown, 14));
    // The height is asked for at the width the view is about to get, so the resize gives it
    // exactly the room its blocks need. The view is laid out but not put on screen; tests that
    // click into it call view->show() themselves.
    view->resize(600, view->heightForWidth(600));
    return *view;
  }

  // Gives null both when the index is past the end and when the view there is of another type, so
  // a single null check covers a wrong block count and a wrong kind. The pointer belongs to the
  // current view.
  template <typename T>
  T* block(size_t index) {
    const auto views = view->stack()->blockViews();
    return index < views.size() ? qobject_cast<T*>(views[index]) : nullptr;
  }

  ThemeApplier applier;
  RecordingUiServices services;
  std::unique_ptr<MarkdownView> view;
};

// The colour the text view gives the character at `position`.
QColor colourAt(const StyledTextView& text, int position) {
  QTextCursor cursor(text.document());
  // QTextCursor::charFormat() describes the character before the cursor, so the cursor goes one
  // past the character asked for: for position 6 it stands at 7 and reads character 6.
  cursor.setPosition(position + 1);
  return cursor.charFormat().foreground().color();
}

TEST_F(RichTextViews, EmptyAnswerHasNoHeight) {
  EXPECT_EQ(show("").heightForWidth(600), 0);
  EXPECT_TRUE(view->stack()->blockViews().empty());
}

TEST_F(RichTextViews, HtmlIsShownAsTyped) {
  show("<b>x</b> and <script>y</script>\n\n<div>\n\n");
  auto* paragraph = block<TextBlock>(0);
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(paragraph->text()->toPlainText(), "<b>x</b> and <script>y</script>");
  QTextCursor cursor(paragraph->text()->document());
  // The tag "<b>" fills positions 0 to 2 and the x is at 3, so a cursor at 4 reads the format of
  // the x. Had the tag been obeyed, that is the character that would be bold.
  cursor.setPosition(4);
  EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
  // A tag standing alone as a block becomes a code block labelled HTML, with the blank lines after
  // it left out of its text.
  auto* code = block<CodeBlock>(1);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code()->label(), "HTML");
  EXPECT_EQ(code->code()->codeView()->toPlainText(), "<div>");
}

TEST_F(RichTextViews, OnlyWebAndMailLinksReachTheDesktop) {
  show("[web](https://example.org) [mail](mailto:me@example.org) [file](file:///etc/passwd) "
       "[entry](app.desktop) [custom](x-scheme://run)");
  auto* paragraph = block<TextBlock>(0);
  ASSERT_NE(paragraph, nullptr);
  StyledTextView* text = paragraph->text();
  int clicked = 0;
  // A fragment is a run of characters with one format, and the links are kept apart by plain
  // spaces, so each link shows up as one anchor fragment.
  for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isAnchor()) continue;
      EXPECT_FALSE(format.fontUnderline());
      // The address is handed over directly, without a mouse, so the choice of what to open is
      // tested at activation. All five links are still anchors in the document, including the ones
      // that must not open.
      text->activateLink(format.anchorHref());
      ++clicked;
    }
  }
  // Proves the loop reached the refused links too. If the parser had dropped them, the check for
  // two opened addresses would pass without testing anything.
  EXPECT_EQ(clicked, 5);
  ASSERT_EQ(services.opened.size(), 2u);
  EXPECT_EQ(services.opened[0], QUrl("https://example.org"));
  EXPECT_EQ(services.opened[1], QUrl("mailto:me@example.org"));
}

TEST_F(RichTextViews, ClickingALinkOpensIt) {
  show("[web](https://example.org)");
  StyledTextView* text = block<TextBlock>(0)->text();
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  QTextCursor cursor(text->document());
  // Position 1 lies between the first two letters of "web", so the centre of the cursor's
  // rectangle falls inside the link and not on its edge.
  cursor.setPosition(1);
  const QPoint point = text->cursorRect(cursor).center();
  // cursorRect() answers in viewport coordinates, so the click is sent to the viewport and not to
  // the text view around it.
  QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, point);
  ASSERT_EQ(services.opened.size(), 1u);
  EXPECT_EQ(services.opened[0], QUrl("https://example.org"));
}

// Heights are kept per width and laid out at the width asked; the text on screen keeps the view's
// own width, and a grown text is measured again.
TEST_F(RichTextViews, TextHeightFollowsWidthAndContent) {
  const auto words = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "word ";
    return StyledText{{StyledRun{.text = out}}};
  };
  StyledTextView text(services);
  text.setContent(words(60), ColorToken::textPrimary);
  const int wide = text.heightForWidth(600);
  const int narrow = text.heightForWidth(150);
  EXPECT_GT(narrow, wide);
  // Asking for 600 again after 150 must give the first answer: a height kept for one width may not
  // be returned for another, whatever the order of the questions.
  EXPECT_EQ(text.heightForWidth(600), wide);
  EXPECT_EQ(text.heightForWidth(150), narrow);
  // The size hint follows the text unwrapped: sixty words want more than 600, while the three
  // words set at the end want less.
  EXPECT_GT(text.sizeHint().width(), 600);

  text.resize(600, wide);
  text.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
  // A layout probing another width leaves the lines on screen as they are once painted or clicked.
  EXPECT_GT(text.heightForWidth(140), narrow);
  text.viewport()->repaint();
  EXPECT_EQ(text.document()->textWidth(), text.viewport()->width());
  // Called for its side effect alone: another new width, this time followed by a click instead of
  // a repaint. A click finds its position from the line layout, so it needs the on-screen width
  // back as much as painting does.
  text.heightForWidth(130);
  QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(text.document()->textWidth(), text.viewport()->width());
  EXPECT_EQ(text.heightForWidth(600), wide);

  // The height at 600 is already known for the sixty words. New content has to drop it, or the
  // longer and the shorter text below would both still report the old height.
  text.setContent(words(200), ColorToken::textPrimary);
  EXPECT_GT(text.heightForWidth(600), wide);
  text.setContent(words(3), ColorToken::textPrimary);
  EXPECT_LT(text.heightForWidth(600), wide);
  EXPECT_LT(text.sizeHint().width(), 600);
}

// Paragraphs and table cells draw and measure as the text view that replaces them once the
// pointer, a click or the focus reaches them.
TEST_F(RichTextViews, DeferredTextMatchesItsTextView) {
  // The parser's result is a temporary, so the styled text of its first block is copied out and
  // outlives it.
  const StyledText text = MarkdownBlockParser::parse("Some **bold** and `code` with [a link](https://example.org) "
                                                     "long enough to wrap at a narrow width",
                                                     14)[0]
                              .text;
  struct Case {
    const char* name;
    QMargins padding;
    Qt::Alignment alignment;
    double lineSpacing;
  };
  // The two cases differ in padding, alignment and line spacing together, because each of these
  // can move or resize the drawn text and both widgets must treat them alike.
  const Case cases[] = {{"cell", QMargins(12, 8, 12, 8), Qt::AlignHCenter, 0}, {"paragraph", {}, Qt::AlignLeft, 6.3}};
  for (const Case& c : cases) {
    const auto make = [&](auto& widget) {
      widget.setPadding(c.padding);
      widget.setContent(text, ColorToken::textPrimary, c.alignment, c.lineSpacing);
    };
    DeferredTextView deferred(services);
    StyledTextView view(services);
    make(deferred);
    make(view);
    EXPECT_EQ(deferred.sizeHint(), view.sizeHint()) << c.name;
    for (int width : {120, 300, 900}) {
      EXPECT_EQ(deferred.heightForWidth(width), view.heightForWidth(width)) << c.name << " " << width;
    }
    for (bool dark : {false, true}) {
      applier.setMode(dark ? ThemeMode::dark : ThemeMode::light);
      // Lets both widgets handle the change of theme before they are drawn; otherwise a picture
      // could still show the colours of the previous mode.
      QApplication::processEvents();
      for (QWidget* widget : std::initializer_list<QWidget*>{&deferred, &view}) {
        // Both widgets get the same size, taken from the real text view. Images of different sizes
        // are never equal, so this leaves only the drawing to be compared.
        widget->resize(300, view.heightForWidth(300));
      }
      EXPECT_EQ(deferred.grab().toImage(), view.grab().toImage()) << c.name << (dark ? " dark" : " light");
    }
    // Measuring, switching the theme and drawing must not have created the inner text view. If
    // they had, the comparisons above would set a text view against another text view and prove
    // nothing about the deferred drawing.
    EXPECT_FALSE(deferred.hasView());
  }
  applier.setMode(ThemeMode::light);

  const auto make = [&](auto& widget) { widget.setContent(text, ColorToken::textPrimary); };
  // Builds a fresh cell that has no inner view yet, lets `reach` act on it and expects the view to
  // exist straight afterwards. The cell is returned so that a caller can go on using it; when the
  // result is ignored, the cell is destroyed at once.
  const auto reached = [&](const std::function<void(DeferredTextView&)>& reach) {
    auto cell = std::make_unique<DeferredTextView>(services);
    make(*cell);
    cell->resize(300, cell->heightForWidth(300));
    cell->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(cell.get()));
    reach(*cell);
    EXPECT_TRUE(cell->hasView());
    return cell;
  };
  reached([](DeferredTextView& cell) {
    // The event takes a local, a window and a global position. The cell is a window of its own
    // here, so the first two are the same point.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), cell.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&cell, &enter);
  });
  auto focused = reached([](DeferredTextView& cell) { cell.setFocus(Qt::TabFocusReason); });
  // Focus given to the cell has to move on to the view created inside it, or key presses would not
  // arrive at the text.
  EXPECT_TRUE(focused->view()->hasFocus());
  // A click with no pointer over it first still reaches the link it lands on.
  services.opened.clear();
  // A fresh cell has no text view to ask for the link's place, so the place is read from the
  // focused cell, which has the same text and the same size.
  StyledTextView* shown = focused->view();
  QTextCursor cursor(shown->document());
  // The cursor is set after the first letter of "a link", so that the point lies within the link's
  // own characters.
  cursor.setPosition(int(shown->toPlainText().indexOf("a link")) + 1);
  // The rectangle is in viewport coordinates, while the click below goes to the cell itself, so
  // the point is first mapped out of the viewport.
  const QPoint link = shown->viewport()->mapTo(shown, shown->cursorRect(cursor).center());
  reached([&](DeferredTextView& cell) { QTest::mouseClick(&cell, Qt::LeftButton, {}, link); });
  ASSERT_EQ(services.opened.size(), 1u);
  EXPECT_EQ(services.opened[0], QUrl("https://example.org"));
}

TEST_F(RichTextViews, ColoursFollowTheAppearanceWithoutParsingAgain) {
  show("plain [link](https://example.org)");
  StyledTextView* text = block<TextBlock>(0)->text();
  // A copy taken before the theme changes. That it is equal afterwards shows that the content
  // names colours by token, and that only the colours put into the document are worked out again.
  const StyledText before = text->content();
  EXPECT_EQ(colourAt(*text, 0), veltaColor(ColorToken::textPrimary, false));
  // "plain " takes positions 0 to 5, so position 6 is the first letter of the link.
  EXPECT_EQ(colourAt(*text, 6), veltaColor(ColorToken::accent, false));
  applier.setMode(ThemeMode::dark);
  QApplication::processEvents();
  EXPECT_EQ(colourAt(*text, 0), veltaColor(ColorToken::textPrimary, true));
  EXPECT_EQ(colourAt(*text, 6), veltaColor(ColorToken::accent, true));
  EXPECT_EQ(text->content(), before);
}

TEST_F(RichTextViews, OrderedListFromNine) {
  show("9. a\n10. b\n11. [x] done");
  auto* list = block<ListBlock>(0);
  ASSERT_NE(list, nullptr);
  const auto markers = list->markers();
  ASSERT_EQ(markers.size(), 3u);
  // Numbering goes on from the first number written in the Markdown, not from one.
  EXPECT_EQ(markers[0]->marker().text, "9.");
  EXPECT_EQ(markers[1]->marker().text, "10.");
  EXPECT_GE(markers[0]->sizeHint().width(), 20);
  // A task item shows its box in place of its number, so the third item has no "11." to check.
  EXPECT_EQ(markers[2]->iconName(), "checkmark.square.fill");
}

// The rows an image has ink in (pixels far from `background`) between columns `left` and `right`
// and rows `top` and `bottom`: {first, last}, or {-1, -1} when there is none.
std::pair<int, int> inkRows(const QImage& image, const QColor& background, int left, int right, int top, int bottom) {
  std::pair<int, int> rows{-1, -1};
  // The ranges are half open: `right` and `bottom` are not looked at. Clamping them to the image
  // lets callers pass a rectangle that reaches past its edges.
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int difference = std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                             std::abs(pixel.blue() - background.blue());
      // The three channel differences are added, so the sum runs from 0 to 765. A pixel off by 40
      // in each channel gives 120 and is skipped; off by 43 it gives 129 and counts. Faint edges
      // and pale backgrounds thus stay out.
      if (difference < 128) continue;
      if (rows.first < 0) rows.first = y;
      rows.second = y;
      // One inked pixel settles the row. This leaves the column loop alone; the rows go on, so
      // that `second` ends up at the last row with ink.
      break;
    }
  }
  return rows;
}

// The marker and the first line of its item, drawn: digits and letters end on the baseline, a
// bullet beside a bullet covers the same rows, a checkbox is centred on the capitals.
TEST_F(RichTextViews, ListMarkersSitOnTheFirstBaseline) {
  enum class Compare { sameRows, sameBottom, centredOnCapitals };
  struct Case {
    const char* name;
    const char* markdown;
    Compare compare;
  };
  // The item texts are picked for their first glyph: a bullet to lay beside the bullet marker, a 1
  // that stands on the baseline with nothing below it, and an H that spans the full height of a
  // capital.
  const Case cases[] = {
      {"bullet", "- \u2022", Compare::sameRows},
      {"one digit", "1. 1x", Compare::sameBottom},
      {"two digits", "10. 1x", Compare::sameBottom},
      {"three digits", "100. 1x", Compare::sameBottom},
      {"open box", "- [ ] H", Compare::centredOnCapitals},
      {"done box", "- [x] H", Compare::centredOnCapitals},
      {"heading first", "7. ## 1x", Compare::sameBottom},
      {"code span first", "1. `1x` and 1x", Compare::sameBottom},
  };
  for (double size : {12.0, 18.0}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + " at " + std::to_string(size);
      MarkdownView markdown(services, size);
      markdown.setBlocks(MarkdownBlockParser::parse(c.markdown, size));
      markdown.resize(400, markdown.heightForWidth(400));
      markdown.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&markdown)) << name;
      auto* list = qobject_cast<ListBlock*>(markdown.stack()->blockViews().at(0));
      ASSERT_NE(list, nullptr) << name;
      const ListMarkerView* marker = list->markers().at(0);
      const QRect markerRect(marker->mapTo(&markdown, QPoint(0, 0)), marker->size());
      // The parent row gives the range of rows to search for both marker and text, so ink above or
      // below the marker's own rectangle is found as well. Only the columns keep the two apart.
      const QWidget* row = marker->parentWidget();
      const QRect rowRect(row->mapTo(&markdown, QPoint(0, 0)), row->size());
      const QImage image = markdown.grab().toImage();
      const QColor background = markdown.palette().color(QPalette::Window);
      // QRect::right() and bottom() name the last pixel inside the rectangle, so one is added to
      // get the excluded end that inkRows expects.
      const auto markerInk = inkRows(image, background, markerRect.left(), markerRect.right() + 1, rowRect.top(),
                                     rowRect.bottom() + 1);
      // The first glyph of the line only: a code span's background is not ink.
      const int textLeft = markerRect.right() + 1 + 8;
      // Half the font size, rounded up, is taken as the width of one glyph: 6 at size 12 and 9 at
      // size 18.
      const int glyph = int(std::ceil(size * 0.5));
      const auto textInk = inkRows(image, background, textLeft, textLeft + glyph, rowRect.top(), rowRect.bottom() + 1);
      // Two searches that find nothing both give {-1, -1} and would compare as equal, so ink is
      // required on both sides first.
      ASSERT_GE(markerInk.first, 0) << name;
      ASSERT_GE(textInk.first, 0) << name;
      switch (c.compare) {
        case Compare::sameRows:
          EXPECT_EQ(markerInk, textInk) << name;
          break;
        case Compare::sameBottom:
          // One row of difference is allowed, as the two bottoms may round to neighbouring pixel
          // rows.
          EXPECT_NEAR(markerInk.second, textInk.second, 1) << name;
          break;
        case Compare::centredOnCapitals:
          // First plus last row is twice the centre, which avoids halving. Rows 4 to 15 and rows 5
          // to 14 both add up to 19 and share a centre; a difference of 2 in the sums is one row
          // between the centres.
          EXPECT_NEAR(markerInk.first + markerInk.second, textInk.first + textInk.second, 2) << name;
          break;
      }
    }
  }
}

TEST_F(RichTextViews, TaskListIcons) {
  // The box belongs to the item and not to the list, so one list can mix done, open and plain
  // items, and the plain one keeps its bullet.
  show("- [x] done\n- [ ] open\n- plain");
  const auto markers = block<ListBlock>(0)->markers();
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0]->iconName(), "checkmark.square.fill");
  EXPECT_EQ(markers[0]->colorToken(), ColorToken::accent);
  EXPECT_EQ(markers[1]->iconName(), "square");
  EXPECT_EQ(markers[1]->colorToken(), ColorToken::textSecondary);
  EXPECT_EQ(markers[2]->marker().text, "\u2022");
}

TEST_F(RichTextViews, TableTintAndLines) {
  struct Case {
    const char* name;
    int bodyRows;
    std::vector<bool> tinted;
    std::vector<bool> hairline;
  };
  // Row 0 is the header. Three body rows make four rows in all: 0 and 2 are tinted, and a line
  // runs under 0, 1 and 2 but not under 3, the last. With the header alone, that row is the last
  // and has no line.
  const Case cases[] = {
      {"header only", 0, {true}, {false}},
      {"one row", 1, {true, false}, {true, false}},
      {"three rows", 3, {true, false, true, false}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    std::string markdown = "| a | b | c |\n|---|:-:|--:|\n";
    for (int r = 0; r < c.bodyRows; ++r) markdown += "| 1 | 2 | 3 |\n";
    show(markdown);
    auto* table = block<TableBlock>(0);
    ASSERT_NE(table, nullptr) << c.name;
    // A fatal check, because the loop below uses the row number as an index into both expected
    // lists.
    ASSERT_EQ(table->rowCount(), int(c.tinted.size())) << c.name;
    for (int row = 0; row < table->rowCount(); ++row) {
      EXPECT_EQ(table->tinted(row), c.tinted[size_t(row)]) << c.name << " row " << row;
      EXPECT_EQ(table->hasBottomHairline(row), c.hairline[size_t(row)]) << c.name << " row " << row;
    }
    // With three columns, the first is followed by a line and the last, column 2, is not.
    EXPECT_TRUE(table->hasTrailingLine(0));
    EXPECT_FALSE(table->hasTrailingLine(2));
    // The mask strips the vertical flags, so only the right alignment asked for by `--:` is
    // compared.
    EXPECT_EQ(table->cell(0, 2)->document()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
  }
}

// Columns line up across rows and take the width their content needs; only a column that cannot
// fit wraps, and an inline-code path that cannot stay whole breaks only after its separators.
TEST_F(RichTextViews, TableColumnsFollowTheirContent) {
  struct Case {
    const char* name;
    const char* markdown;
    int width;
    std::vector<bool> wraps;  // per column: some cell of it takes more than one line
    int firstColumnAtMost;    // a number column stays narrow
  };
  // The limit of 60 holds the number column narrow while its neighbours compete for room. In the
  // case where everything fits, the limit is the full 600 and so adds nothing.
  const Case cases[] = {
      {"a number column beside paths and notes",
       "| # | Path | Note |\n|---|---|---|\n| 1 | `src/config/loader.cpp` | reads the settings file and merges the "
       "defaults from every place it looks |\n| 12 | `tests/report/markdown_writer_test.cpp` | one case |\n",
       600, {false, true, true}, 60},
      {"everything fits on one line", "| a | b |\n|---|---|\n| `x.cpp` | two words |\n", 600, {false, false}, 600},
      {"two long columns share the room",
       "| # | First | Second |\n|--:|---|---|\n| 3 | a long sentence that goes on and on and on without end | "
       "another long sentence that also goes on and on and on |\n",
       420, {false, true, true}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view = std::make_unique<MarkdownView>(services, 14);
    view->setBlocks(MarkdownBlockParser::parse(c.markdown, 14));
    view->resize(c.width, view->heightForWidth(c.width));
    // The table has to be on screen and laid out before cellRect() is read, which is why show(),
    // with its fixed width and no window, is not used.
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto* table = block<TableBlock>(0);
    ASSERT_NE(table, nullptr);
    const int columns = int(c.wraps.size());
    // The running right edge. Each header cell must start exactly here, so gaps and overlaps both
    // fail, and after the last column the edge must equal the table's width.
    int right = 0;
    for (int col = 0; col < columns; ++col) {
      const QRect header = table->cellRect(0, col);
      EXPECT_EQ(header.left(), right) << "column " << col << " starts where the last ended";
      right = header.right() + 1;
      bool wrapped = false;
      for (int row = 0; row < table->rowCount(); ++row) {
        const QRect cell = table->cellRect(row, col);
        if (cell.isNull()) continue;
        EXPECT_EQ(cell.left(), header.left()) << "row " << row << " column " << col;
        EXPECT_EQ(cell.width(), header.width()) << "row " << row << " column " << col;
        StyledTextView* text = table->cell(row, col);
        QTextDocument* document = text->document();
        // 24 is a padding of 12 on either side, so a cell 60 wide leaves 36 for its text. Laying
        // the document out at that width gives the line breaks the cell has.
        document->setTextWidth(cell.width() - 24);
        document->size();  // lays the text out
        int lines = 0;
        for (QTextBlock b = document->firstBlock(); b.isValid(); b = b.next()) {
          const QTextLayout* layout = b.layout();
          lines += layout->lineCount();
          // Each line but the last ends between words or after a separator of code.
          for (int i = 0; i + 1 < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // A line's start and length count from the start of its block, as b.text() does. The
            // length includes trailing spaces, so a line broken between words ends on the space.
            const QChar last = b.text().at(line.textStart() + line.textLength() - 1);
            // U+200B, the zero-width space, is not a space to QChar::isSpace(), so it is accepted
            // by name.
            EXPECT_TRUE(last.isSpace() || last == QChar(0x200B))
                << "row " << row << " column " << col << " breaks inside a word: " << b.text().toStdString();
          }
        }
        wrapped |= lines > 1;
      }
      EXPECT_EQ(wrapped, c.wraps[size_t(col)]) << "column " << col;
    }
    EXPECT_EQ(right, table->width());
    EXPECT_LE(table->cellRect(0, 0).width(), c.firstColumnAtMost);
  }
}

// A path in inline code may break after `/`, `-`, `_` and `.` only: narrower than the path, its
// lines end there; what is copied is the path as written.
TEST_F(RichTextViews, CodeBreaksAfterItsSeparatorsAndCopiesWhole) {
  show("See `src/report-tools/markdown_writer.cpp` now");
  StyledTextView* text = block<TextBlock>(0)->text();
  // The test changes the wrap mode and the width, so it works on a copy and leaves the document of
  // the shown view as it is. The clone has no parent and is owned here.
  std::unique_ptr<QTextDocument> document(text->document()->clone());
  QTextOption option = document->defaultTextOption();
  // This mode breaks inside a word when no better place fits. Lines that still end on separators
  // therefore show that the break chances are in the text and that every piece between them fits
  // in 100.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document->setDefaultTextOption(option);
  document->setTextWidth(100);
  document->size();
  const QTextBlock first = document->firstBlock();
  const QTextLayout* layout = first.layout();
  EXPECT_GT(layout->lineCount(), 3) << "the path did not break";
  // The last line is left out, as it ends with the text and not at a break.
  for (int i = 0; i + 1 < layout->lineCount(); ++i) {
    const QTextLine line = layout->lineAt(i);
    const QString shown = first.text().mid(line.textStart(), line.textLength());
    // A line of the path ends on its separator, before the break chance after it.
    EXPECT_TRUE(shown.endsWith(' ') || QRegularExpression("[-/_.]\u200B$").match(shown).hasMatch())
        << shown.toStdString();
    // The half point allows for rounding in the measured width.
    EXPECT_LE(line.naturalTextWidth(), 100.5) << shown.toStdString();
  }
  // The document holds zero-width spaces after the separators. Copying must leave them out, or a
  // pasted path would contain characters nobody can see.
  text->selectAll();
  text->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "See src/report-tools/markdown_writer.cpp now");
}

TEST_F(RichTextViews, NestedQuotesAreSecondaryWithAccentLinks) {
  show("> outer\n>\n> > inner [link](https://example.org)");
  auto* outer = block<QuoteBlock>(0);
  ASSERT_NE(outer, nullptr);
  // The outer quote holds its own paragraph at 0 and the inner quote at 1.
  const auto inside = outer->content()->blockViews();
  ASSERT_EQ(inside.size(), 2u);
  auto* inner = qobject_cast<QuoteBlock*>(inside[1]);
  ASSERT_NE(inner, nullptr);
  auto* text = qobject_cast<TextBlock*>(inner->content()->blockViews().at(0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(colourAt(*text->text(), 0), veltaColor(ColorToken::textSecondary, false));
  // "inner " takes positions 0 to 5, so position 6 is in the link, which keeps its accent colour
  // inside the secondary text.
  EXPECT_EQ(colourAt(*text->text(), 6), veltaColor(ColorToken::accent, false));
}

TEST_F(RichTextViews, DeepNestingIsDrawnAtTheDeepestLevel) {
  // Built by hand, deeper than any parse gives.
  MarkdownBlock leaf{.id = 1000, .kind = MarkdownBlock::Kind::paragraph};
  leaf.text.append(StyledRun{.text = "deep"});
  MarkdownBlock nested = leaf;
  for (int level = 0; level < 40; ++level) {
    // The ids run from 999 down to 960, so none repeats another or the leaf's 1000. Each round
    // wraps the block made before it, which makes the last quote the outermost.
    MarkdownBlock quote{.id = 999 - level, .kind = MarkdownBlock::Kind::quote};
    quote.blocks = {nested};
    nested = quote;
  }
  MarkdownView deep(services, 14);
  deep.setBlocks({nested});
  // Forty quotes go in, and only the permitted number get a view. The paragraph inside them is
  // still shown once: levels past the limit lose their quote, not their content.
  EXPECT_EQ(deep.findChildren<QuoteBlock*>().size(), size_t(MarkdownBlockParser::kMaxNesting));
  ASSERT_EQ(deep.findChildren<TextBlock*>().size(), 1u);
  EXPECT_EQ(deep.findChildren<TextBlock*>()[0]->text()->toPlainText(), "deep");
}

TEST_F(RichTextViews, GrowingTextKeepsUnchangedBlocks) {
  // The code fence is left open, as in an answer that is still arriving. It already counts as a
  // block, which makes three with the heading and the paragraph.
  const std::string start = "# Title\n\nFirst paragraph.\n\n```py\nx = 1\n";
  show(start);
  const auto before = view->stack()->blockViews();
  ASSERT_EQ(before.size(), 3u);
  // The added text goes on with the open block, closes it and starts a paragraph, so there are
  // four blocks. The pointers compared below show whether a view was kept or built anew.
  view->setBlocks(MarkdownBlockParser::parse(start + "y = 2\n```\n\nMore", 14));
  const auto after = view->stack()->blockViews();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);  // updated in place
  EXPECT_EQ(qobject_cast<CodeBlock*>(after[2])->code()->code(), "x = 1\ny = 2");

  // A block that changes kind under the same id gets a new view, laid out in its place.
  show("a\n\nb");
  view->setBlocks(MarkdownBlockParser::parse("a\n\n```\nb", 14));
  const auto replaced = view->stack()->blockViews();
  ASSERT_EQ(replaced.size(), 2u);
  ASSERT_NE(qobject_cast<CodeBlock*>(replaced[1]), nullptr);
  // The replaced view's item must be gone from the layout too; if it stayed, the count would be
  // three.
  ASSERT_EQ(view->stack()->layout()->count(), 2);
  EXPECT_EQ(view->stack()->layout()->itemAt(1)->widget(), replaced[1]);

  // Hand-made blocks may move or repeat an id: moved views are kept, a repeat is shown once.
  const auto paragraph = [](int64_t id, const char* text) {
    MarkdownBlock block{.id = id, .kind = MarkdownBlock::Kind::paragraph};
    block.text.append(StyledRun{.text = text});
    return block;
  };
  view->setBlocks({paragraph(1, "one"), paragraph(2, "two"), paragraph(3, "three")});
  const auto first = view->stack()->blockViews();
  // The wanted order of ids is 1, 3, 2, 3. The view of 3 moves ahead of the view of 2, the view of
  // 2 takes the new text, and the second 3 gets no view, so three remain.
  view->setBlocks({paragraph(1, "one"), paragraph(3, "three"), paragraph(2, "two!"), paragraph(3, "again")});
  const auto moved = view->stack()->blockViews();
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0], first[0]);
  EXPECT_EQ(moved[1], first[2]);
  EXPECT_EQ(moved[2], first[1]);
  EXPECT_EQ(qobject_cast<TextBlock*>(moved[2])->text()->toPlainText(), "two!");
  // The list of views and the layout are kept separately, so the order is checked in both.
  ASSERT_EQ(view->stack()->layout()->count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(view->stack()->layout()->itemAt(i)->widget(), moved[size_t(i)]) << i;
}

// A layout item that counts its own deletion.
struct CountedItem : QWidgetItem {
  CountedItem(QWidget* widget, int& freed) : QWidgetItem(widget), freed_(freed) {}
  // Deleting a QWidgetItem does not delete its widget, so this counts layout items alone.
  ~CountedItem() override { ++freed_; }
  int& freed_;
};

TEST_F(RichTextViews, RelayoutFreesTheItemsItTakesOut) {
  struct Case {
    const char* name;
    std::vector<int64_t> wanted;
    size_t keepAtMost;
    int freed;  // of the three items first laid out
  };
  // Only the unchanged start of the list can stay, and no more of it than keepAtMost. Going from
  // 1, 2, 3 to 1, 3 keeps the first item and takes out two, the item of 3 included, which is then
  // laid out again. A limit of 0 replaces all three even when the ids are the same.
  const Case cases[] = {
      {"unchanged", {1, 2, 3}, 3, 0},
      {"tail dropped", {1, 2}, 2, 1},
      {"middle dropped", {1, 3}, 2, 2},
      {"replaced from the start", {1, 2, 3}, 0, 3},
      {"emptied", {}, 0, 3},
  };
  for (const Case& c : cases) {
    QWidget owner;
    QVBoxLayout* layout = bareColumn(&owner, 4);
    std::map<int64_t, QWidget*> widgets;
    int freed = 0;
    for (int64_t id : {1, 2, 3}) {
      widgets[id] = new QWidget(&owner);
      layout->addItem(new CountedItem(widgets[id], freed));
    }
    std::vector<int64_t> shown{1, 2, 3};
    // The callback gets an index into the wanted list, not an id, and gives the widget to lay out
    // there. `shown` goes in as the old order and must come back as the new one.
    relayout(layout, shown, c.wanted, c.keepAtMost, [&](size_t i) { return widgets[c.wanted[i]]; });
    EXPECT_EQ(freed, c.freed) << c.name;
    EXPECT_EQ(shown, c.wanted) << c.name;
    ASSERT_EQ(layout->count(), int(c.wanted.size())) << c.name;
    for (size_t i = 0; i < c.wanted.size(); ++i) {
      EXPECT_EQ(layout->itemAt(int(i))->widget(), widgets[c.wanted[i]]) << c.name << " " << i;
    }
    // The widgets stay with their owner.
    EXPECT_EQ(owner.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 3u) << c.name;
  }
}

// A long code line inside a scrolling page, as an answer shows it. What the code view shows and
// its sideways bar agree, and a block starts at the start of its lines, through everything that
// can happen to a shown block.
class CodeInAPage : public RichTextViews {
 protected:
  void SetUp() override {
    // The base class sets the light theme, which has to come before the views are built.
    RichTextViews::SetUp();
    page = std::make_unique<QScrollArea>();
    // The column takes on the page's width, so the code block is narrower than its long line and
    // needs a sideways bar.
    page->setWidgetResizable(true);
    page->resize(420, 300);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    markdown = new MarkdownView(services, 14);
    layout->addWidget(markdown);
    // These lines make the column taller than the page, so that a vertical wheel has something to
    // scroll.
    for (int i = 0; i < 12; ++i) layout->addWidget(new QLabel("A line of the page below the code."));
    // The scroll area takes ownership of the column and with it the Markdown view, so `markdown`
    // is a plain pointer that is good for as long as the page exists.
    page->setWidget(column);
    setCode(kStart);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  }

  void setCode(const std::string& code) {
    // The paragraph in front keeps the code block at index 1, where text() looks for it.
    markdown->setBlocks(MarkdownBlockParser::parse("Intro.\n\n```cpp\n" + code + "\n```", 14));
    QApplication::processEvents();
  }

  CodeTextView* text() const {
    // Looked up afresh on each call, so it stays right even if new blocks have brought a new code
    // view.
    auto* block = qobject_cast<CodeBlock*>(markdown->stack()->blockViews().at(1));
    return block->code()->codeView();
  }

  // Where the first character is drawn, in the code view's viewport, against where its bar says.
  int firstCharacterX() const { return text()->cursorRect(QTextCursor(text()->document())).left(); }

  void wheel(QWidget* target, QPoint delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // The pixel delta is left empty, so the angle delta alone says how far to scroll: 120 is one
    // notch of a common wheel, and a negative value scrolls down or to the right.
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    // As the window system sends it: a wheel event nobody takes goes on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // notify() is called directly because sendEvent() would clear the spontaneous mark set just
    // before.
    QApplication::instance()->notify(target, &event);
  }

  static constexpr const char* kStart =
      "int answer = computeTheAnswerFromEveryInputThatWasGivenToThisProgram(firstArgument, secondArgument, third);";

  std::unique_ptr<QScrollArea> page;
  MarkdownView* markdown = nullptr;
};

TEST_F(CodeInAPage, ACodeBlockShowsTheStartOfItsLinesWhereItsBarSays) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // The steps build on one another in this order: the second line of code and the dark theme are
  // still there when the page is narrowed and clicked.
  const Case cases[] = {
      {"first shown", [] {}},
      {"streamed on", [this] { setCode(std::string(kStart) + "\nreturn answer; // and a second line that is long as well, to the end"); }},
      {"the theme switched", [this] {
         applier.setMode(ThemeMode::dark);
         QApplication::processEvents();
       }},
      {"the page narrowed", [this] {
         page->resize(340, 300);
         QApplication::processEvents();
       }},
      {"clicked into and left", [this] {
         QTest::mouseClick(text()->viewport(), Qt::LeftButton, {}, QPoint(4, 6));
         // Moves the focus away from the code view, so that both gaining and losing it have
         // happened before the position is checked.
         page->setFocus();
         QApplication::processEvents();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    QScrollBar* bar = text()->horizontalScrollBar();
    // Without a range to scroll in, the bar would stand at 0 whatever happened and the next check
    // would mean nothing.
    ASSERT_GT(bar->maximum(), 0) << "the line is wider than the block";
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(firstCharacterX(), -bar->value());
  }
  // Scrolled sideways by its bar, the text moves with it.
  QScrollBar* bar = text()->horizontalScrollBar();
  // Away from 0 the two sides can disagree: with a maximum of 200 the bar stands at 100 and the
  // first character must be drawn at -100.
  bar->setValue(bar->maximum() / 2);
  EXPECT_EQ(firstCharacterX(), -bar->value());
}

// A vertical wheel over a code block scrolls the page; sideways scrolling is the horizontal wheel,
// Shift with the wheel, and the bar.
TEST_F(CodeInAPage, WheelOverACodeBlock) {
  struct Case {
    const char* name;
    QPoint delta;
    Qt::KeyboardModifiers modifiers;
    bool overTheBar;
    bool pageScrolls;
    bool codeScrolls;
  };
  const Case cases[] = {
      {"vertical wheel over the text", {0, -120}, Qt::NoModifier, false, true, false},
      {"vertical wheel over the sideways bar", {0, -120}, Qt::NoModifier, true, true, false},
      {"horizontal wheel over the text", {-120, 0}, Qt::NoModifier, false, false, true},
      {"Shift and the wheel over the text", {0, -120}, Qt::ShiftModifier, false, false, true},
      {"Shift and the wheel over the bar", {0, -120}, Qt::ShiftModifier, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both bars go back to the start before each case, so a value above 0 can come only from this
    // one event.
    page->verticalScrollBar()->setValue(0);
    text()->horizontalScrollBar()->setValue(0);
    QApplication::processEvents();
    // The bar is a widget of its own and receives wheel events apart from the text's viewport, so
    // both places need their own cases.
    QWidget* target = c.overTheBar ? static_cast<QWidget*>(text()->horizontalScrollBar()) : text()->viewport();
    ASSERT_TRUE(target->isVisible());
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0);
    wheel(target, c.delta, c.modifiers);
    EXPECT_EQ(page->verticalScrollBar()->value() > 0, c.pageScrolls);
    EXPECT_EQ(text()->horizontalScrollBar()->value() > 0, c.codeScrolls);
  }
}

// The header: padded 12 at the sides and 8 on top, as tall as its caption; between the label and
// the copy button the spacing, a spacer of at least 8 and the spacing again.
TEST_F(RichTextViews, CodeBlockHeaderSpacing) {
  for (const std::optional<std::string>& language : {std::optional<std::string>("python"), std::optional<std::string>()}) {
    const char* name = language ? "label" : "no label";
    CodeBlockView code(services);
    code.setCode("print(1)", language, 13);
    const int caption = QFontMetrics(VeltaFont::caption()).height();
    // At 400 the spacer has room to grow; at the smallest width it is down to its least size, so
    // the exact gaps are checked only there.
    for (int width : {400, code.minimumSizeHint().width()}) {
      code.resize(width, code.heightForWidth(width));
      code.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&code)) << name;
      const QRect button = code.copyButton()->geometry();
      EXPECT_EQ(button.right() + 1, width - 12) << name << " " << width;
      EXPECT_EQ(button.top(), 8) << name;
      EXPECT_EQ(button.height(), caption) << name;
      EXPECT_EQ(code.codeView()->geometry().top(), 8 + caption) << name;
      const auto* label = code.findChild<QLabel*>();
      // The label exists without a language too; it is hidden, not left out.
      ASSERT_NE(label, nullptr);
      if (language) {
        EXPECT_EQ(label->geometry().left(), 12) << name;
        EXPECT_EQ(label->geometry().top(), 8) << name;
        if (width < 400) {
          EXPECT_EQ(button.left() - (label->geometry().right() + 1), 8 + 8 + 8) << name;
        }
      } else {
        EXPECT_FALSE(label->isVisible());
        if (width < 400) {
          // The padding of 12, the spacer of 8 and one spacing of 8 put the button at 28. The
          // hidden label takes up neither width nor a spacing of its own.
          EXPECT_EQ(button.left(), 12 + 8 + 8) << name;
        }
      }
    }
  }
}

TEST_F(RichTextViews, CodeBlockHeaderAndFont) {
  struct Case {
    std::optional<std::string> language;
    double fontSize;
    QString label;
    double codePoints;
  };
  // Code is drawn one point smaller than the size given: 13 gives 12 and 2 gives 1. An empty
  // language counts as none, and the label is put in capitals with its leading spaces kept.
  const Case cases[] = {
      {std::nullopt, 13, "", 12},
      {"", 13, "", 12},
      {"  py", 2, "  PY", 1},
  };
  for (const Case& c : cases) {
    CodeBlockView code(services);
    code.setCode("print(1)", c.language, c.fontSize);
    EXPECT_EQ(code.label(), c.label);
    QTextCursor cursor(code.codeView()->document());
    cursor.setPosition(1);
    const QFont expected = veltaFont(FontFamily::fixedPitch, c.codePoints);
    // A QFont holds its size in pixels or in points and reports -1 for the other, so comparing
    // both covers either way of setting it.
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), expected.pixelSize()) << c.fontSize;
    EXPECT_EQ(cursor.charFormat().font().pointSizeF(), expected.pointSizeF()) << c.fontSize;
  }
}

TEST_F(RichTextViews, CopyConfirmsUntilTheLatestCopyEnds) {
  CodeBlockView code(services);
  code.setCode("echo hi\n", std::string("bash"), 13);
  EXPECT_FALSE(code.copyButton()->shown());
  EXPECT_EQ(code.copyButton()->opacity(), 0.0);
  // With animations off every transition lands on its end at once.
  code.setHovering(true);
  EXPECT_TRUE(code.copyButton()->shown());
  EXPECT_EQ(code.copyButton()->opacity(), 1.0);
  code.setHovering(false);
  EXPECT_EQ(code.copyButton()->opacity(), 0.0);

  code.setConfirmationDuration(std::chrono::milliseconds(20));
  code.copy();
  ASSERT_EQ(services.copied.size(), 1u);
  // The copied text keeps its final line break, exactly as the code was given.
  EXPECT_EQ(services.copied[0], "echo hi\n");
  EXPECT_TRUE(code.copied());
  EXPECT_TRUE(code.copyButton()->shown());  // visible without the pointer
  EXPECT_EQ(code.copyButton()->iconName(), "checkmark");
  EXPECT_EQ(code.copyButton()->opacity(), 1.0);
  EXPECT_EQ(code.copyButton()->confirmation(), 1.0);
  // A second copy restarts the confirmation: the first one's end changes nothing.
  code.setConfirmationDuration(std::chrono::hours(1));
  code.copy();
  QTest::qWait(200);
  EXPECT_TRUE(code.copied());

  // A new block is used because the first would go on confirming for its hour.
  CodeBlockView quick(services);
  quick.setCode("x", std::nullopt, 13);
  quick.setConfirmationDuration(std::chrono::milliseconds(10));
  quick.copy();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !quick.copied(); }, 5000));
  // The pointer is not over this block, so once the confirmation ends nothing keeps the button
  // visible and it goes back to its copy symbol.
  EXPECT_FALSE(quick.copyButton()->shown());
  EXPECT_EQ(quick.copyButton()->iconName(), "doc.on.doc");
  EXPECT_EQ(quick.copyButton()->opacity(), 0.0);
  EXPECT_EQ(quick.copyButton()->confirmation(), 0.0);
}

TEST_F(RichTextViews, CopyButtonClickCopies) {
  CodeBlockView code(services);
  code.setCode("ls", std::string("sh"), 13);
  code.resize(300, code.heightForWidth(300));
  QTest::mouseClick(code.copyButton(), Qt::LeftButton);
  ASSERT_EQ(services.copied.size(), 1u);
  EXPECT_EQ(services.copied[0], "ls");
  // Pressed, the symbol shrinks to 0.97 of its size; released, it is whole again.
  QTest::mousePress(code.copyButton(), Qt::LeftButton);
  EXPECT_EQ(code.copyButton()->contentScale(), 0.97);
  QTest::mouseRelease(code.copyButton(), Qt::LeftButton);
  EXPECT_EQ(code.copyButton()->contentScale(), 1.0);
  // The press and release above make a second full click, so there is one more copy.
  EXPECT_EQ(services.copied.size(), 2u);
}

TEST_F(RichTextViews, BadInputViews) {
  // Builds a table with 200 header columns whose only body row has a single cell, to see that
  // missing cells do no harm.
  std::string wide = "|";
  for (int c = 0; c < 200; ++c) wide += "h|";
  wide += "\n|";
  for (int c = 0; c < 200; ++c) wide += "-|";
  wide += "\n|x|\n";
  // After the table come 2000 quote marks in a row, then a fence that is never closed, with an
  // unknown language, an unfinished string and an unfinished comment.
  show(wide + "\n" + std::string(2000, '>') + " deep\n\n```nosuch\n\"open /* comment\n");
  // The table, the quote and the code each stay one block at the top level, however badly formed
  // they are inside.
  EXPECT_EQ(view->stack()->blockViews().size(), 3u);
  EXPECT_LE(view->findChildren<QuoteBlock*>().size(), size_t(MarkdownBlockParser::kMaxNesting));
  EXPECT_GT(view->heightForWidth(600), 0);
}

}  // namespace
}  // namespace richtext_views_test
}  // namespace velta::testing
