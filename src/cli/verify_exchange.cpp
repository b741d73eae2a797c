#include "cli/verify_exchange.h"

#include "model/platform_wording.h"

namespace velta::VerifyHarness {

namespace {

Message userPrompt(Date at) {
  Message message(Message::Role::user, std::string(kUserPrompt));
  message.createdAt = at;
  return message;
}

}  // namespace

const std::string& systemPrompt() {
  static const std::string text =
      "You are Velta Agent, an autonomous agent operating inside a workspace directory on the user's " +
      std::string(wording::computer) +
      ". You must use the provided tools to inspect the workspace — never guess or fabricate file listings. "
      "Call a tool when you need information. Once you have the tool result, answer the user in plain text "
      "(naming the files you found) and stop; do not call the same tool again.";
  return text;
}

ToolSpec listFilesTool() {
  return {std::string(kToolName), "List the files in the current workspace directory.",
          R"({"type":"object","properties":{"path":{"type":"string","description":)"
          R"("Optional subdirectory to list, relative to the workspace root."}}})"};
}

ChatParameters exchangeParameters(const AIModel& model) {
  ChatParameters parameters;
  parameters.maxTokens = kMaxTokens;
  if (model.parameterSupport.reasoningEffort) parameters.reasoningEffort = "low";
  if (model.parameterSupport.thinkingToggle) parameters.thinkingEnabled = false;
  return parameters;
}

ChatRequest exchangeRequest(const AIModel& model, std::vector<Message> messages) {
  ChatRequest request;
  request.model = model;
  request.systemPrompt = systemPrompt();
  request.messages = std::move(messages);
  request.parameters = exchangeParameters(model);
  request.stream = true;
  request.tools = {listFilesTool()};
  request.toolChoice = ToolChoice::automatic();
  return request;
}

std::vector<Message> firstStepMessages(Date at) { return {userPrompt(at)}; }

std::vector<Message> secondStepMessages(const std::string& replyText, const std::vector<ToolCall>& calls, Date at) {
  Message reply(Message::Role::assistant, replyText);
  reply.toolCalls = calls;
  reply.createdAt = at;

  std::vector<ToolResult> results;
  for (const auto& call : calls) results.push_back({call.id, std::string(kToolResultContent), false});
  Message resultsMessage = Message::toolResultsMessage(std::move(results));
  resultsMessage.createdAt = at;
  return {userPrompt(at), std::move(reply), std::move(resultsMessage)};
}

}  // namespace velta::VerifyHarness
