// The one way the app makes a task: "New Task", idle, with the model (empty id and the anthropic
// provider without one), mode and persona given, first in the list, saved and selected. A prompt
// for its page goes into the store's pending draft before the task is made. Main thread only.
#pragma once

#include <optional>

#include "state/task_store.h"
#include "ui/shell/shell_rules.h"

namespace velta {

class AppEnvironment;

void addNewTask(TaskStore& store, const std::optional<AIModel>& model, SafetyMode mode,
                const std::optional<Uuid>& personaID);

// The environment's default agent model and default safety mode, read now.
NewTaskDefaults newTaskDefaults(const AppEnvironment& environment);

// Works out what `trigger` passes, leaves its draft, and makes the task.
void newTask(AppEnvironment& environment, const NewTaskTrigger& trigger);

}  // namespace velta
