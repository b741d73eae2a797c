#include "providers/anthropic/anthropic_replies.h"

#include "model/json_coding.h"
#include "providers/wire_json.h"

namespace velta::anthropic {

namespace {

using coding::optional;

using wire::decodeObject;
using wire::optionalRecord;

WireUsage readUsage(const Json& json) {
  return {optional<int64_t>(json, "input_tokens"), optional<int64_t>(json, "output_tokens")};
}

}  // namespace

std::optional<StreamEvent> StreamEvent::decode(std::string_view text) {
  return decodeObject(text, [](const Json& json) {
    StreamEvent event;
    event.type = optional<std::string>(json, "type");
    event.index = optional<int64_t>(json, "index");
    event.delta = optionalRecord(json, "delta", [](const Json& d) {
      return Delta{optional<std::string>(d, "type"), optional<std::string>(d, "text"),
                   optional<std::string>(d, "thinking"), optional<std::string>(d, "partial_json"),
                   optional<std::string>(d, "stop_reason")};
    });
    event.usage = optionalRecord(json, "usage", readUsage);
    event.message = optionalRecord(json, "message", [](const Json& m) {
      return MessageStart{optionalRecord(m, "usage", readUsage)};
    });
    event.contentBlock = optionalRecord(json, "content_block", [](const Json& b) {
      return ContentBlock{optional<std::string>(b, "type"), optional<std::string>(b, "id"),
                          optional<std::string>(b, "name")};
    });
    event.error = optionalRecord(json, "error", [](const Json& e) {
      return WireError{optional<std::string>(e, "message")};
    });
    return event;
  });
}

std::optional<WireResponse> WireResponse::decode(std::string_view text) {
  return decodeObject(text, [](const Json& json) {
    WireResponse response;
    auto content = json.find("content");
    if (content != json.end() && !content->is_null()) {
      if (!content->is_array()) throw DecodingError("content", "expected an array");
      response.content.emplace();
      for (const auto& item : *content) {
        coding::requireObject(item);
        Block block{optional<std::string>(item, "type"), optional<std::string>(item, "text"),
                    optional<std::string>(item, "thinking"), optional<std::string>(item, "id"),
                    optional<std::string>(item, "name"), std::nullopt};
        auto input = item.find("input");
        if (input != item.end() && !input->is_null()) block.input = JSONValue::fromJSON(*input);
        response.content->push_back(std::move(block));
      }
    }
    response.usage = optionalRecord(json, "usage", readUsage);
    response.stopReason = optional<std::string>(json, "stop_reason");
    return response;
  });
}

std::optional<WireModelList> WireModelList::decode(std::string_view text) {
  return decodeObject(text, [](const Json& json) {
    auto data = json.find("data");
    if (data == json.end() || !data->is_array()) throw DecodingError("data", "expected an array");
    WireModelList list;
    for (const auto& entry : *data) {
      coding::requireObject(entry);
      list.ids.push_back(coding::required<std::string>(entry, "id"));
    }
    return list;
  });
}

}  // namespace velta::anthropic
