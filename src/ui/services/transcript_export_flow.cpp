#include "ui/services/transcript_export_flow.h"

namespace velta {

void presentTranscriptExport(UiServices& services, const AgentTask& task, TaskTranscriptExporter::Format format) {
  using TaskTranscriptExporter::Format;
  const bool markdown = format == Format::markdown;
  SaveChoice choice{
      .proposedName = QString::fromStdString(TaskTranscriptExporter::proposedFileName(task.title, format)),
      .filter = markdown ? QStringLiteral("Markdown (*.md)") : QStringLiteral("PDF (*.pdf)"),
      .defaultSuffix = markdown ? QStringLiteral("md") : QStringLiteral("pdf"),
  };
  std::string text = TaskTranscriptExporter::markdown(task);
  services.chooseSaveFile(choice, [&services, text = std::move(text), title = task.title,
                                   format](std::optional<std::filesystem::path> file) {
    if (!file) return;
    if (auto failure = TaskTranscriptExporter::writeExport(*file, text, title, format)) {
      services.alert(QStringLiteral("The export could not be saved."),
                     QStringLiteral("%1: %2").arg(QString::fromStdString(file->filename().string()),
                                                  QString::fromStdString(*failure)));
    }
  });
}

}  // namespace velta
