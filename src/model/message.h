// Message: one provider-neutral chat message, with its attachments and the sources it cites.
// The runtime keeps a run's history as messages and the provider clients translate them to and
// from their wire formats. Messages live in memory only; the JSON form exists for completeness.
// Plain values with structural equality; safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ai_model.h"
#include "model/json_coding.h"
#include "model/provider_id.h"
#include "model/tool_types.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

struct Attachment {
  enum class Kind { image, textFile };

  Uuid id;
  Kind kind = Kind::textFile;
  std::string fileName;
  std::string data;  // the file's bytes; base64 text in JSON
  std::string mimeType;

  static Attachment fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

template <>
struct EnumNames<Attachment::Kind> {
  static constexpr std::array<std::string_view, 2> names{"image", "textFile"};
};

struct Citation {
  Uuid id;
  int64_t index = 1;  // the source's number in the provider's own list, from 1
  std::string url;    // never empty
  std::optional<std::string> title;

  static Citation fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const Citation&, const Citation&) = default;
};

struct Message {
  enum class Role { system, user, assistant };

  Uuid id;
  Role role = Role::user;
  std::string text;
  std::optional<std::string> reasoning;
  std::vector<Attachment> attachments;
  std::vector<Citation> citations;
  std::optional<std::vector<ToolCall>> toolCalls;      // absent and empty differ
  std::optional<std::vector<ToolResult>> toolResults;  // tool results travel in a user message
  std::optional<std::string> modelID;
  std::optional<ProviderID> provider;
  std::optional<TokenUsage> usage;
  std::optional<double> estimatedCost;
  Date createdAt = now();
  bool isStreaming = false;
  std::optional<std::string> errorText;

  Message() = default;
  Message(Role role, std::string text) : role(role), text(std::move(text)) {}

  // A user message with empty text carrying `results` (present even when empty).
  static Message toolResultsMessage(std::vector<ToolResult> results);

  static Message fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const Message&, const Message&) = default;
};

template <>
struct EnumNames<Message::Role> {
  static constexpr std::array<std::string_view, 3> names{"system", "user", "assistant"};
};

}  // namespace velta
