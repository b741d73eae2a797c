// The export command: the Markdown is built at once, so the file shows the task as it was when
// the chooser opened; the chosen file is written atomically; a failure alerts with the file's
// name and the reason. A cancelled chooser does nothing. `services` must outlive the chooser.
#pragma once

#include "model/agent_task.h"
#include "state/transcript_exporter.h"
#include "ui/services/ui_services.h"

namespace velta {

void presentTranscriptExport(UiServices& services, const AgentTask& task, TaskTranscriptExporter::Format format);

}  // namespace velta
