#include "providers/openai/chat_completions_request.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "platform/base64.h"
#include "providers/client_support.h"
#include "providers/wire_json.h"

namespace velta::openai {

using nlohmann::ordered_json;

namespace {

bool hasProvider(ProviderID provider, std::initializer_list<ProviderID> among) {
  return std::find(among.begin(), among.end(), provider) != among.end();
}

// Vendors that report usage in a stream only when asked to.
bool asksForStreamUsage(ProviderID provider) {
  using enum ProviderID;
  return hasProvider(provider, {openai, xai, gemini, deepseek, kimi, together, cerebras, custom});
}

// OpenAI models that take no reasoning effort alongside tools.
bool dropsEffortWithTools(const std::string& modelID) {
  constexpr std::array<std::string_view, 3> prefixes{"gpt-5.4", "gpt-5.5", "gpt-5.6"};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return modelID.starts_with(p); });
}

std::optional<std::string> reasoningEffort(const ChatRequest& request, ProviderID provider) {
  const auto& effort = request.parameters.reasoningEffort;
  if (!request.model.parameterSupport.reasoningEffort || !effort) return std::nullopt;
  // Mistral knows only "none" and "high".
  if (provider == ProviderID::mistral) return std::string(*effort == "low" ? "none" : "high");
  return effort;
}

void putNumber(ordered_json& body, const char* key, bool supported, const std::optional<double>& value) {
  if (!supported || !value) return;
  if (!std::isfinite(*value)) throw BodyEncodingError(std::string(key) + " is not a finite number");
  body[key] = *value;
}

ordered_json textPart(std::string text) {
  ordered_json part;
  part["type"] = "text";
  part["text"] = std::move(text);
  return part;
}

ordered_json imagePart(const Attachment& image) {
  ordered_json url;
  url["url"] = "data:" + image.mimeType + ";base64," + base64Encode(image.data);
  ordered_json part;
  part["type"] = "image_url";
  part["image_url"] = std::move(url);
  return part;
}

ordered_json wireToolCall(const ToolCall& call) {
  ordered_json function;
  function["name"] = call.name;
  function["arguments"] = call.argumentsJSON;
  ordered_json out;
  out["id"] = call.id;
  out["type"] = "function";
  out["function"] = std::move(function);
  if (call.thoughtSignature) {
    ordered_json google;
    google["thought_signature"] = *call.thoughtSignature;
    out["extra_content"]["google"] = std::move(google);
  }
  return out;
}

ordered_json wireTools(const std::vector<ToolSpec>& specs) {
  ordered_json tools = ordered_json::array();
  for (const auto& spec : specs) {
    ordered_json function;
    function["name"] = spec.name;
    function["description"] = spec.description;
    function["parameters"] = wire::jsonOrEmptyObject(spec.parametersJSONSchema);
    ordered_json tool;
    tool["type"] = "function";
    tool["function"] = std::move(function);
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace

// Other vendors ignore the key or leave it undocumented, so they never get it.
bool returnsReasoningWithToolCalls(ProviderID provider) {
  using enum ProviderID;
  return hasProvider(provider, {deepseek, kimi});
}

std::vector<ordered_json> wireMessages(const Message& message, bool vision, bool reasoningWithToolCalls) {
  std::vector<ordered_json> out;
  if (message.toolResults && !message.toolResults->empty()) {
    for (const auto& result : *message.toolResults) {
      ordered_json wire;
      wire["role"] = "tool";
      wire["content"] = result.content;
      wire["tool_call_id"] = result.toolCallID;
      out.push_back(std::move(wire));
    }
    return out;
  }

  bool assistant = message.role == Message::Role::assistant;
  bool hasCalls = message.toolCalls && !message.toolCalls->empty();
  bool hasImage = std::any_of(message.attachments.begin(), message.attachments.end(),
                              [](const Attachment& a) { return a.kind == Attachment::Kind::image; });
  std::string text = textWithAttachedFiles(message);

  ordered_json wire;
  wire["role"] = assistant ? "assistant" : "user";
  if (vision && message.role == Message::Role::user && hasImage) {
    ordered_json parts = ordered_json::array();
    parts.push_back(textPart(std::move(text)));
    for (const auto& attachment : message.attachments) {
      if (attachment.kind == Attachment::Kind::image) parts.push_back(imagePart(attachment));
    }
    wire["content"] = std::move(parts);
  } else if (!hasCalls || !text.empty()) {
    wire["content"] = std::move(text);
  }
  // The vendors want the text exactly as it came, so it is never cut.
  if (assistant && hasCalls && reasoningWithToolCalls) wire["reasoning_content"] = message.reasoning.value_or("");
  if (hasCalls) {
    ordered_json calls = ordered_json::array();
    for (const auto& call : *message.toolCalls) calls.push_back(wireToolCall(call));
    wire["tool_calls"] = std::move(calls);
  }
  out.push_back(std::move(wire));
  return out;
}

ordered_json wireRequest(const ChatRequest& request, ProviderID provider) {
  const AIModel& model = request.model;
  const ChatParameters& parameters = request.parameters;
  const ParameterSupport& support = model.parameterSupport;

  ordered_json messages = ordered_json::array();
  if (request.systemPrompt && !request.systemPrompt->empty()) {
    ordered_json system;
    system["role"] = "system";
    system["content"] = *request.systemPrompt;
    messages.push_back(std::move(system));
  }
  const bool withReasoning = returnsReasoningWithToolCalls(provider);
  for (const auto& message : request.messages) {
    if (message.role == Message::Role::system) continue;  // the system prompt travels on its own
    for (auto& wire : wireMessages(message, model.capabilities.vision, withReasoning)) {
      messages.push_back(std::move(wire));
    }
  }

  bool sendTools = !request.tools.empty() && model.capabilities.tools;
  auto effort = reasoningEffort(request, provider);
  if (sendTools && effort && provider == ProviderID::openai && dropsEffortWithTools(model.id)) effort = "none";

  ordered_json body;
  body["model"] = model.id;
  body["messages"] = std::move(messages);
  if (request.stream) body["stream"] = true;
  putNumber(body, "temperature", support.temperature, parameters.temperature);
  if (sendTools) body["tools"] = wireTools(request.tools);
  if (request.stream && asksForStreamUsage(provider)) body["stream_options"]["include_usage"] = true;
  putNumber(body, "top_p", support.topP, parameters.topP);
  if (parameters.maxTokens) {
    body[support.usesMaxCompletionTokens ? "max_completion_tokens" : "max_tokens"] = *parameters.maxTokens;
  }
  putNumber(body, "frequency_penalty", support.frequencyPenalty, parameters.frequencyPenalty);
  putNumber(body, "presence_penalty", support.presencePenalty, parameters.presencePenalty);
  if (effort) body["reasoning_effort"] = *effort;
  if (support.thinkingToggle && provider == ProviderID::qwen && request.stream && parameters.thinkingEnabled) {
    body["enable_thinking"] = *parameters.thinkingEnabled;
  }
  if (sendTools) {
    switch (request.toolChoice.kind) {
      case ToolChoice::Kind::Auto: break;  // the vendor's default
      case ToolChoice::Kind::none: body["tool_choice"] = "none"; break;
      case ToolChoice::Kind::required: body["tool_choice"] = "required"; break;
      case ToolChoice::Kind::named:
        body["tool_choice"]["type"] = "function";
        body["tool_choice"]["function"]["name"] = request.toolChoice.toolName;
        break;
    }
  }
  return body;
}

std::string buildBody(const ChatRequest& request, ProviderID provider) {
  return wire::compactText(wireRequest(request, provider));
}

}  // namespace velta::openai
