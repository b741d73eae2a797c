#include "providers/mock_provider_client.h"

#include <algorithm>

#include "model/json_value.h"
#include "platform/text.h"

namespace velta {

namespace {

constexpr std::string_view kModelID = "mock-agent-model";
constexpr size_t kArgumentChunk = 18;

constexpr std::string_view kFirstPlan =
    R"({"items":[{"title":"Run the demo command","status":"active"},)"
    R"({"title":"Verify the demo folder exists","status":"pending"}]})";
constexpr std::string_view kSecondPlan =
    R"({"items":[{"title":"Run the demo command","status":"done"},)"
    R"({"title":"Verify the demo folder exists","status":"done","note":"demo/ present in ls output"}]})";

// `text` cut into pieces of `chunk` user-perceived characters; the last holds the rest.
std::vector<std::string> split(std::string_view text, size_t chunk) {
  std::vector<std::string> pieces;
  std::string piece;
  size_t count = 0;
  for (std::string_view cluster : graphemeClusters(text)) {
    piece += cluster;
    if (++count == chunk) {
      pieces.push_back(std::move(piece));
      piece.clear();
      count = 0;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

void streamCall(std::vector<ChatEvent>& events, int64_t index, std::string id, std::string name,
                std::string_view arguments) {
  events.push_back(ChatEvent::toolCallStarted(index, std::move(id), std::move(name)));
  for (std::string& piece : split(arguments, kArgumentChunk)) {
    events.push_back(ChatEvent::toolCallArgumentsDelta(index, std::move(piece)));
  }
}

std::vector<ChatEvent> firstTurn(const std::string& command) {
  std::string shellArguments =
      JSONValue(JSONValue::Object{
                    {"command", command},
                    {"explanation", "Print a greeting, create the demo folder, and list the workspace."},
                })
          .jsonString();
  std::vector<ChatEvent> events{
      ChatEvent::textDelta("I'll draft a plan, "),
      ChatEvent::textDelta("then run the command "),
      ChatEvent::textDelta("and verify the result."),
  };
  streamCall(events, 0, "mock_call_plan_1", "update_plan", kFirstPlan);
  streamCall(events, 1, "mock_call_bash_1", "bash", shellArguments);
  events.push_back(ChatEvent::toolCalls({
      ToolCall{"mock_call_plan_1", "update_plan", std::string(kFirstPlan), std::nullopt},
      ToolCall{"mock_call_bash_1", "bash", shellArguments, std::nullopt},
  }));
  events.push_back(ChatEvent::usage(TokenUsage{850, 120, std::nullopt}));
  events.push_back(ChatEvent::finished("tool_use", StopReason::toolUse()));
  return events;
}

std::vector<ChatEvent> secondTurn() {
  std::vector<ChatEvent> events{ChatEvent::textDelta(
      "The command succeeded and `demo` appears in the listing — marking the plan done.")};
  streamCall(events, 0, "mock_call_plan_2", "update_plan", kSecondPlan);
  events.push_back(ChatEvent::toolCalls({
      ToolCall{"mock_call_plan_2", "update_plan", std::string(kSecondPlan), std::nullopt},
  }));
  events.push_back(ChatEvent::usage(TokenUsage{1100, 90, std::nullopt}));
  events.push_back(ChatEvent::finished("tool_use", StopReason::toolUse()));
  return events;
}

std::vector<ChatEvent> finalTurn(const std::string& command) {
  return {
      ChatEvent::textDelta("Done. I ran `"),
      ChatEvent::textDelta(command),
      ChatEvent::textDelta("` in the workspace: "),
      ChatEvent::textDelta("it printed `hello`, created the `demo/` folder, "),
      ChatEvent::textDelta("and the listing confirms `demo` exists alongside MEMORY.md."),
      ChatEvent::usage(TokenUsage{1300, 60, std::nullopt}),
      ChatEvent::finished("end_turn", StopReason::endTurn()),
  };
}

}  // namespace

MockProviderClient::MockProviderClient(EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

const AIModel& MockProviderClient::model() {
  static const AIModel model{
      .id = std::string(kModelID),
      .provider = ProviderID::custom,
      .displayName = "Mock Agent Model",
      .contextWindow = 128'000,
      .maxOutputTokens = 8'192,
      .capabilities = {.tools = true, .streaming = true},
      .pricing = std::nullopt,
      .parameterSupport = {.temperature = true, .topP = true},
      .isLegacy = false,
      .isRecommended = false,
      .customBaseURL = std::nullopt,
  };
  return model;
}

std::string MockProviderClient::bashCommand() const {
  return environment_("VELTA_MOCK_BASH").value_or(std::string(kDefaultBashCommand));
}

std::vector<ChatEvent> MockProviderClient::scriptedTurn(const ChatRequest& request) const {
  auto answered = std::ranges::count_if(request.messages, [](const Message& message) {
    return message.toolResults && !message.toolResults->empty();
  });
  if (answered == 0) return firstTurn(bashCommand());
  if (answered == 1) return secondTurn();
  return finalTurn(bashCommand());
}

ChatStream MockProviderClient::streamChat(const ChatRequest& request, const std::string&) const {
  // The whole turn is decided before the stream starts; its thread only hands it over.
  return ChatStream::start([events = scriptedTurn(request)](std::stop_token, Channel<ChatEvent>& channel) {
    for (const ChatEvent& event : events) channel.push(event);
  });
}

Message MockProviderClient::complete(const ChatRequest&, const std::string&, std::stop_token) const {
  Message reply(Message::Role::assistant,
                "Sub-tasks completed:\n- (mock summary)\nKey facts, paths & decisions:\n- (mock)\n"
                "Open issues:\n- none");
  reply.modelID = std::string(kModelID);
  reply.provider = ProviderID::custom;
  return reply;
}

std::vector<std::string> MockProviderClient::listModelIDs(const std::string&, std::stop_token) const {
  return {std::string(kModelID)};
}

}  // namespace velta
