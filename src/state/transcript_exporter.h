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
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_task.h"

namespace velta::TaskTranscriptExporter {

enum class Format { markdown, pdf };

inline constexpr double kPageWidth = 612;
inline constexpr double kPageMargin = 48;
// The largest page side PDF viewers accept, in points.
inline constexpr double kMaxPageSide = 14400;

std::string markdown(const AgentTask& task);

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

// Writes the export to `path` atomically: an existing file is replaced only by a complete one
// and nothing is left beside it on failure. Returns the reason it failed, or nullopt.
std::optional<std::string> writeExport(const std::filesystem::path& path, std::string_view markdown,
                                       std::string_view title, Format format);

}  // namespace velta::TaskTranscriptExporter
