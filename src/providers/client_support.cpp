#include "providers/client_support.h"

#include "platform/text.h"
#include "platform/uuid.h"

namespace velta {

std::string endpointURL(std::string_view base, std::string_view component) {
  size_t suffixAt = base.find_first_of("?#");
  if (suffixAt == std::string_view::npos) suffixAt = base.size();
  std::string url(base.substr(0, suffixAt));
  if (!url.ends_with('/')) url += '/';
  url.append(component);
  url.append(base.substr(suffixAt));
  return url;
}

std::string textWithAttachedFiles(const Message& message) {
  std::string text = message.text;
  for (const auto& attachment : message.attachments) {
    if (attachment.kind != Attachment::Kind::textFile) continue;
    text += "\n\n```" + attachment.fileName + "\n";
    if (isValidUtf8(attachment.data)) text += attachment.data;
    text += "\n```";
  }
  return text;
}

std::string fallbackToolCallID(std::string_view prefix, int64_t index) {
  return std::string(prefix) + std::to_string(index) + "_" + Uuid().toString().substr(0, 8);
}

std::optional<double> estimatedCost(const TokenUsage& usage, const std::optional<ModelPricing>& pricing) {
  if (!pricing) return std::nullopt;
  return (double(usage.inputTokens) * pricing->inputPerMTok + double(usage.outputTokens) * pricing->outputPerMTok) /
         1'000'000.0;
}

}  // namespace velta
