// TaskTranscriptExporter: one task's conversation as Markdown, and the PDF laid out from that
// Markdown. Stateless; the styled document and the PDF need a QGuiApplication on the calling
// (main) thread, the Markdown needs nothing.
//
// The PDF is black on white whatever the app's theme, at 72 dpi so one unit is one point. A
// transcript whose page would pass the format's 14,400-unit side limit is split into pages of
// that height, each break falling between lines.
#pragma once

#include <QByteArray>
#include <QTextDocument>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_task.h"
#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "state/task_file_writer.h"

namespace velta::TaskTranscriptExporter {

enum class Format { markdown, pdf };

inline constexpr double kPageWidth = 612;
inline constexpr double kPageMargin = 48;
// The largest page side PDF viewers accept, in points.
inline constexpr double kMaxPageSide = 14400;

// The Markdown of the task as it holds it: a moved text or run shows as its note.
std::string markdown(const AgentTask& task);

// Begins the line that says, right below a note, that the file it names could not be read:
// followed by "<file>: <reason>".
inline constexpr std::string_view kNotInExport = "\u26A0 Not in this export, as it could not be read: ";

// The Markdown of the task whole: what moved out of its task file (task_file_writer.h) read back
// from `textsFolder`, one message's files at a time, each of at most `maxFileBytes`, and handed
// to `put` piece by piece, so that no more than one message is held at once. A file that cannot
// be read leaves its note, a kNotInExport line below it, and "<file>: <reason>" in `notIn`, once
// per file; one that only fields never exported name (thinking) counts for nothing. Safe from any
// thread.
void markdown(const AgentTask& task, const std::filesystem::path& textsFolder, const PieceWriter& put,
              std::vector<std::string>* notIn, size_t maxFileBytes = kRecordFileCap);

// The slug of the title with ".md" or ".pdf".
std::string proposedFileName(std::string_view title, Format format);

// The Markdown as a styled document: fences dropped, code lines fixed-pitch, heading marks
// dropped. Text goes in as plain text only, never parsed as markup.
std::unique_ptr<QTextDocument> styledTranscript(std::string_view markdown);

// The vertical span of the laid-out document each page shows, in document coordinates: one span
// while the whole text fits a page, else spans of at most `pageContentHeight` that end at a line
// boundary (a single line taller than a page gets a span of its own).
struct PageSpan {
  double top = 0;
  double bottom = 0;
};
std::vector<PageSpan> pageSpans(const QTextDocument& document, double pageContentHeight);

// The PDF bytes; nullopt when no PDF could be made. The title names nothing: the Markdown's first
// line carries it.
std::optional<QByteArray> pdfData(std::string_view markdown, std::string_view title);

// Writes the export to `path` atomically (ExportFile): an existing file is replaced only by a
// complete one, a link by the file it names is written through, and nothing is left beside it on
// failure. Returns the reason it failed, or nullopt.
std::optional<std::string> writeExport(const std::filesystem::path& path, std::string_view markdown,
                                       std::string_view title, Format format);

struct ExportResult {
  std::optional<std::string> failure;  // nothing was written, and why
  std::vector<std::string> notIn;      // written, but without what these files hold ("<file>: <reason>")
  bool cancelled = false;              // stopped: nothing was written
};

// Writes the task's whole transcript (the Markdown above, moved texts read back) to `path`
// atomically, as writeExport does. The Markdown goes straight to the file; a PDF is laid out from
// the whole text, which past `pdfMarkdownLimit` bytes is a failure that says to export Markdown.
// Once `stop` is requested it ends at its next piece, line or page (not inside a PDF's layout),
// cancelled, writing nothing. Called where writeExport is.
ExportResult writeTranscript(const std::filesystem::path& path, const AgentTask& task,
                             const std::filesystem::path& textsFolder, Format format,
                             size_t pdfMarkdownLimit = kRecordFileCap, std::stop_token stop = {});

}  // namespace velta::TaskTranscriptExporter
