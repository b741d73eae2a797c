#include "state/transcript_exporter.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "platform/atomic_file.h"
#include "platform/file_error.h"
#include "runtime/system_prompt.h"
#include "state/code_font.h"
#include "workspace/workspace_manager.h"

namespace velta::TaskTranscriptExporter {
namespace {

void appendRun(std::vector<std::string>& lines, const TaskMessage& message) {
  lines.push_back("## \U0001F916 Run");
  if (message.steps) {
    for (const auto& step : *message.steps) {
      lines.push_back("### Step " + std::to_string(step.index));
      if (!step.text.empty()) lines.push_back(step.text);
      for (const auto& invocation : step.toolInvocations) {
        lines.push_back("```");
        lines.push_back(invocation.call.name + ": " + invocation.call.argumentsJSON);
        if (invocation.result) lines.push_back("\u2192 " + invocation.result->content);
        lines.push_back("```");
      }
    }
  }
  if (!message.text.empty()) {
    lines.push_back("### Result");
    lines.push_back(message.text);
  }
}

QFont transcriptFont(QFontDatabase::SystemFont kind, double points, QFont::Weight weight) {
  QFont font = kind == QFontDatabase::FixedFont ? codeFont() : QFontDatabase::systemFont(kind);
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}


}  // namespace

std::string markdown(const AgentTask& task) {
  std::vector<std::string> lines;
  lines.push_back("# " + task.title);
  lines.push_back("");
  lines.push_back("Model: `" + task.modelID + "` (" + std::string(providerDisplayName(task.providerID)) +
                  ") \u00B7 Safety: " + std::string(AgentSystemPrompt::safetyModeName(task.safetyMode)));
  if (task.workspacePath) lines.push_back("Workspace: `" + *task.workspacePath + "`");
  lines.push_back("");
  for (const auto& message : task.messages) {
    if (message.kind == TaskMessage::Kind::user) {
      lines.push_back("## \U0001F9D1 Prompt");
      lines.push_back(message.text);
    } else {
      appendRun(lines, message);
    }
    lines.push_back("");
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string proposedFileName(std::string_view title, Format format) {
  return WorkspaceManager::slug(title) + (format == Format::markdown ? ".md" : ".pdf");
}

std::unique_ptr<QTextDocument> styledTranscript(std::string_view markdown) {
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentMargin(0);
  QTextCursor cursor(document.get());
  bool inCode = false;
  bool first = true;
  size_t start = 0;
  while (start < markdown.size()) {
    size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("```")) {
      inCode = !inCode;
      continue;
    }
    QFont font;
    if (inCode) {
      font = transcriptFont(QFontDatabase::FixedFont, 9.5, QFont::Normal);
    } else if (line.starts_with("### ")) {
      line.remove_prefix(4);
      font = transcriptFont(QFontDatabase::GeneralFont, 12, QFont::DemiBold);
    } else if (line.starts_with("## ")) {
      line.remove_prefix(3);
      font = transcriptFont(QFontDatabase::GeneralFont, 14, QFont::DemiBold);
    } else if (line.starts_with("# ")) {
      line.remove_prefix(2);
      font = transcriptFont(QFontDatabase::GeneralFont, 18, QFont::Bold);
    } else {
      font = transcriptFont(QFontDatabase::GeneralFont, 11, QFont::Normal);
    }
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(Qt::black);
    if (!first) cursor.insertBlock(QTextBlockFormat(), format);
    first = false;
    cursor.setBlockCharFormat(format);
    cursor.insertText(QString::fromUtf8(line.data(), qsizetype(line.size())), format);
  }
  return document;
}

std::vector<PageSpan> pageSpans(const QTextDocument& document, double pageContentHeight) {
  auto* layout = document.documentLayout();
  const double total = layout->documentSize().height();
  if (total <= pageContentHeight) return {PageSpan{0, total}};
  std::vector<PageSpan> spans;
  double top = 0;
  for (auto block = document.begin(); block.isValid(); block = block.next()) {
    const QRectF blockRect = layout->blockBoundingRect(block);
    const QTextLayout* lines = block.layout();
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QRectF line = lines->lineAt(i).rect().translated(blockRect.topLeft());
      if (line.bottom() - top > pageContentHeight && line.top() > top) {
        spans.push_back({top, line.top()});
        top = line.top();
      }
    }
  }
  spans.push_back({top, std::max(top, std::min(total, top + pageContentHeight))});
  return spans;
}

std::optional<QByteArray> pdfData(std::string_view markdown, std::string_view title) {
  (void)title;
  auto document = styledTranscript(markdown);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QPdfWriter writer(&buffer);
  writer.setResolution(72);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  document->documentLayout()->setPaintDevice(&writer);
  const double textWidth = kPageWidth - 2 * kPageMargin;
  document->setTextWidth(textWidth);

  const double contentHeight = kMaxPageSide - 2 * kPageMargin;
  const auto spans = pageSpans(*document, contentHeight);
  const double pageHeight =
      spans.size() == 1 ? std::min(kMaxPageSide, std::ceil(spans[0].bottom) + 2 * kPageMargin) : kMaxPageSide;
  if (!writer.setPageSize(QPageSize(QSizeF(kPageWidth, pageHeight), QPageSize::Point, QString(),
                                    QPageSize::ExactMatch)))
    return std::nullopt;

  QPainter painter;
  if (!painter.begin(&writer)) return std::nullopt;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && !writer.newPage()) return std::nullopt;
    const QRectF clip(0, spans[i].top, textWidth, spans[i].bottom - spans[i].top);
    painter.save();
    painter.translate(kPageMargin, kPageMargin - spans[i].top);
    painter.setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, Qt::black);
    document->documentLayout()->draw(&painter, context);
    painter.restore();
  }
  if (!painter.end() || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

std::optional<std::string> writeExport(const std::filesystem::path& path, std::string_view markdown,
                                       std::string_view title, Format format) {
  try {
    if (format == Format::markdown) {
      writeFileAtomically(path, markdown);
      return std::nullopt;
    }
    auto pdf = pdfData(markdown, title);
    if (!pdf) return "The PDF could not be made.";
    writeFileAtomically(path, std::string_view(pdf->constData(), size_t(pdf->size())));
    return std::nullopt;
  } catch (const FileError& error) {
    return error.what();
  }
}

}  // namespace velta::TaskTranscriptExporter
