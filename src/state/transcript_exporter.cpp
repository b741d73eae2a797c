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
#include <set>

#include "platform/atomic_file.h"
#include "platform/export_file.h"
#include "platform/file_error.h"
#include "state/store_file.h"
#include "runtime/system_prompt.h"
#include "state/code_font.h"
#include "workspace/workspace_manager.h"

namespace velta::TaskTranscriptExporter {
namespace {

namespace fs = std::filesystem;

// Lines joined with single line feeds, handed on as they are made.
class Lines {
 public:
  explicit Lines(const PieceWriter& put) : put_(put) {}
  void add(std::string_view line) {
    if (!first_) put_("\n");
    first_ = false;
    put_(line);
  }
  // A line of a text the size rule cut: the whole text, read from its file in pieces, when it
  // can be; else the text as the task holds it, its file then named in `unread`.
  void addText(std::string_view text, const WholeTextReader* reader, std::vector<UnreadFile>& unread) {
    std::optional<WholeText> whole = reader ? reader->check(text, &unread) : std::nullopt;
    if (!whole) return add(text);
    if (!first_) put_("\n");
    first_ = false;
    reader->read(*whole, put_, false);
  }

 private:
  const PieceWriter& put_;
  bool first_ = true;
};

// Says, right after a text that still holds a note, each file of `unread` the note names.
class Gaps {
 public:
  explicit Gaps(const std::vector<UnreadFile>& unread) : unread_(unread) {}
  void after(Lines& lines, std::initializer_list<std::string_view> texts) {
    std::set<std::string> here;  // one line per file, whatever the reader met twice
    for (size_t i = 0; i < unread_.size(); ++i) {
      const std::string file = unread_[i].file.string();
      if (std::none_of(texts.begin(), texts.end(), [&](std::string_view text) { return names(text, file); })) continue;
      if (!here.insert(file).second) continue;
      lines.add(std::string(kNotInExport) + file + ": " + unread_[i].reason);
      said_.insert(i);
    }
  }
  const std::set<size_t>& said() const { return said_; }

 private:
  // A note ends with its file and "]", or, in a file of several texts, ", under “<place>”]".
  static bool names(std::string_view text, std::string_view file) {
    for (size_t at = text.find(file); at != std::string_view::npos; at = text.find(file, at + 1)) {
      const std::string_view rest = text.substr(at + file.size());
      if (rest.starts_with("]") || rest.starts_with(", under ")) return true;
    }
    return false;
  }
  const std::vector<UnreadFile>& unread_;
  std::set<size_t> said_;
};

// Where a message's texts come from: `reader` reads cut texts whole (none: as the task holds
// them), and `unread` gets each file that could not be read.
struct Sources {
  const WholeTextReader* reader = nullptr;
  std::vector<UnreadFile>& unread;
};

void appendRun(Lines& lines, const TaskMessage& message, Gaps& gaps, Sources& from) {
  lines.add("## \U0001F916 Run");
  if (message.steps) {
    for (const auto& step : *message.steps) {
      lines.add("### Step " + std::to_string(step.index));
      if (!step.text.empty()) lines.addText(step.text, from.reader, from.unread);
      gaps.after(lines, {step.text});
      for (const auto& invocation : step.toolInvocations) {
        lines.add("```");
        lines.add(invocation.call.name + ": " + invocation.call.argumentsJSON);
        if (invocation.result) lines.add("\u2192 " + invocation.result->content);
        lines.add("```");
        gaps.after(lines, {invocation.call.argumentsJSON, invocation.result ? invocation.result->content : ""});
      }
    }
  }
  if (!message.text.empty()) {
    lines.add("### Result");
    lines.addText(message.text, from.reader, from.unread);
    gaps.after(lines, {message.text});
  }
}

void appendMessage(Lines& lines, const TaskMessage& message, Gaps& gaps, Sources& from) {
  if (message.kind == TaskMessage::Kind::user) {
    lines.add("## \U0001F9D1 Prompt");
    lines.add(message.text);
    gaps.after(lines, {message.text});
  } else {
    appendRun(lines, message, gaps, from);
  }
  lines.add("");
}

void appendHeader(Lines& lines, const AgentTask& task) {
  lines.add("# " + task.title);
  lines.add("");
  lines.add("Model: `" + task.modelID + "` (" + std::string(providerDisplayName(task.providerID)) +
            ") \u00B7 Safety: " + std::string(AgentSystemPrompt::safetyModeName(task.safetyMode)));
  if (task.workspacePath) lines.add("Workspace: `" + *task.workspacePath + "`");
  lines.add("");
}

// Thrown to end a PDF's Markdown that has grown past its limit.
struct TooLarge {};
// Thrown to end an export whose stop was requested.
struct Cancelled {};

// The styled document and the PDF, ended (Cancelled) at a line or page once `stop` is requested.
std::unique_ptr<QTextDocument> styled(std::string_view markdown, std::stop_token stop);
std::optional<QByteArray> pdfUntil(std::string_view markdown, std::stop_token stop);

QFont transcriptFont(QFontDatabase::SystemFont kind, double points, QFont::Weight weight) {
  QFont font = kind == QFontDatabase::FixedFont ? codeFont() : QFontDatabase::systemFont(kind);
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}


}  // namespace

std::string markdown(const AgentTask& task) {
  std::string text;
  const PieceWriter put = [&](std::string_view piece) { text += piece; };
  Lines lines(put);
  appendHeader(lines, task);
  std::vector<UnreadFile> none;
  Gaps gaps(none);
  Sources stored{nullptr, none};
  for (const auto& message : task.messages) appendMessage(lines, message, gaps, stored);
  return text;
}

void markdown(const AgentTask& task, const fs::path& textsFolder, const PieceWriter& put,
              std::vector<std::string>* notIn, size_t maxFileBytes) {
  Lines lines(put);
  appendHeader(lines, task);
  std::set<std::string> named;  // files in `notIn`: a file is named there once, with its first reason
  const WholeTextReader reader(task, textsFolder);
  for (const auto& stored : task.messages) {
    // One message's moved files at a time: a task's moved runs may be many times what memory holds.
    std::vector<UnreadFile> unread;
    const TaskMessage message = messageWithMovedTextsBack(task, stored, textsFolder, maxFileBytes, &unread);
    Gaps gaps(unread);
    Sources whole{&reader, unread};
    appendMessage(lines, message, gaps, whole);
    // Only what the transcript lacks counts: a file of thinking, which is never exported, does not.
    for (const size_t i : gaps.said()) {
      if (notIn && named.insert(unread[i].file.string()).second)
        notIn->push_back(unread[i].file.string() + ": " + unread[i].reason);
    }
  }
}

std::string proposedFileName(std::string_view title, Format format) {
  return WorkspaceManager::slug(title) + (format == Format::markdown ? ".md" : ".pdf");
}

std::unique_ptr<QTextDocument> styledTranscript(std::string_view markdown) { return styled(markdown, {}); }

namespace {

std::unique_ptr<QTextDocument> styled(std::string_view markdown, std::stop_token stop) {
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentMargin(0);
  QTextCursor cursor(document.get());
  bool inCode = false;
  bool first = true;
  size_t start = 0;
  for (size_t count = 0; start < markdown.size(); ++count) {
    if (count % 1024 == 0 && stop.stop_requested()) throw Cancelled{};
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

}  // namespace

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
  return pdfUntil(markdown, {});
}

namespace {

std::optional<QByteArray> pdfUntil(std::string_view markdown, std::stop_token stop) {
  auto document = styled(markdown, stop);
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
    if (stop.stop_requested()) throw Cancelled{};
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

// Writes `bytes` as the export at `path` (ExportFile: through a link, never over it).
void writeWhole(const fs::path& path, std::string_view bytes) {
  ExportFile file(path, ".tmp-", 0644, true);
  file.write(bytes);
  file.commit();
}

}  // namespace

std::optional<std::string> writeExport(const std::filesystem::path& path, std::string_view markdown,
                                       std::string_view title, Format format) {
  try {
    if (format == Format::markdown) {
      writeWhole(path, markdown);
      return std::nullopt;
    }
    auto pdf = pdfData(markdown, title);
    if (!pdf) return "The PDF could not be made.";
    writeWhole(path, std::string_view(pdf->constData(), size_t(pdf->size())));
    return std::nullopt;
  } catch (const FileError& error) {
    return error.what();
  }
}

ExportResult writeTranscript(const fs::path& path, const AgentTask& task, const fs::path& textsFolder, Format format,
                             size_t pdfMarkdownLimit, std::stop_token stop) {
  ExportResult result;
  try {
    if (format == Format::markdown) {
      ExportFile file(path, ".tmp-", 0644, true);
      markdown(task, textsFolder, [&](std::string_view piece) {
        if (stop.stop_requested()) throw Cancelled{};
        file.write(piece);
      }, &result.notIn);
      file.commit();
      return result;
    }
    // A PDF is laid out from the whole text at once: held to a limit, past which Markdown serves.
    std::string text;
    try {
      markdown(task, textsFolder, [&](std::string_view piece) {
        if (stop.stop_requested()) throw Cancelled{};
        if (text.size() + piece.size() > pdfMarkdownLimit) throw TooLarge{};
        text += piece;
      }, &result.notIn);
    } catch (const TooLarge&) {
      result.notIn.clear();
      result.failure = "the transcript would take more than " + capText(pdfMarkdownLimit) +
                       ", the most a PDF is laid out from; export it as Markdown instead";
      return result;
    }
    auto pdf = pdfUntil(text, stop);
    if (!pdf) {
      result.notIn.clear();
      result.failure = "The PDF could not be made.";
      return result;
    }
    if (stop.stop_requested()) throw Cancelled{};
    writeWhole(path, std::string_view(pdf->constData(), size_t(pdf->size())));
  } catch (const Cancelled&) {
    // Stopped: nothing written, a file already there as it was.
    result.notIn.clear();
    result.cancelled = true;
  } catch (const std::exception& error) {
    result.notIn.clear();
    result.failure = error.what();
  }
  return result;
}

}  // namespace velta::TaskTranscriptExporter
