// The built-in task templates: 29 ready-made prompts, compiled in and never written to a file.
// Built once, on first use from any thread, with a fresh random id each; the ids are stable for
// the life of the process and differ from one launch to the next.
#pragma once

#include <vector>

#include "model/task_template.h"

namespace velta {

struct TaskTemplateLibrary {
  // In library order; every template suggests guarded mode and is marked built-in.
  static const std::vector<TaskTemplate>& builtIn();
};

}  // namespace velta
