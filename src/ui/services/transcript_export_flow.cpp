#include "ui/services/transcript_export_flow.h"

#include "state/background_work.h"

namespace velta {

void presentTranscriptExport(UiServices& services, const AgentTask& task, TaskTranscriptExporter::Format format,
                             std::filesystem::path textsFolder) {
  using TaskTranscriptExporter::Format;
  const bool markdown = format == Format::markdown;
  SaveChoice choice{
      .proposedName = QString::fromStdString(TaskTranscriptExporter::proposedFileName(task.title, format)),
      .filter = markdown ? QStringLiteral("Markdown (*.md)") : QStringLiteral("PDF (*.pdf)"),
      .defaultSuffix = markdown ? QStringLiteral("md") : QStringLiteral("pdf"),
  };
  services.chooseSaveFile(choice, [&services, task, format,
                                   texts = std::move(textsFolder)](std::optional<std::filesystem::path> file) {
    if (!file) return;
    // Written on a worker: moved runs are read back from their files, and a long conversation's
    // PDF must not hold the window.
    // Stopped when the app ends: what it had not written is not written.
    BackgroundWork::instance().startFileWork([&services, task, texts, format, file = *file](std::stop_token stop) {
      auto result = TaskTranscriptExporter::writeTranscript(file, task, texts, format, kRecordFileCap, stop);
      if (result.cancelled || (!result.failure && result.notIn.empty())) return;
      BackgroundWork::postAlways([&services, result = std::move(result), name = file.filename().string()] {
        if (result.failure) {
          services.alert(QStringLiteral("The export could not be saved."),
                         QString::fromStdString(name + ": " + *result.failure));
          return;
        }
        // Saved, but not whole: never taken for the full transcript.
        QString details;
        for (const std::string& line : result.notIn) details += QString::fromStdString(line) + '\n';
        const size_t count = result.notIn.size();
        const std::string message =
            name + " was saved, but " + (count == 1 ? "1 file" : std::to_string(count) + " files") +
            " of the task's moved runs and texts could not be read, so what " +
            (count == 1 ? "it holds is" : "they hold is") + " not in it: " + result.notIn.front() +
            (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "") +
            ". The transcript says so where each belongs.";
        services.alert(QStringLiteral("The export was saved without part of the task."),
                       QString::fromStdString(message), details.trimmed());
      });
    });
  });
}

}  // namespace velta
