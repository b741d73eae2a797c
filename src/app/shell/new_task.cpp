#include "app/shell/new_task.h"

#include "ui/shell/app_environment.h"

namespace velta {

void addNewTask(TaskStore& store, const std::optional<AIModel>& model, SafetyMode mode,
                const std::optional<Uuid>& personaID) {
  AgentTask task;
  task.title = "New Task";
  task.createdAt = now();
  task.updatedAt = now();
  task.status = AgentTaskStatus::idle;
  task.modelID = model ? model->id : std::string();
  task.providerID = model ? model->provider : ProviderID::anthropic;
  task.safetyMode = mode;
  task.personaID = personaID;
  std::vector<AgentTask> tasks = store.tasks();
  tasks.insert(tasks.begin(), task);
  store.setTasks(std::move(tasks));
  store.save(task);
  store.setSelectedID(task.id);
}

NewTaskDefaults newTaskDefaults(const AppEnvironment& environment) {
  return {environment.settings().defaultAgentModel(environment.catalog().catalog()),
          environment.settings().settings().defaultSafetyMode};
}

void newTask(AppEnvironment& environment, const NewTaskTrigger& trigger) {
  const NewTaskArgs args = newTaskArgs(trigger, newTaskDefaults(environment), environment.catalog().catalog());
  if (args.draft) environment.tasks().setPendingDraft(args.draft);
  addNewTask(environment.tasks(), args.model, args.mode, args.personaID);
}

}  // namespace velta
