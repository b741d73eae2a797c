#include "ui/services/transcript_export_flow.h"

#include "state/background_work.h"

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
    // Written on a worker: a long conversation's PDF must not hold the window.
    BackgroundWork::instance().start([&services, text, title, format, file = *file](std::stop_token) {
      auto failure = TaskTranscriptExporter::writeExport(file, text, title, format);
      if (!failure) return;
      BackgroundWork::postAlways([&services, failure = *failure, name = file.filename().string()] {
        services.alert(QStringLiteral("The export could not be saved."),
                       QStringLiteral("%1: %2").arg(QString::fromStdString(name), QString::fromStdString(failure)));
      });
    });
  });
}

}  // namespace velta
