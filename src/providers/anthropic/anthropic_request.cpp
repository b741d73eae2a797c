#include "providers/anthropic/anthropic_request.h"

#include <cmath>

#include "platform/base64.h"
#include "providers/client_support.h"
#include "providers/wire_json.h"

namespace velta::anthropic {

using nlohmann::ordered_json;

namespace {

ordered_json textBlock(std::string text) {
  ordered_json block;
  block["type"] = "text";
  block["text"] = std::move(text);
  return block;
}

ordered_json toolResultsTurn(const std::vector<ToolResult>& results) {
  ordered_json content = ordered_json::array();
  for (const auto& result : results) {
    ordered_json block;
    block["type"] = "tool_result";
    block["tool_use_id"] = result.toolCallID;
    block["content"] = result.content;
    if (result.isError) block["is_error"] = true;
    content.push_back(std::move(block));
  }
  ordered_json turn;
  turn["role"] = "user";
  turn["content"] = std::move(content);
  return turn;
}

// A parameter is sent only when the model accepts it and it is a finite number.
void putNumber(ordered_json& body, const char* key, bool supported, const std::optional<double>& value) {
  if (supported && value && std::isfinite(*value)) body[key] = *value;
}

}  // namespace

ordered_json wireMessage(const Message& message, bool vision) {
  if (message.toolResults && !message.toolResults->empty()) return toolResultsTurn(*message.toolResults);

  bool assistant = message.role == Message::Role::assistant;
  std::string text = textWithAttachedFiles(message);
  ordered_json content = ordered_json::array();

  if (assistant && message.toolCalls && !message.toolCalls->empty()) {
    if (!text.empty()) content.push_back(textBlock(std::move(text)));
    for (const auto& call : *message.toolCalls) {
      ordered_json block;
      block["type"] = "tool_use";
      block["id"] = call.id;
      block["name"] = call.name;
      block["input"] = wire::jsonOrEmptyObject(call.argumentsJSON);
      content.push_back(std::move(block));
    }
  } else {
    if (vision && !assistant) {
      for (const auto& attachment : message.attachments) {
        if (attachment.kind != Attachment::Kind::image) continue;
        ordered_json source;
        source["type"] = "base64";
        source["media_type"] = attachment.mimeType;
        source["data"] = base64Encode(attachment.data);
        ordered_json block;
        block["type"] = "image";
        block["source"] = std::move(source);
        content.push_back(std::move(block));
      }
    }
    content.push_back(textBlock(text.empty() ? " " : std::move(text)));
  }

  ordered_json turn;
  turn["role"] = assistant ? "assistant" : "user";
  turn["content"] = std::move(content);
  return turn;
}

ordered_json wireRequest(const ChatRequest& request) {
  const AIModel& model = request.model;
  const ChatParameters& parameters = request.parameters;
  const ParameterSupport& support = model.parameterSupport;

  ordered_json messages = ordered_json::array();
  for (const auto& message : request.messages) {
    if (message.role == Message::Role::system) continue;  // the system prompt travels on its own
    messages.push_back(wireMessage(message, model.capabilities.vision));
  }
  bool sendTools = !request.tools.empty() && model.capabilities.tools;

  ordered_json body;
  body["model"] = model.id;
  body["messages"] = std::move(messages);
  if (request.systemPrompt && !request.systemPrompt->empty()) body["system"] = *request.systemPrompt;
  if (request.stream) body["stream"] = true;
  putNumber(body, "temperature", support.temperature, parameters.temperature);
  if (parameters.thinkingEnabled && support.thinkingToggle) {
    ordered_json thinking;
    thinking["type"] = *parameters.thinkingEnabled ? "enabled" : "disabled";
    if (*parameters.thinkingEnabled) thinking["budget_tokens"] = kThinkingBudgetTokens;
    body["thinking"] = std::move(thinking);
  }
  if (sendTools) {
    ordered_json tools = ordered_json::array();
    for (const auto& spec : request.tools) {
      ordered_json tool;
      tool["name"] = spec.name;
      tool["description"] = spec.description;
      tool["input_schema"] = wire::jsonOrEmptyObject(spec.parametersJSONSchema);
      tools.push_back(std::move(tool));
    }
    body["tools"] = std::move(tools);
  }
  body["max_tokens"] = parameters.maxTokens.value_or(kDefaultMaxTokens);
  putNumber(body, "top_p", support.topP, parameters.topP);
  if (sendTools && request.toolChoice.kind != ToolChoice::Kind::Auto) {
    ordered_json choice;
    switch (request.toolChoice.kind) {
      case ToolChoice::Kind::none: choice["type"] = "none"; break;
      case ToolChoice::Kind::required: choice["type"] = "any"; break;
      case ToolChoice::Kind::named:
        choice["type"] = "tool";
        choice["name"] = request.toolChoice.toolName;
        break;
      case ToolChoice::Kind::Auto: break;
    }
    body["tool_choice"] = std::move(choice);
  }
  return body;
}

std::string buildBody(const ChatRequest& request) {
  return wire::compactText(wireRequest(request));
}

}  // namespace velta::anthropic
