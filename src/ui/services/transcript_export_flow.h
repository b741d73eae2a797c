// The export command: the task is taken at once, so the file shows the task as it was when the
// chooser opened, whole: what moved out of its task file is read back from `textsFolder` (the
// data folder's TaskTexts) as the file is written. The chosen file is written atomically; a
// failure alerts with the file's name and the reason, and so does an export saved without a moved
// file that could not be read, naming it. A cancelled chooser does nothing. `services` must
// outlive the chooser.
#pragma once

#include <filesystem>

#include "model/agent_task.h"
#include "state/transcript_exporter.h"
#include "ui/services/ui_services.h"

namespace velta {

void presentTranscriptExport(UiServices& services, const AgentTask& task, TaskTranscriptExporter::Format format,
                             std::filesystem::path textsFolder);

}  // namespace velta
