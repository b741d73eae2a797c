#include "gallery/task_scene.h"

#include <string>
#include <vector>

#include "providers/mock_provider_client.h"

namespace velta {

AgentTask finishedSalesTask() {
  AgentTask task;
  task.title = "Summarise the sales figures";
  task.modelID = MockProviderClient::model().id;
  task.providerID = ProviderID::custom;
  TaskMessage prompt;
  prompt.kind = TaskMessage::Kind::user;
  prompt.text = "Summarise sales.csv by region.";
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  AgentStep read;
  read.index = 1;
  read.status = AgentStepStatus::completed;
  read.text = "Reading the file first.";
  AgentToolInvocation call;
  call.call.id = "c1";
  call.call.name = "read_file";
  call.call.argumentsJSON = R"({"path":"sales.csv"})";
  call.result = ToolResult{"c1", "region,amount\nnorth,120\nsouth,80", false};
  read.toolInvocations.push_back(call);
  read.inputTokens = 1834;
  read.outputTokens = 96;
  AgentStep answer;
  answer.index = 2;
  answer.status = AgentStepStatus::completed;
  run.text =
      "## Sales by region\n\n| Region | Amount |\n|---|---|\n| North | 120 |\n| South | 80 |\n\n"
      "**North** leads. To recompute:\n\n```python\nimport csv\nrows = list(csv.DictReader(open('sales.csv')))\n"
      "print(sum(int(r['amount']) for r in rows))\n```";
  answer.text = run.text;
  run.steps = std::vector<AgentStep>{read, answer};
  run.outcome = AgentRunOutcome::completed(run.text);
  task.messages = {prompt, run};
  return task;
}

std::string pathTableAnswer() {
  return "## Largest files\n\n"
         "| # | File | Size | Kind |\n|--:|---|--:|---|\n"
         "| 1 | `/home/user/Velta/Workspaces/quarterly-report/exports/2026-q3/sales_by_region.final.csv` | 48.2 MB "
         "| archive |\n"
         "| 2 | `notes.md` | 3.1 KB | document |\n"
         "| 12 | `/home/user/Velta/Workspaces/quarterly-report/backups/2026-11-30_full-backup.tar.gz` | 1.4 GB "
         "| archive |\n\n"
         "The two archives take almost all of the room.";
}

LiveStep liveBuildStep() {
  LiveStep step;
  step.index = 2;
  step.status = AgentStepStatus::executing;
  step.text = "I'll build the project and run the tests.";
  LiveInvocation read;
  read.id = "call-0";
  read.name = "read_file";
  read.argumentsJSON = R"({"path":"README.md"})";
  read.phase = LiveInvocation::Phase::finished;
  read.result = ToolResult{"call-0", "# Demo\nBuild with make; run the tests with make test.", false};
  step.invocations.push_back(read);
  LiveInvocation call;
  call.id = "call-1";
  call.name = "bash";
  call.argumentsJSON = R"({"command":"make test"})";
  call.phase = LiveInvocation::Phase::executing;
  std::string lines;
  for (int i = 1; i <= 16; ++i)
    lines += (i > 1 ? "\n" : "") + ("[" + std::to_string(i) + "/16] Building CXX object src/part" + std::to_string(i) + ".cpp.o");
  call.output.append(ToolOutputChunk::ofStdout(lines));
  call.output.append(ToolOutputChunk::ofStderr("warning: unused variable 'count'"));
  step.invocations.push_back(call);
  return step;
}

}  // namespace velta
