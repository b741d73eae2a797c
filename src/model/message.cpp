#include "model/message.h"

#include "platform/base64.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

Attachment Attachment::fromJSON(const Json& json) {
  coding::requireObject(json);
  Attachment attachment{required<Uuid>(json, "id"), required<Kind>(json, "kind"),
                        required<std::string>(json, "fileName"), {},
                        required<std::string>(json, "mimeType")};
  auto data = base64Decode(required<std::string>(json, "data"));
  if (!data) throw DecodingError("data", "encountered data is not valid base64");
  attachment.data = std::move(*data);
  return attachment;
}

Json Attachment::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "kind", kind);
  put(json, "fileName", fileName);
  put(json, "data", base64Encode(data));
  put(json, "mimeType", mimeType);
  return json;
}

Citation Citation::fromJSON(const Json& json) {
  coding::requireObject(json);
  Citation citation{required<Uuid>(json, "id"), required<int64_t>(json, "index"),
                    required<std::string>(json, "url"), optional<std::string>(json, "title")};
  if (citation.url.empty()) throw DecodingError("url", "invalid URL string");
  return citation;
}

Json Citation::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "index", index);
  put(json, "url", url);
  put(json, "title", title);
  return json;
}

Message Message::toolResultsMessage(std::vector<ToolResult> results) {
  Message message(Role::user, "");
  message.toolResults = std::move(results);
  return message;
}

Message Message::fromJSON(const Json& json) {
  coding::requireObject(json);
  Message m;
  m.id = required<Uuid>(json, "id");
  m.role = required<Role>(json, "role");
  m.text = required<std::string>(json, "text");
  m.reasoning = optional<std::string>(json, "reasoning");
  m.attachments = required<std::vector<Attachment>>(json, "attachments");
  m.citations = required<std::vector<Citation>>(json, "citations");
  m.toolCalls = optional<std::vector<ToolCall>>(json, "toolCalls");
  m.toolResults = optional<std::vector<ToolResult>>(json, "toolResults");
  m.modelID = optional<std::string>(json, "modelID");
  m.provider = optional<ProviderID>(json, "provider");
  m.usage = optional<TokenUsage>(json, "usage");
  m.estimatedCost = optional<double>(json, "estimatedCost");
  m.createdAt = required<Date>(json, "createdAt");
  m.isStreaming = required<bool>(json, "isStreaming");
  m.errorText = optional<std::string>(json, "errorText");
  return m;
}

Json Message::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "role", role);
  put(json, "text", text);
  put(json, "reasoning", reasoning);
  put(json, "attachments", attachments);
  put(json, "citations", citations);
  put(json, "toolCalls", toolCalls);
  put(json, "toolResults", toolResults);
  put(json, "modelID", modelID);
  put(json, "provider", provider);
  put(json, "usage", usage);
  put(json, "estimatedCost", estimatedCost);
  put(json, "createdAt", createdAt);
  put(json, "isStreaming", isStreaming);
  put(json, "errorText", errorText);
  return json;
}

}  // namespace velta
