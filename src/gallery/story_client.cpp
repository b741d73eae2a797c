#include "gallery/story_client.h"

#include <algorithm>
#include <thread>

#include "model/json_value.h"
#include "model/provider_error.h"
#include "providers/mock_provider_client.h"

namespace velta {

namespace {

constexpr std::string_view kPlan =
    R"({"items":[{"title":"Look through the sources","status":"active"},)"
    R"({"title":"Write the report","status":"pending"}]})";

std::vector<ChatEvent> toolTurn(size_t index, const std::string& command) {
  const std::string id = "story_call_" + std::to_string(index);
  const std::string arguments =
      JSONValue(JSONValue::Object{{"command", command}, {"explanation", "Look at the sources."}}).jsonString();
  std::vector<ChatEvent> events{ChatEvent::textDelta("Step " + std::to_string(index + 1) + ": running `" + command + "`.")};
  std::vector<ToolCall> calls;
  int64_t slot = 0;
  if (index == 0) {
    events.push_back(ChatEvent::toolCallStarted(slot, "story_plan", "update_plan"));
    events.push_back(ChatEvent::toolCallArgumentsDelta(slot++, std::string(kPlan)));
    calls.push_back(ToolCall{"story_plan", "update_plan", std::string(kPlan), std::nullopt});
  }
  events.push_back(ChatEvent::toolCallStarted(slot, id, "bash"));
  events.push_back(ChatEvent::toolCallArgumentsDelta(slot, arguments));
  calls.push_back(ToolCall{id, "bash", arguments, std::nullopt});
  events.push_back(ChatEvent::toolCalls(std::move(calls)));
  events.push_back(ChatEvent::usage(TokenUsage{900, 80, std::nullopt}));
  events.push_back(ChatEvent::finished("tool_use", StopReason::toolUse()));
  return events;
}

}  // namespace

ChatStream StoryClient::streamChat(const ChatRequest& request, const std::string&) const {
  const auto answered = static_cast<size_t>(std::ranges::count_if(request.messages, [](const Message& message) {
    return message.toolResults && !message.toolResults->empty();
  }));
  if (answered < story_.commands.size()) {
    return ChatStream::start([events = toolTurn(answered, story_.commands[answered]), hold = story_.beforeTurn,
                              answered](std::stop_token, Channel<ChatEvent>& channel) {
      if (hold) hold(answered);
      for (const ChatEvent& event : events) channel.push(event);
    });
  }
  return ChatStream::start([story = story_, answered](std::stop_token stop, Channel<ChatEvent>& channel) {
    if (story.beforeTurn) story.beforeTurn(answered);
    if (story.refusal) throw ProviderError::badRequest(ProviderID::custom, *story.refusal);
    const size_t chunk = story.chunk == 0 ? std::max<size_t>(story.answer.size(), 1) : story.chunk;
    size_t at = 0;
    while (at < story.answer.size() && !stop.stop_requested()) {
      // Whole characters only: a piece never ends inside a UTF-8 sequence.
      size_t end = std::min(story.answer.size(), at + chunk);
      while (end < story.answer.size() && (static_cast<unsigned char>(story.answer[end]) & 0xC0) == 0x80) ++end;
      channel.push(ChatEvent::textDelta(story.answer.substr(at, end - at)));
      at = end;
      if (story.pause.count() > 0) std::this_thread::sleep_for(story.pause);
    }
    channel.push(ChatEvent::usage(TokenUsage{1300, 700, std::nullopt}));
    channel.push(ChatEvent::finished("end_turn", StopReason::endTurn()));
  });
}

Message StoryClient::complete(const ChatRequest&, const std::string&, std::stop_token) const {
  Message reply(Message::Role::assistant, "Source report");
  reply.modelID = MockProviderClient::model().id;
  reply.provider = ProviderID::custom;
  return reply;
}

std::vector<std::string> StoryClient::listModelIDs(const std::string&, std::stop_token) const {
  return {MockProviderClient::model().id};
}

std::string longReportAnswer() {
  return R"(## What the sources hold

The project is a small command-line tool with a library beside it. The library reads the
configuration, walks the source folders and writes one report per module; the tool only parses
its arguments and hands them over. Nothing in the tree is generated, and every module has tests.

| # | Path | Lines | Note |
|---|---|---:|---|
| 1 | `src/config/loader.cpp` | 412 | reads the settings file and merges the defaults |
| 2 | `src/walk/folder_walker.cpp` | 288 | follows no links and skips hidden folders |
| 3 | `src/report/markdown_writer.cpp` | 645 | the largest module; writes tables and lists |
| 4 | `tests/report/markdown_writer_test.cpp` | 530 | one case per table shape |
| 5 | `tools/report-cli/main.cpp` | 97 | argument parsing only |

### How a report is written

1. The loader reads `report.toml` and fills in what it leaves out.
2. The walker lists the modules under each source root, in name order.
3. The writer renders one Markdown file per module and an index that links them.

The writer's entry point takes the parsed settings and the list of modules:

```cpp
Report writeReport(const Settings& settings, const std::vector<Module>& modules, std::ostream& index) {
  Report report;
  for (const Module& module : modules) report.files.push_back(writeModule(settings, module, index));
  return report;
}
```

To rebuild and run the tests the same way the continuous build does:

```bash
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREPORT_WITH_TESTS=ON && cmake --build build && ctest --test-dir build --output-on-failure
```

### What I would change

- The writer repeats its table code for the index and for the module pages; one helper would do.
- The walker's skip list is a literal in `folder_walker.cpp`; the settings file could carry it.
- Two tests depend on the order the file system lists a folder in; sorting the names first
  makes them stable on every machine.

> None of these changes alter the reports' contents; they only make the code shorter and the
> tests steadier.

That is the whole tree: five modules, about two thousand lines, and tests for each of them.
)";
}

}  // namespace velta
