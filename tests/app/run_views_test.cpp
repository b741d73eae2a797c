// The run's views on their own: outside text that wraps inside long words, bidirectional marks
// shown escaped in answers, a runaway answer laid out a part at a time, the step card's
// reasoning disclosure, status label, chips and caret, the run cards' layout and numbers, and the
// input bar's height.
#include <gmock/gmock.h>

#include <QApplication>
#include <QGraphicsEffect>
#include <QVariantAnimation>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "support/animations_on.h"
#include "richtext/views/code_block_view.h"
#include "richtext/views/markdown_view.h"
#include "richtext/views/text_block_view.h"
#include "ui/controls/styled_controls.h"
#include "views/task/input_bar_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_rules.h"

namespace velta::testing {
namespace run_views_test {
namespace {

// A host of a given width that lays `view` out at it, as the conversation's column would.
struct Host {
  // Owned by value and usually on the test's stack. Adding `view` to the layout makes it a child
  // of this widget, so a view created with `new` is deleted when the Host goes out of scope and
  // must not be used or deleted after that.
  QWidget widget;
  // Returns with the view shown and laid out, so a test can read geometry and visibility straight
  // away. `isVisible()` is false for a child of an unshown window, which is why even tests that
  // only look at labels need a Host.
  explicit Host(QWidget* view, int width = 480) {
    auto* column = new QVBoxLayout(&widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view);
    // The stretch takes what is left of the 2000 pixels of height. Without it the view would be
    // pulled to the full height, and checks on its own height would say nothing.
    column->addStretch(1);
    widget.setFixedWidth(width);
    widget.resize(width, 2000);
    widget.show();
    // A constructor can't use the ASSERT macros, which return from the function, so a window that
    // is never exposed is recorded as a failure and the test carries on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Runs the layout and resize events still queued after the exposure, so positions are final
    // when the constructor returns.
    QApplication::processEvents();
  }
};

template <typename View>
QList<View*> all(QWidget* root) {
  // Searches the whole subtree but not `root` itself, and returns hidden views too, so callers
  // that care about what is on screen check `isVisible()` themselves.
  return root->findChildren<View*>();
}

// The shown text of every text view below `root`, as its document holds it.
QString shownText(QWidget* root) {
  // Joins the deferred text views first and the code views after them, so the result isn't in
  // reading order. It suits `contains` checks, not comparisons of a whole answer.
  QString text;
  for (auto* view : all<DeferredTextView>(root)) text += view->view()->document()->toPlainText() + "\n";
  for (auto* view : all<CodeTextView>(root)) text += view->document()->toPlainText() + "\n";
  return text;
}

// Leaves the text, the thinking and the invocations at their defaults; a test fills in what it
// needs before building a card.
LiveStep step(AgentStepStatus status) {
  LiveStep s;
  s.index = 3;
  s.status = status;
  return s;
}

// Builds a call in the finished phase. Passing `std::nullopt` gives one without a result, and the
// arguments hold a shell command whatever `name` is. Tests that need a running call, another
// command or another id overwrite those fields afterwards.
LiveInvocation call(const std::string& name, std::optional<ToolResult> result) {
  LiveInvocation c;
  c.id = "call-1";
  c.name = name;
  c.argumentsJSON = R"({"command":"ls -la"})";
  c.phase = LiveInvocation::Phase::finished;
  c.result = std::move(result);
  return c;
}

TEST(RunViews, OutsideTextWithALongWordWrapsInsideItEverywhere) {
  RecordingUiServices services;
  // 300 letters with no space, hyphen or other place to break at. Wrapping at word boundaries
  // alone would leave one line far wider than the 480 pixel host.
  const std::string token(300, 'x');
  LiveStep withText = step(AgentStepStatus::completed);
  withText.text = "see " + token;
  withText.invocations.push_back(call("read_file", ToolResult{"call-1", token, false}));
  LoopGuardTrip trip{LoopGuardTripReason::stall, "stalled on " + token, 4};
  // Factories rather than finished widgets, so each view is made just before the Host that takes
  // it over. The lambdas capture by reference, so `token`, `withText` and `trip` have to outlive
  // the loop below.
  const std::vector<std::pair<const char*, std::function<QWidget*()>>> cases = {
      {"user bubble", [&] { return new UserBubbleView(token, 13); }},
      {"notice", [&] { return new RunNoticeView(NoticeLook{"xmark.circle.fill", token, ColorToken::danger}); }},
      {"step text and result", [&] { return new StepCardView(services, withText, 13, false); }},
      {"guard-trip message", [&] { return new GuardTripCardView(trip, [] {}, [] {}); }},
  };
  for (const auto& [name, make] : cases) {
    QWidget* view = make();
    Host host(view);
    const auto texts = all<WrapText>(view);
    ASSERT_FALSE(texts.empty()) << name;
    for (WrapText* text : texts) {
      // A view also holds texts without the token, such as labels, and may hold hidden ones.
      // Neither says anything about breaking a long word, so they are passed over.
      if (!text->isVisible() || !text->text().contains(QString::fromStdString(token))) continue;
      // The right edge is mapped into the host, so the margins and nesting between the text and
      // the column count too. A width within 480 could still stick out if the text began further
      // in.
      const int right = text->mapTo(&host.widget, QPoint(text->width(), 0)).x();
      EXPECT_LE(right, 480) << name;
      // The token is broken over several lines and the view is as tall as they are.
      EXPECT_GE(text->heightForWidth(text->width()), 3 * text->fontMetrics().lineSpacing()) << name;
      // The height the layout gave must cover the height the wrapped text asks for; a smaller one
      // would cut off the last lines.
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << name;
    }
  }
}

TEST(RunViews, BidiOverridesInAnswersShowEscapedAndRightToLeftTextStays) {
  RecordingUiServices services;
  // The same override marks in three kinds of Markdown: a paragraph, inline code and a fenced
  // block. `shownText` reads two kinds of view, so it finds the text whichever of them draws it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"paragraph", "echo \u202Eevil\u202C and \u2066isolated\u2069"},
      {"inline code", "run `echo \u202Eevil\u202C`"},
      {"code block", "```sh\necho \u202Eevil\u202C\n```"},
  };
  for (const auto& [name, markdown] : cases) {
    auto* bubble = new AgentAnswerBubbleView(services, markdown, ProviderID::anthropic, 13);
    Host host(bubble, 700);
    const QString shown = shownText(bubble);
    // The raw marks must be gone from the document itself. Left there beside their escaped form,
    // they would still reorder the text around them.
    EXPECT_FALSE(shown.contains(QChar(0x202E))) << name;
    EXPECT_FALSE(shown.contains(QChar(0x202C))) << name;
    // Searched for as one piece, so each escape has to stand exactly where its mark was, directly
    // before and after "evil".
    EXPECT_TRUE(shown.contains("\\u{202E}evil\\u{202C}")) << name << ": " << shown.toStdString();
  }
  // Hebrew runs right to left through its letters alone, without control marks, so escaping must
  // leave it untouched.
  auto* hebrew = new AgentAnswerBubbleView(services, "שלום עולם", ProviderID::anthropic, 13);
  Host host(hebrew, 700);
  EXPECT_TRUE(shownText(hebrew).contains(QString::fromUtf8("שלום עולם")));
}

TEST(RunViews, ALongAnswerIsLaidOutAPartAtATime) {
  RecordingUiServices services;
  std::string text;
  // Stops at the first paragraph that brings the text to three times the byte limit of a part, so
  // the text can't fit in one part or two.
  for (int i = 0; text.size() < 3 * kAnswerPartBytes; ++i)
    text += "Paragraph " + std::to_string(i) + " with **bold** words.\n\n";
  auto* bubble = new AgentAnswerBubbleView(services, text, ProviderID::anthropic, 13);
  Host host(bubble, 700);
  LongTextView* answer = bubble->answer();
  // Only the first part exists before the button is clicked; the rest of the text has no views
  // yet.
  ASSERT_EQ(answer->parts().size(), 1u);
  EXPECT_LE(answer->shownBytes(), kAnswerPartBytes);
  // Short paragraphs fill a part by their number, not their bytes: each is a view of its own.
  const std::string shown = text.substr(0, answer->shownBytes());
  // Each paragraph ends in two line feeds, so a part that is full by its count of blocks holds
  // twice `kAnswerPartBlocks` of them. Counting line feeds in the shown prefix therefore counts
  // paragraphs.
  EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n')), 2 * kAnswerPartBlocks);
  ASSERT_TRUE(answer->moreButton()->isVisible());
  // While part of the answer is held back, a note beside the button says so.
  EXPECT_THAT(answer->note()->text().toStdString(), ::testing::HasSubstr("shown"));
  // Each part ends at a paragraph's end: nothing is cut mid-sentence.
  EXPECT_EQ(text.substr(answer->shownBytes() - 2, 2), "\n\n");

  // One click adds one part and keeps the first, so the byte limit for what is shown grows to two
  // parts.
  QTest::mouseClick(answer->moreButton(), Qt::LeftButton);
  EXPECT_EQ(answer->parts().size(), 2u);
  EXPECT_LE(answer->shownBytes(), 2 * kAnswerPartBytes);
  while (answer->moreButton()->isVisible()) QTest::mouseClick(answer->moreButton(), Qt::LeftButton);
  // With the button gone the shown bytes equal the whole text, so the last part has taken in the
  // remainder and nothing is left unreachable.
  EXPECT_EQ(answer->shownBytes(), text.size());
  EXPECT_FALSE(answer->note()->isVisible());

  // "Done." is 5 bytes, well within one part, so it is shown whole and no button is offered.
  auto* small = new AgentAnswerBubbleView(services, "Done.", ProviderID::anthropic, 13);
  Host smallHost(small, 700);
  EXPECT_EQ(small->answer()->shownBytes(), 5u);
  EXPECT_FALSE(small->answer()->moreButton()->isVisible());
}

TEST(RunViews, AnswerPartsEndAtBlankLinesOutsideCode) {
  struct Case {
    const char* name;
    std::string text;
    // Most bytes a part may hold, counted from its start.
    size_t limit;
    // Expected offset just past the part's last byte, which is where the next part would begin.
    size_t end;
    // Most blocks a part may hold. Rows that leave it out use the limit that real answers get,
    // which is too high to matter for these short texts.
    size_t blocks = kAnswerPartBlocks;
  };
  // The offsets are 3 after the first blank line, 7 after the opening fence, 10 after the blank
  // line within the code and 16 after the closing fence. A limit of 14 falls inside the code, so
  // the cut goes back to 3 and not to 10.
  const std::string fenced = "a\n\n```\nx\n\ny\n```\nz";
  // The order of preference, traced: in "one, two, three" the blank lines end at 5 and 10, so a
  // limit of 12 cuts at 10. Without blank lines, "aaaa", "bbbb" and "cccc" are cut at the line end
  // at 10. Four two-byte letters with a limit of 5 are cut at 4, since 5 would split the third.
  // With two blocks allowed, "a, b" ends at 5 and "c" at 8, so the part ends at 8 although 100
  // bytes would fit.
  const std::vector<Case> cases = {
      {"fits whole", "short text", 100, 10},
      {"last blank line within the limit", "one\n\ntwo\n\nthree", 12, 10},
      {"no blank line inside fenced code", fenced, 14, 3},
      {"a line end when no blank line", "aaaa\nbbbb\ncccc", 12, 10},
      {"a whole character when no line end", "\u00e9\u00e9\u00e9\u00e9", 5, 4},
      {"after the last block a part holds", "a\nb\n\nc\n\nd", 100, 8, 2},
      {"a blank line in fenced code ends no block", "```\nx\n\ny\n```\n\nz", 100, 14, 1},
      {"blank lines alone are not cut off", "a\n\n\n \n", 100, 6, 1},
      {"the byte limit comes first", "one\n\ntwo\n\nthree", 12, 10, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(answerPartEnd(c.text, 0, c.limit, c.blocks), c.end) << c.name;
}

TEST(RunViews, ThinkingSectionOpensWithItsDisclosure) {
  RecordingUiServices services;
  // Reasoning has arrived but no answer text yet. That is the state in which the toggle says
  // "Thinking…", and the section starts closed even though the step is live.
  LiveStep live = step(AgentStepStatus::streaming);
  live.thinking = "Considering the options.";
  auto* card = new StepCardView(services, live, 13, true);
  Host host(card, 600);
  ASSERT_TRUE(card->thinkingToggle()->isVisible());
  EXPECT_EQ(card->thinkingToggle()->text(), "Thinking…");
  EXPECT_FALSE(card->showThinking());
  EXPECT_FALSE(card->thinking()->isVisible());
  QTest::mouseClick(card->thinkingToggle(), Qt::LeftButton);
  EXPECT_TRUE(card->showThinking());
  EXPECT_TRUE(card->thinking()->isVisible());
  EXPECT_EQ(card->thinking()->text(), "Considering the options.");
  // The first answer text marks the end of the reasoning, so the toggle's label changes while the
  // step is still streaming.
  live.text = "Answer so far";
  card->update(live, true);
  EXPECT_EQ(card->thinkingToggle()->text(), "Thought process");
  EXPECT_TRUE(card->thinking()->isVisible());  // an update keeps it open
  // A second click closes the section again, after an update as before one.
  QTest::mouseClick(card->thinkingToggle(), Qt::LeftButton);
  EXPECT_FALSE(card->thinking()->isVisible());
}

// The disclosure turns its chevron and brings the reasoning in or out with the picker spring; an
// output's expansion and collapse change its height with the appear motion. With animations off
// each lands on its end at once.
TEST(RunViews, DisclosureAndExpansionMoveToTheirEnds) {
  RecordingUiServices services;
  for (const bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animations on" : "animations off");
    // Holds the animations on for one pass of the loop. It is declared before the Host, so it is
    // destroyed after it, and the card lives its whole life under one setting.
    std::optional<AnimationsOn> on;
    if (animated) on.emplace();
    LiveStep live = step(AgentStepStatus::completed);
    live.thinking = "Considering the options.";
    LiveInvocation invocation = call("read_file", std::nullopt);
    // `invocationView("read")` below finds the tool's view by this id.
    invocation.id = "read";
    std::string lines;
    // Twenty lines are more than the 12 a collapsed output keeps, so the expand button is there to
    // be clicked.
    for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
    invocation.output.append(ToolOutputChunk::ofStdout(lines));
    live.invocations = {invocation};
    auto* card = new StepCardView(services, live, 13, false);
    Host host(card, 600);

    for (const bool open : {true, false}) {
      QTest::mouseClick(card->thinkingToggle(), Qt::LeftButton);
      // The reasoning text sits in a frame, and it is the frame that is shown, hidden and faded,
      // so visibility and the graphics effect are read from there.
      const QWidget* frame = card->thinking()->parentWidget();
      if (animated) {
        EXPECT_EQ(card->chevronMotion()->duration(), 600);
        // Read right after the click, before the event loop can advance the motion. Opening starts
        // at 0 and closing at 90; a jump to the end value would show here.
        EXPECT_DOUBLE_EQ(card->chevronAngle(), open ? 0 : 90);  // it starts from where it was
        EXPECT_TRUE(frame->isVisible());
        // The effect is there only during the motion. Its removal is waited for below, apart from
        // the chevron's end, because the frame is hidden or left plain only once its own motion is
        // over.
        EXPECT_NE(frame->graphicsEffect(), nullptr);
        ASSERT_TRUE(finishes(card->chevronMotion()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->graphicsEffect() == nullptr; }));
      }
      // Both passes meet here: without animations these values must hold directly after the click,
      // with them after the waits above.
      EXPECT_DOUBLE_EQ(card->chevronAngle(), open ? 90 : 0);
      EXPECT_EQ(frame->isVisible(), open);
    }

    ToolInvocationView* tool = card->invocationView("read");
    ASSERT_NE(tool, nullptr);
    for (const bool expand : {true, false}) {
      // Taken anew in each round: the collapsed height before expanding, the expanded height
      // before collapsing.
      const int before = tool->height();
      QPushButton* button = expand ? tool->expandButton() : tool->collapseButton();
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
      if (animated) {
        // The click alone must not change the height. The motion starts from the old one, so the
        // content below doesn't jump.
        EXPECT_EQ(tool->height(), before);
        EXPECT_EQ(tool->heightMotion()->duration(), 150);
        ASSERT_TRUE(finishes(tool->heightMotion()));
        // A height motion needs a cap while it runs. One left behind would cut off output that
        // arrives later, so the maximum has to be back at Qt's "no limit" value.
        EXPECT_EQ(tool->maximumHeight(), QWIDGETSIZE_MAX);
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return (tool->height() > before) == expand; }));
      // Collapsed, the document itself holds just 12 lines instead of hiding the others below its
      // edge. Expanded, it is compared with the invocation's own line count and not with 20, so
      // the test doesn't depend on how the final line feed is counted.
      EXPECT_EQ(tool->output()->document()->blockCount(),
                expand ? static_cast<int>(invocation.output.lines().size()) : 12);
    }
  }
}

TEST(RunViews, StatusLabelShowsProgressOrItsSymbol) {
  RecordingUiServices services;
  struct Case {
    AgentStepStatus status;
    // Whether the step is still being run. The same status can be met on a step that isn't, and
    // then nothing should spin.
    bool live;
    const char* text;
    bool progress;
    bool symbol;
  };
  // Progress and the symbol never come together: progress goes with a live streaming or executing
  // step, the symbol with awaiting approval, failed and cancelled. A streaming step that isn't
  // live shows nothing, while an executing one keeps its words and loses only the progress.
  const Case cases[] = {
      {AgentStepStatus::streaming, true, "Thinking", true, false},
      {AgentStepStatus::streaming, false, "", false, false},
      {AgentStepStatus::executing, true, "Running tools", true, false},
      {AgentStepStatus::executing, false, "Running tools", false, false},
      {AgentStepStatus::awaitingApproval, true, "Awaiting approval", false, true},
      {AgentStepStatus::failed, false, "Failed", false, true},
      {AgentStepStatus::cancelled, false, "Cancelled", false, true},
      {AgentStepStatus::completed, false, "", false, false},
  };
  for (const Case& c : cases) {
    auto* card = new StepCardView(services, step(c.status), 13, c.live);
    Host host(card, 600);
    EXPECT_EQ(card->statusText(), c.text) << c.text;
    EXPECT_EQ(card->showsProgress(), c.progress) << c.text;
    EXPECT_EQ(card->statusSymbol()->isVisible(), c.symbol) << c.text;
  }
}

TEST(RunViews, ChipColourFollowsTheResultAndTheExitCodeSitsAtTheTrailingEdge) {
  struct Case {
    const char* name;
    std::string tool;
    std::optional<ToolResult> result;
    std::optional<int32_t> exit;
    ColorToken chip;
    const char* exitText;
  };
  // The colour follows the result's error flag, and a call without a result counts as no error.
  // The trailing label belongs to the shell calls: an exit code is shown as "exit 0", an error
  // without a code as "failed", and a `read_file` error has no label at all.
  const Case cases[] = {
      {"error result", "read_file", ToolResult{"call-1", "no such file", true}, std::nullopt, ColorToken::danger, ""},
      {"success", "read_file", ToolResult{"call-1", "text", false}, std::nullopt, ColorToken::accent, ""},
      {"no result", "bash", std::nullopt, std::nullopt, ColorToken::accent, ""},
      {"shell exit", "bash", ToolResult{"call-1", "", false}, 0, ColorToken::accent, "exit 0"},
      {"shell failed", "bash", ToolResult{"call-1", "", true}, std::nullopt, ColorToken::danger, "failed"},
  };
  for (const Case& c : cases) {
    LiveInvocation invocation = call(c.tool, c.result);
    invocation.exitCode = c.exit;
    auto* view = new ToolInvocationView(invocation, 13, false);
    Host host(view, 600);
    EXPECT_EQ(view->chipColor(), c.chip) << c.name;
    // A hidden label counts as empty text, so a row with "" passes only if nothing is on screen,
    // whatever text the hidden label may still hold.
    EXPECT_EQ(view->exitLabel()->isVisible() ? view->exitLabel()->text() : QString(), c.exitText) << c.name;
    if (view->exitLabel()->isVisible()) {
      // The label's right edge in the chip row's own coordinates. It must equal the row's width
      // exactly, so the label touches the trailing edge without a gap.
      const int right = view->exitLabel()->mapTo(view->chipRow(), QPoint(view->exitLabel()->width(), 0)).x();
      EXPECT_EQ(right, view->chipRow()->width()) << c.name;
    }
  }
}

TEST(RunViews, CommandBlockScrollsSidewaysWithoutWrapping) {
  LiveInvocation invocation = call("bash", std::nullopt);
  // The JSON is put together from two raw strings around the letters: the first ends after `echo `
  // and the second supplies the closing quote and brace.
  invocation.argumentsJSON = R"({"command":"echo )" + std::string(400, 'a') + R"("})";
  auto* view = new ToolInvocationView(invocation, 13, false);
  Host host(view, 500);
  QScrollArea* block = view->commandBlock();
  ASSERT_TRUE(block);
  EXPECT_FALSE(view->command()->wordWrap());
  EXPECT_LE(block->width(), 500);
  // A range above zero means the text really is wider than the block, so the rest of the command
  // can be reached by scrolling.
  EXPECT_GT(block->horizontalScrollBar()->maximum(), 0);
  EXPECT_TRUE(block->horizontalScrollBar()->isVisible());
  // A short command shows no scroll bar.
  auto* shortView = new ToolInvocationView(call("bash", std::nullopt), 13, false);
  Host shortHost(shortView, 500);
  EXPECT_FALSE(shortView->commandBlock()->horizontalScrollBar()->isVisible());
}

// The command block's bar is decided again at every width: it shows only while a line is wider
// than the block, whichever widths came before.
TEST(RunViews, CommandBlockBarFollowsEveryWidth) {
  struct Case {
    const char* name;
    int commandLength;
    // Widths are applied in this order to one and the same view, so a bar decided at an earlier
    // width would be caught at the last one.
    std::vector<int> widths;
    bool bar;
  };
  // The 60-letter command fits at 900 pixels and not at 300, so its two rows end differently only
  // because of the last width. The 6-letter one must end without a bar even after being squeezed
  // to 120.
  const Case cases[] = {
      {"short command laid out narrow, then wide", 6, {120, 600}, false},
      {"long command, wide, then narrow", 60, {900, 300}, true},
      {"long command, narrow, then wide", 60, {300, 900}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveInvocation invocation = call("bash", std::nullopt);
    invocation.argumentsJSON = R"({"command":")" + std::string(static_cast<size_t>(c.commandLength), 'a') + R"("})";
    auto* view = new ToolInvocationView(invocation, 13, false);
    Host host(view, c.widths.front());
    for (const int width : c.widths) {
      host.widget.setFixedWidth(width);
      // The layout has to settle at each width before the next is set; otherwise the widths would
      // merge into one and the earlier one would never be tried.
      QApplication::processEvents();
    }
    QScrollArea* block = view->commandBlock();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->horizontalScrollBar()->isVisible(), c.bar);
    // The range is checked besides the visibility, since a hidden bar with a range left would
    // still let the text slide sideways.
    EXPECT_EQ(block->horizontalScrollBar()->maximum() > 0, c.bar);
  }
}

// Every detail label shows its whole text, and the labels form one column.
TEST(RunViews, ApprovalDetailLabelsFitTheirText) {
  PendingApproval approval;
  approval.id = "labels";
  approval.action.payload = "make";
  approval.action.explanation = "Builds the project.";
  // A pattern to remember is what brings in the fourth label, "Remembers". The directory is left
  // unset here, and its label is expected all the same.
  approval.action.rememberPatterns = {"make"};
  approval.risk.level = RiskAssessment::Level::mutating;
  approval.risk.reason = "Runs the build.";
  ApprovalCardView* card = new ApprovalCardView(approval, [](const ApprovalResolution&) {});
  Host host(card, 600);
  ASSERT_NE(card->remembersLabel(), nullptr);
  std::vector<QString> names;
  for (QLabel* label : card->detailLabels()) {
    names.push_back(label->text());
    // Compares the width inside the label's margins with the width of its text in its own font, so
    // a label cut short at the right fails here.
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
    EXPECT_EQ(label->width(), card->detailLabels().front()->width());
    EXPECT_GE(label->width(), 60);
  }
  // Checks the order from top to bottom as well as the names.
  EXPECT_EQ(names, (std::vector<QString>{"Risk", "Directory", "Why", "Remembers"}));
}

TEST(RunViews, AStoredStepShowsTheCommandThatRanAndWhatTheModelAsked) {
  // A finished step as the task file holds it: the model asked for "ls", the user approved "ls -la".
  AgentStep stored;
  stored.index = 1;
  stored.status = AgentStepStatus::completed;
  // The call keeps the model's own arguments, here "ls". What was approved is stored beside it in
  // `editedPayload`, so the card can show both.
  AgentToolInvocation recorded{ToolCall{"call-1", "bash", R"({"command":"ls"})", std::nullopt}};
  recorded.result = ToolResult{"call-1", "total 0", false};
  recorded.exitCode = 0;
  recorded.policyDecision = PolicyDecisionRecord{PolicyDecisionRecord::Ruling::editedAndApproved, "safe", std::nullopt};
  recorded.editedPayload = "ls -la";
  stored.toolInvocations = {recorded};
  Json older = stored.toJSON();
  // A stored step without the field must still load, and its card falls back to the command in the
  // call's arguments.
  older["toolInvocations"][0].erase("editedPayload");
  Json unchanged = stored.toJSON();
  // The field is present but equal to what the model asked for. Nothing was changed, so no caption
  // may claim an edit.
  unchanged["toolInvocations"][0]["editedPayload"] = "ls";

  struct Case {
    const char* name;
    Json json;
    QString command;
    QString caption;  // empty: none shown
  };
  const Case cases[] = {
      {"edited", stored.toJSON(), "ls -la", "Edited before approval — the model's version: ls"},
      {"written before edits were kept", older, "ls", ""},
      {"approved through the editor unchanged", unchanged, "ls", ""},
  };
  RecordingUiServices services;
  for (const Case& c : cases) {
    // Each row goes through JSON and `LiveStep::from`, the way a stored step gets to its card, so
    // a field lost in either conversion fails here too.
    auto* card = new StepCardView(services, LiveStep::from(AgentStep::fromJSON(c.json)), 13, false);
    Host host(card, 600);
    const auto views = all<ToolInvocationView>(card);
    ASSERT_EQ(views.size(), 1) << c.name;
    const ToolInvocationView* view = views[0];
    ASSERT_TRUE(view->command()) << c.name;
    EXPECT_EQ(view->command()->text(), c.command) << c.name;
    // The caption's widget may be missing or just hidden; both count as no caption.
    const bool captioned = view->editedFrom() && view->editedFrom()->isVisible();
    EXPECT_EQ(captioned ? view->editedFrom()->text() : QString(), c.caption) << c.name;
    if (captioned) {
      // Right under the command it qualifies.
      EXPECT_GT(view->editedFrom()->y(), view->commandBlock()->y()) << c.name;
    }
  }
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  // Relative luminance: each sRGB channel is made linear first, then weighted by how bright the
  // eye finds it. The three weights add up to 1, so black gives 0 and white 1.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours
  // give 1, and black against white gives 1.05 / 0.05 = 21.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A stored call keeps no output, but what its limit refused and that a person let it run again,
// under which limit, stay on its card, no fainter than a live note.
TEST(RunViews, AStoredStepTellsWhatItsLimitRefusedAndWhetherItRanAgain) {
  const std::string refusal = "Run inside the workspace (…); the command reported a refusal: “cp: x: Read-only file system”";
  struct Case {
    const char* name;
    std::vector<std::string> notes;
    // Empty means the command was not run again. `ExecutionLimit::none` is a real value, meaning
    // it ran again without a limit, so the two must not be confused.
    std::optional<ExecutionLimit> ranAgainUnder;
    std::optional<std::string> badge;
  };
  const Case cases[] = {
      {"run again with no limit", {refusal, "Run once more with no limit, as a person approved."}, ExecutionLimit::none,
       "run again · no limit"},
      {"run again inside the workspace", {refusal, "Run once more inside the workspace limit, as a person approved."},
       ExecutionLimit::workspace, "run again · workspace limit"},
      {"not run again", {refusal, "Not run again with no limit: User denied the action."}, std::nullopt, std::nullopt},
      {"nothing refused", {}, std::nullopt, std::nullopt},
  };
  RecordingUiServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentStep stored;
    stored.index = 1;
    stored.status = AgentStepStatus::completed;
    AgentToolInvocation recorded{ToolCall{"call-1", "bash", R"({"command":"cp a ~/b"})", std::nullopt}};
    // `!` asks whether the optional is empty, not whether the limit is `none`. A command that ran
    // again counts as a success with exit code 0, one that didn't as an error with exit code 1.
    recorded.result = ToolResult{"call-1", "", !c.ranAgainUnder};
    recorded.exitCode = c.ranAgainUnder ? 0 : 1;
    // With no notes the field is left unset, rather than set to an empty list, so the last row
    // tests a call that has none.
    if (!c.notes.empty()) recorded.limitNotes = c.notes;
    recorded.ranAgainUnder = c.ranAgainUnder;
    stored.toolInvocations = {recorded};
    // As the task file gives it back.
    const LiveStep step = LiveStep::from(AgentStep::fromJSON(stored.toJSON()));
    EXPECT_EQ(ranAgainBadgeText(step.invocations.at(0)), c.badge);
    auto* card = new StepCardView(services, step, 13, false);
    Host host(card, 600);
    const auto views = all<ToolInvocationView>(card);
    ASSERT_EQ(views.size(), 1);
    const ToolInvocationView* view = views[0];
    // The badge must be on screen exactly when its text exists, so a missing badge and a hidden
    // one are treated alike.
    EXPECT_EQ(view->ranAgainBadge() && view->ranAgainBadge()->isVisible(), c.badge.has_value());
    const bool noted = view->limitNotes() && view->limitNotes()->isVisible();
    ASSERT_EQ(noted, !c.notes.empty());
    // Without notes there is no label whose text, place or colour could be checked.
    if (!noted) continue;
    QString joined;
    // The notes stand in one label, a line each, in the order they were recorded.
    for (const std::string& line : c.notes) joined += (joined.isEmpty() ? "" : "\n") + QString::fromStdString(line);
    EXPECT_EQ(view->limitNotes()->text(), joined);
    EXPECT_GT(view->limitNotes()->y(), view->commandBlock()->y());
    // The two themes have their own colours, so a note that reads well in one could still be too
    // faint in the other.
    for (bool dark : {false, true}) {
      const QColor surface = veltaColor(ColorToken::surface, dark);
      EXPECT_GE(contrast(veltaColor(view->limitNotes()->color(), dark), surface),
                contrast(veltaColor(outputLineColor(TerminalLine::Kind::note), dark), surface))
          << (dark ? "dark" : "light");
    }
  }
}

TEST(RunViews, OutputLinesWrapToTheWidth) {
  LiveInvocation invocation = call("bash", std::nullopt);
  // A call still running, built as live below: its output is shown as it comes in.
  invocation.phase = LiveInvocation::Phase::executing;
  invocation.output.append(ToolOutputChunk::ofStdout(std::string(300, 'o') + "\nshort line"));
  auto* view = new ToolInvocationView(invocation, 13, true);
  Host host(view, 480);
  QTextEdit* output = view->output();
  ASSERT_TRUE(output);
  EXPECT_LE(output->mapTo(&host.widget, QPoint(output->width(), 0)).x(), 480);
  const int lineSpacing = QFontMetrics(output->font()).lineSpacing();
  // The 300 letters have to fill at least three lines, and the short line adds one more. Without
  // wrapping the document would be two lines high.
  EXPECT_GE(output->document()->size().height(), 4 * lineSpacing);
  EXPECT_GE(output->height(), output->document()->size().height());
  // The output grows to hold its text and leaves scrolling to the page, so its own vertical bar
  // has no range.
  EXPECT_EQ(output->verticalScrollBar()->maximum(), 0);
}

TEST(RunViews, CaretFadesWhileShown) {
  RecordingUiServices services;
  auto* card = new StepCardView(services, step(AgentStepStatus::streaming), 13, true);
  Host host(card, 600);
  // The caret stands in for an answer that hasn't begun: the step is live and streaming and has no
  // text yet.
  ASSERT_TRUE(card->showsCaret());
  EXPECT_TRUE(card->caret()->fading());
  EXPECT_EQ(card->caret()->size(), QSize(7, 15));
  LiveStep answered = step(AgentStepStatus::streaming);
  answered.text = "first words";
  card->update(answered, true);
  EXPECT_FALSE(card->showsCaret());
  // Hiding the caret must stop its fade as well, or an animation would go on running for something
  // nobody sees.
  EXPECT_FALSE(card->caret()->fading());
}

TEST(RunViews, GuardTripCardShowsTheStepAsCarriedInTheLocalesDigits) {
  // The default locale belongs to the whole process. It is put back at the end of this test, and
  // the checks in between are EXPECTs, which don't return early and so can't skip that.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The index is shown as it is carried, without adding one, so 0 reads "step 0". 12345 is large
  // enough to need a group separator.
  const std::vector<std::pair<int64_t, const char*>> steps = {{0, "step 0"}, {12345, "step 12,345"}};
  for (const auto& [index, text] : steps) {
    GuardTripCardView card(LoopGuardTrip{LoopGuardTripReason::maxSteps, "Paused.", index}, [] {}, [] {});
    EXPECT_EQ(card.stepLabel()->text(), text);
  }
  CompactionRecord record;
  record.summarizedSteps = 1;
  record.beforeTokens = 12000;
  record.afterTokens = 1500;
  CompactionNoticeView notice(record);
  EXPECT_EQ(notice.text(), "Compacted 1 step — ~12,000 → ~1,500 tokens in context");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Same record, other locale: only the separators change, from 12,000 to 12.000, while the words
  // stay English. The view is built after the change so that it formats under the new locale.
  CompactionNoticeView german(record);
  EXPECT_EQ(german.text(), "Compacted 1 step — ~12.000 → ~1.500 tokens in context");
  QLocale::setDefault(QLocale::c());
}

// A shell command awaiting approval, with no explanation and no patterns to remember, so the card
// shows its smallest set of details.
PendingApproval approval(const std::string& payload) {
  PendingApproval a;
  a.id = "a1";
  a.action.kind = ActionRequest::Kind::shellCommand;
  a.action.payload = payload;
  a.action.cwd = "/tmp";
  a.risk.level = RiskAssessment::Level::mutating;
  a.risk.reason = "Writes files";
  return a;
}

TEST(RunViews, ApprovalPayloadShowsEveryLineAndScrollsOnlyWhenWider) {
  std::string lines;
  // Ten lines here and "done" after them make eleven, and the last has no line feed that would add
  // an empty twelfth.
  for (int i = 0; i < 10; ++i) lines += "echo line " + std::to_string(i) + "\n";
  lines += "done";
  auto* card = new ApprovalCardView(approval(lines), [](const ApprovalResolution&) {});
  Host host(card, 600);
  QPlainTextEdit* payload = card->payloadView();
  EXPECT_EQ(payload->verticalScrollBar()->maximum(), 0);  // all eleven lines in view
  EXPECT_FALSE(payload->horizontalScrollBar()->isVisible());

  // A padded tail past the card's edge keeps a visible scroll bar.
  auto* wide =
      new ApprovalCardView(approval("ls" + std::string(300, ' ') + "; rm -rf ~"), [](const ApprovalResolution&) {});
  // The 300 spaces push the end of the command out of sight. Someone approving it has to be able
  // to tell that more follows, so the bar must be visible and not merely usable.
  Host wideHost(wide, 600);
  EXPECT_TRUE(wide->payloadView()->horizontalScrollBar()->isVisible());
  EXPECT_GT(wide->payloadView()->horizontalScrollBar()->maximum(), 0);
  // The sideways bar takes up height. The view has to allow for it, or its single line would begin
  // to scroll vertically.
  EXPECT_EQ(wide->payloadView()->verticalScrollBar()->maximum(), 0);
}

// The blocks of the cards that scroll only sideways, a step's command and an approval's payload,
// in a page that scrolls: a vertical wheel over a block, its bar included, scrolls the page; the
// horizontal wheel and Shift with the wheel scroll the block. Each wheel event goes to the widget
// under the pointer, as the window system sends it.
TEST(RunViews, WheelOverTheCardsSidewaysBlocks) {
  QScrollArea page;
  // Keeps the column as wide as the page where it can be, so the long commands overflow inside
  // their own blocks instead of widening the page.
  page.setWidgetResizable(true);
  page.resize(480, 320);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  LiveInvocation invocation = call("bash", std::nullopt);
  invocation.argumentsJSON = R"({"command":"echo )" + std::string(300, 'a') + R"("})";
  auto* command = new ToolInvocationView(invocation, 13, false);
  layout->addWidget(command);
  auto* card = new ApprovalCardView(approval("ls" + std::string(200, ' ') + "> /etc/hosts"), [](const ApprovalResolution&) {});
  layout->addWidget(card);
  // Thirty labels make the column much taller than the 320 pixel page, so there is room left to
  // scroll wherever a block sits.
  for (int i = 0; i < 30; ++i) layout->addWidget(new QLabel("A line of the page below the cards."));
  page.setWidget(column);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QApplication::processEvents();

  struct Block {
    const char* name;
    QAbstractScrollArea* area;
    // For the command this is its label, for the payload the text edit's viewport, since those are
    // the widgets that get the pointer's events there.
    QWidget* text;  // what the pointer is over when not over the bar
  };
  const Block blocks[] = {{"step command", command->commandBlock(), command->command()},
                          {"approval payload", card->payloadView(), card->payloadView()->viewport()}};
  struct Case {
    const char* name;
    // Wheel angle in eighths of a degree, where 120 is one notch. Negative values move a scroll
    // bar towards its end, so a scroll that happened shows as a larger value.
    QPoint delta;
    Qt::KeyboardModifiers modifiers;
    bool overTheBar;
    bool pageScrolls;
    bool blockScrolls;
  };
  const Case cases[] = {
      {"vertical wheel over the text", {0, -120}, Qt::NoModifier, false, true, false},
      {"vertical wheel over the sideways bar", {0, -120}, Qt::NoModifier, true, true, false},
      {"horizontal wheel over the text", {-120, 0}, Qt::NoModifier, false, false, true},
      {"Shift and the wheel over the text", {0, -120}, Qt::ShiftModifier, false, false, true},
      {"Shift and the wheel over the bar", {0, -120}, Qt::ShiftModifier, true, false, true},
  };
  for (const Block& block : blocks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(block.name) + ": " + c.name);
      QScrollBar* sideways = block.area->horizontalScrollBar();
      page.ensureWidgetVisible(block.area, 0, 0);
      // The wheel events of earlier rows have moved the page. Holding it to at most 20 keeps it
      // short of its end, so one more notch can be seen to move it.
      page.verticalScrollBar()->setValue(std::min(page.verticalScrollBar()->value(), 20));
      // Starts the block at its left edge again, so any value above zero afterwards comes from
      // this row's event.
      sideways->setValue(0);
      QApplication::processEvents();
      ASSERT_TRUE(sideways->isVisible());
      const int pageBefore = page.verticalScrollBar()->value();
      // At its maximum the page couldn't move, and the rows that expect it to would fail for the
      // wrong reason.
      ASSERT_LT(pageBefore, page.verticalScrollBar()->maximum());
      QWidget* over = c.overTheBar ? static_cast<QWidget*>(sideways) : block.text;
      // The middle of the part in sight: the command's label runs on past its block.
      const QPoint local = over->visibleRegion().boundingRect().center();
      const QPoint inWindow = over->mapTo(&page, local);
      // Looks up the widget really under that point, as delivery of a real event would. It may be
      // a child of `over`, which the check below allows; anything else means the pointer is over
      // the wrong place.
      QWidget* target = page.childAt(inWindow);
      ASSERT_NE(target, nullptr);
      ASSERT_TRUE(target == over || over->isAncestorOf(target)) << "the pointer is over " << c.name;
      const QPointF at = target->mapFrom(&page, inWindow);
      // Only the angle is given and the pixel delta is left empty, as an ordinary mouse wheel
      // reports it. The position is converted to the target's own coordinates.
      QWheelEvent event(at, target->mapToGlobal(at), QPoint(), c.delta, Qt::NoButton, c.modifiers, Qt::NoScrollPhase,
                        false);
      // Marks the event as one from the window system rather than from the program. It then goes
      // through the application's `notify`, which passes a wheel event the target ignores on to
      // its parents; that is how the page gets it.
      QSpontaneKeyEvent::setSpontaneous(&event);
      QApplication::instance()->notify(target, &event);
      // Both sides are checked in each row, so an event that scrolled the page and the block
      // together would fail as well.
      EXPECT_EQ(page.verticalScrollBar()->value() > pageBefore, c.pageScrolls);
      EXPECT_EQ(sideways->value() > 0, c.blockScrolls);
    }
  }
}

TEST(RunViews, ApprovalCardOrdersItsPartsAndPulses) {
  auto* card = new ApprovalCardView(approval("make"), [](const ApprovalResolution&) {});
  Host host(card, 600);
  EXPECT_TRUE(card->pulsing());
  EXPECT_LT(card->payloadView()->y(), card->details()->y());
  // The caption, the editor and its button are checked once editing has begun. The events
  // processed next let the layout make room for them before their positions are compared.
  QTest::mouseClick(card->editButton(), Qt::LeftButton);
  QApplication::processEvents();
  // Details, then the caption and editor, then the buttons.
  EXPECT_LT(card->details()->y(), card->editCaption()->y());
  EXPECT_LT(card->editCaption()->y(), card->editor()->y());
  EXPECT_LT(card->editor()->y(), card->approveEditedButton()->y());
  // Even with one short word to edit, the editor keeps at least 48 pixels, and it may not pass
  // 140.
  EXPECT_GE(card->editor()->height(), 48);
  EXPECT_LE(card->editor()->height(), 140);
}

// The one-line editor shows no scroll bar whatever its font's line height: only text taller
// than the box's limit scrolls.
TEST(RunViews, InputEditorHasNoScrollBarBeforeItsLimit) {
  RecordingUiServices services;
  auto* bar = new InputBarView(services, 13, [] {}, [] {});
  Host host(bar, 600);
  QPlainTextEdit* editor = bar->editor();
  // Fonts whose lines measure differently stand for the desktop's own.
  for (const char* family : {"", "DejaVu Serif", "DejaVu Sans Mono", "Symbola"}) {
    // Fractional sizes give line heights that aren't whole pixels, where a box rounded down by one
    // pixel would be enough to bring up the bar.
    for (const double size : {9.5, 11.0, 12.5, 13.0, 13.5, 14.25, 15.0, 16.5, 17.0, 19.75, 22.0}) {
      SCOPED_TRACE(std::string(family) + " " + std::to_string(size));
      bar->setFontSize(size);
      // The empty name keeps the font the bar chose itself. For the others the family is set after
      // the size, on a copy of the editor's current font, so the size just applied stays in force.
      if (*family) {
        QFont font = editor->font();
        font.setFamily(family);
        editor->setFont(font);
      }
      // The empty text comes after a filled one, so the box is also tested while shrinking back,
      // and then while growing to two lines.
      for (const QString& text : {QString("One line"), QString(), QString("Two\nlines")}) {
        bar->setText(text);
        QApplication::processEvents();
        EXPECT_FALSE(editor->verticalScrollBar()->isVisible()) << text.toStdString();
      }
    }
  }
}

// Shown untouched, with a font whose line is taller than the empty box: no stub either.
TEST(RunViews, AnUntouchedInputEditorWithATallFontHasNoScrollBar) {
  RecordingUiServices services;
  // The size goes in through the constructor, and no text or font is set later, so the first
  // layout alone has to get the height right.
  auto* bar = new InputBarView(services, 22, [] {}, [] {});
  Host host(bar, 600);
  QApplication::processEvents();
  EXPECT_FALSE(bar->editor()->verticalScrollBar()->isVisible());
}

TEST(RunViews, InputEditorGrowsWithItsLinesUpToItsLimit) {
  RecordingUiServices services;
  auto* bar = new InputBarView(services, 13, [] {}, [] {});
  Host host(bar, 600);
  QPlainTextEdit* editor = bar->editor();
  EXPECT_GE(editor->height(), 22);
  for (const int lines : {3, 6}) {
    QStringList text;
    for (int i = 0; i < lines; ++i) text << QString("line %1").arg(i);
    bar->setText(text.join('\n'));
    QApplication::processEvents();
    EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << lines;
    // Six lines still fit below the limit of 200 pixels, so the box has to be at least as tall as
    // its lines and have nothing to scroll.
    EXPECT_GE(editor->height(), lines * editor->fontMetrics().lineSpacing()) << lines;
  }
  QStringList many;
  // Forty lines don't fit in 200 pixels, so the height stops there and the rest scrolls. They come
  // to 199 characters, far from the count that ends the sizing.
  for (int i = 0; i < 40; ++i) many << "line";
  bar->setText(many.join('\n'));
  QApplication::processEvents();
  EXPECT_EQ(editor->height(), 200);
  EXPECT_GT(editor->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(bar->sizesToContent());

  // From 2,000 characters on the editor stops sizing itself; counted as the user sees them.
  const QString accented = QString("e\u0301").repeated(1999);  // 3,998 code units, 1,999 characters
  // Each letter with its accent is two code units but one character. Counting units would give
  // 3,998 and end the sizing here already.
  bar->setText(accented);
  EXPECT_TRUE(bar->sizesToContent());
  // One more makes 2,000 characters, the first count at which the editor no longer follows its
  // content.
  bar->setText(accented + "e\u0301");
  EXPECT_FALSE(bar->sizesToContent());
  // The height is then left free between the smallest and the largest box, 22 and 200, instead of
  // being held to a height measured from the text.
  EXPECT_EQ(editor->minimumHeight(), 22);
  EXPECT_EQ(editor->maximumHeight(), 200);
}

}  // namespace
}  // namespace run_views_test
}  // namespace velta::testing
