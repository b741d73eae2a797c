/*
 * Checks the transcript export stage by stage: a task becomes Markdown, the Markdown becomes a
 * styled document or PDF bytes, and either format ends up in a file. The small builders at the top
 * assemble one fixture task, and several tests run it through different stages. Markdown is
 * compared as exact text, styling by the font of each text block, and PDFs by page sizes read out
 * of their raw bytes. Each test builds its own data, so the tests can run in any order.
 */
#include <gmock/gmock.h>

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextLayout>

#include <filesystem>
#include <regex>

#include "platform/atomic_file.h"
#include "state/state_fixtures.h"
#include "state/transcript_exporter.h"
#include "support/test_support.h"

namespace velta::testing {
namespace transcript_export_test {
namespace {

namespace Exporter = TaskTranscriptExporter;
using ::testing::HasSubstr;

// Builds a finished or unfinished tool call: with nullopt the invocation keeps no result, which
// the export shows as a call line without an arrow line below it.
AgentToolInvocation invocation(std::string name, std::string arguments, std::optional<std::string> result) {
  AgentToolInvocation made;
  // The id has to be built before the next line moves name away. For "list_dir" it is
  // "list_dir-call", and the result below reuses it to point back at its call.
  made.call.id = name + "-call";
  made.call.name = std::move(name);
  made.call.argumentsJSON = std::move(arguments);
  if (result) made.result = ToolResult{.toolCallID = made.call.id, .content = *result};
  return made;
}

TaskMessage prompt(std::string text) {
  TaskMessage message;
  message.kind = TaskMessage::Kind::user;
  message.text = std::move(text);
  return message;
}

// Steps stay optional here because a run with no step list at all is one of the cases exported.
TaskMessage run(std::string text, std::optional<std::vector<AgentStep>> steps) {
  TaskMessage message;
  message.kind = TaskMessage::Kind::agentRun;
  message.text = std::move(text);
  message.steps = std::move(steps);
  return message;
}

// Every step carries the same thinking text, so if the exporter ever wrote thinking out, the exact
// comparison in GoldenTexts would fail.
AgentStep step(int64_t index, std::string text, std::vector<AgentToolInvocation> tools) {
  AgentStep made;
  made.index = index;
  made.text = std::move(text);
  made.toolInvocations = std::move(tools);
  made.thinking = "never exported";
  return made;
}

// Packs the uneven cases into one task: a two-line prompt, a step with text whose tool has no
// result, a step without text whose tool has one, and a last run with neither text nor steps.
// Changing it means changing the golden text and the styled lines expected below.
AgentTask exportTask() {
  AgentTask task = makeTask("Fix the build!!", at(1'800'000'000));
  task.modelID = "claude-sonnet-5";
  task.providerID = ProviderID::anthropic;
  task.safetyMode = SafetyMode::autonomous;
  task.workspacePath = "/home/me/project";
  task.messages = {
      prompt("Make it compile\nplease"),
      run("It builds now.",
          std::vector<AgentStep>{
              step(0, "Looking around.", {invocation("list_dir", R"({"path":"."})", std::nullopt)}),
              step(1, "", {invocation("run_shell", R"({"command":"make"})", "ok <b>done</b>")}),
          }),
      run("", std::nullopt),
  };
  return task;
}

TEST(TranscriptMarkdown, GoldenTexts) {
  // The workspace and messages are cleared explicitly, so the expected text does not depend on
  // what makeTask fills in.
  AgentTask bare = makeTask("Empty", at(1'800'000'000));
  bare.modelID = "gpt-5";
  bare.providerID = ProviderID::openai;
  bare.safetyMode = SafetyMode::manual;
  bare.workspacePath.reset();
  bare.messages.clear();

  struct Case {
    const char* name;
    AgentTask task;
    std::string expected;
  } cases[] = {
      {"no messages, no workspace", bare, "# Empty\n\nModel: `gpt-5` (OpenAI) \u00B7 Safety: Manual\n"},
      {"prompts, steps, tools, results", exportTask(),
       "# Fix the build!!\n"
       "\n"
       "Model: `claude-sonnet-5` (Anthropic) \u00B7 Safety: Autonomous\n"
       "Workspace: `/home/me/project`\n"
       "\n"
       "## \U0001F9D1 Prompt\n"
       "Make it compile\nplease\n"
       "\n"
       "## \U0001F916 Run\n"
       "### Step 0\n"
       "Looking around.\n"
       "```\n"
       "list_dir: {\"path\":\".\"}\n"
       "```\n"
       "### Step 1\n"
       "```\n"
       "run_shell: {\"command\":\"make\"}\n"
       "\u2192 ok <b>done</b>\n"
       "```\n"
       "### Result\n"
       "It builds now.\n"
       "\n"
       "## \U0001F916 Run\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exporter::markdown(c.task), c.expected) << c.name;
}

// A title is lowercased, its words are joined by hyphens and its punctuation is dropped. When
// nothing usable is left, as with an empty title, only punctuation or only emoji, the name falls
// back to "task".
TEST(TranscriptMarkdown, ProposedFileNames) {
  struct Case {
    const char* title;
    Exporter::Format format;
    const char* expected;
  } cases[] = {
      {"Fix the build!!", Exporter::Format::markdown, "fix-the-build.md"},
      {"Fix the build!!", Exporter::Format::pdf, "fix-the-build.pdf"},
      {"", Exporter::Format::markdown, "task.md"},
      {"?!…", Exporter::Format::markdown, "task.md"},
      {"\U0001F680\U0001F525", Exporter::Format::pdf, "task.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exporter::proposedFileName(c.title, c.format), c.expected) << c.title;
}

TEST(TranscriptStyledDocument, DropsMarksAndSetsFonts) {
  auto document = Exporter::styledTranscript(Exporter::markdown(exportTask()));
  struct Seen {
    std::string text;
    double points;
    bool fixed;
    int weight;
  };
  std::vector<Seen> seen;
  for (auto block = document->begin(); block.isValid(); block = block.next()) {
    // An empty block has no text fragment, so there would be no font to read from it.
    if (block.text().isEmpty()) continue;
    // The first fragment stands for the whole block.
    const QFont font = block.begin().fragment().charFormat().font();
    // QFontInfo describes the font actually matched on this machine, not the one requested, so the
    // fixed-pitch check needs a monospaced font to be available.
    seen.push_back({block.text().toStdString(), font.pointSizeF(), QFontInfo(font).fixedPitch(), font.weight()});
  }
  for (const auto& line : seen) EXPECT_THAT(line.text, ::testing::Not(HasSubstr("```")));
  auto find = [&](const std::string& text) {
    for (const auto& line : seen)
      if (line.text == text) return line;
    // The failure is not fatal: the empty Seen returned next has 0 points, so the size check for
    // that row fails as well.
    ADD_FAILURE() << "no line " << text;
    return Seen{};
  };
  struct Case {
    const char* text;
    double points;
    bool fixed;
    int weight;
  } cases[] = {
      {"Fix the build!!", 18, false, QFont::Bold},
      {"\U0001F9D1 Prompt", 14, false, QFont::DemiBold},
      {"Step 1", 12, false, QFont::DemiBold},
      {"Looking around.", 11, false, QFont::Normal},
      {"run_shell: {\"command\":\"make\"}", 9.5, true, QFont::Normal},
      // Tool output stays literal text: no markup is parsed.
      {"\u2192 ok <b>done</b>", 9.5, true, QFont::Normal},
  };
  for (const auto& c : cases) {
    const Seen line = find(c.text);
    EXPECT_DOUBLE_EQ(line.points, c.points) << c.text;
    EXPECT_EQ(line.fixed, c.fixed) << c.text;
    EXPECT_EQ(line.weight, c.weight) << c.text;
  }
}

// Every "/MediaBox [x0 y0 x1 y1]" of the PDF, as (width, height).
std::vector<std::pair<double, double>> mediaBoxes(const QByteArray& pdf) {
  std::vector<std::pair<double, double>> boxes;
  // The size is passed explicitly because PDF data is binary and may hold zero bytes, where a
  // plain C string would end.
  const std::string text(pdf.constData(), size_t(pdf.size()));
  // Groups 1 to 4 are x0, y0, x1 and y1, so "[0 0 612 500]" gives a width of 612 - 0 and a height
  // of 500 - 0.
  static const std::regex box(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), box); it != std::sregex_iterator(); ++it)
    boxes.emplace_back(std::stod((*it)[3]) - std::stod((*it)[1]), std::stod((*it)[4]) - std::stod((*it)[2]));
  return boxes;
}

std::string longMarkdown(int lines) {
  std::string text = "# Long\n\n";
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of a long transcript\n";
  return text;
}

TEST(TranscriptPdf, ShortTranscriptIsOnePageAsTallAsItsText) {
  auto pdf = Exporter::pdfData(Exporter::markdown(exportTask()), "Fix the build!!");
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->startsWith("%PDF"));
  const auto boxes = mediaBoxes(*pdf);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].first, 612, 0.5);
  // The two bounds only bracket the height, since the exact value depends on font metrics.
  EXPECT_GT(boxes[0].second, 96 + 100);
  EXPECT_LT(boxes[0].second, 792);
}

TEST(TranscriptPdf, LongTranscriptSplitsIntoPagesWithinTheSideLimit) {
  const std::string markdown = longMarkdown(3000);
  auto pdf = Exporter::pdfData(markdown, "Long");
  ASSERT_TRUE(pdf);
  const auto boxes = mediaBoxes(*pdf);
  ASSERT_GT(boxes.size(), 1u);
  for (const auto& [width, height] : boxes) {
    EXPECT_NEAR(width, 612, 0.5);
    EXPECT_LE(height, Exporter::kMaxPageSide);
  }

  // The same layout the PDF uses: every line lies wholly inside exactly one page's span.
  auto document = Exporter::styledTranscript(markdown);
  // The writer serves only as a paint device for measuring; nothing is painted on it here. At 72
  // dots per inch one layout unit equals one point, the unit of the page constants.
  QPdfWriter device(QString::fromStdString((makeTempFolder("pdf-layout") / "x.pdf").string()));
  device.setResolution(72);
  document->documentLayout()->setPaintDevice(&device);
  // Lines wrap to the page width less both side margins. With another width or device the line
  // breaks, and so the spans, could differ from those in the PDF.
  document->setTextWidth(Exporter::kPageWidth - 2 * Exporter::kPageMargin);
  const double content = Exporter::kMaxPageSide - 2 * Exporter::kPageMargin;
  const auto spans = Exporter::pageSpans(*document, content);
  EXPECT_EQ(spans.size(), boxes.size());
  int lines = 0;
  for (auto block = document->begin(); block.isValid(); block = block.next()) {
    const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
    for (int i = 0; i < block.layout()->lineCount(); ++i, ++lines) {
      // A line's rectangle is relative to its block, while the spans are in document coordinates,
      // so it is shifted by the block's position first.
      const QRectF line = block.layout()->lineAt(i).rect().translated(blockRect.topLeft());
      int holders = 0;
      for (const auto& span : spans)
        if (line.top() >= span.top - 0.01 && line.bottom() <= span.bottom + 0.01) ++holders;
      // Zero holders means a line is cut by a page break or lost, and two means it would appear on
      // both pages. The 0.01 slack absorbs rounding.
      EXPECT_EQ(holders, 1) << "line " << lines << " at " << line.top();
    }
  }
  // The heading, the blank line and 3000 text lines make 3002; wrapping or a trailing empty block
  // can only add more.
  EXPECT_GE(lines, 3002);
  for (const auto& span : spans) EXPECT_LE(span.bottom - span.top, content);
}

TEST(TranscriptWrite, WritesWholeFilesAndReportsFailures) {
  const auto folder = makeTempFolder("export-write");
  const std::string markdown = Exporter::markdown(exportTask());

  const auto target = folder / "fix-the-build.md";
  // The old content differs from the new, so the equality check below shows that the export
  // replaces the file instead of adding to it.
  writeFileAtomically(target, "an older export that is longer than the new one would be at all");
  EXPECT_EQ(Exporter::writeExport(target, markdown, "t", Exporter::Format::markdown), std::nullopt);
  EXPECT_EQ(readFile(target), markdown);

  const auto pdfTarget = folder / "fix-the-build.pdf";
  EXPECT_EQ(Exporter::writeExport(pdfTarget, markdown, "t", Exporter::Format::pdf), std::nullopt);
  EXPECT_EQ(readFile(pdfTarget).substr(0, 4), "%PDF");

  const auto aFolder = folder / "a-folder.md";
  std::filesystem::create_directory(aFolder);
  const auto aFile = folder / "a-file";
  writeFileAtomically(aFile, "x");
  struct Case {
    const char* name;
    std::filesystem::path target;
    Exporter::Format format;
  } failures[] = {
      {"target is a folder", aFolder, Exporter::Format::markdown},
      {"target is a folder (pdf)", aFolder, Exporter::Format::pdf},
      {"folder is a file", aFile / "x.md", Exporter::Format::markdown},
      {"missing folder", folder / "nowhere" / "x.pdf", Exporter::Format::pdf},
  };
  for (const auto& c : failures) {
    // Counting the folder's entries before and after each attempt shows that a failed export
    // leaves no extra file beside its target. The iterator is made afresh each time because it can
    // be walked only once.
    const auto before = std::distance(std::filesystem::directory_iterator(folder), {});
    auto error = Exporter::writeExport(c.target, markdown, "t", c.format);
    ASSERT_TRUE(error) << c.name;
    EXPECT_FALSE(error->empty()) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before) << c.name;
  }
  // The failed attempts must also leave what stood in their way as it was: the folder still empty,
  // the file still holding "x".
  EXPECT_TRUE(std::filesystem::is_directory(aFolder));
  EXPECT_TRUE(std::filesystem::is_empty(aFolder));
  EXPECT_EQ(readFile(aFile), "x");
}

}  // namespace
}  // namespace transcript_export_test
}  // namespace velta::testing
