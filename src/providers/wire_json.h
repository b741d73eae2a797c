// JSON helpers shared by the wire records of the provider clients. Reply records are read
// leniently: a missing or null key leaves a field absent, and a listed key holding another JSON
// type fails the record with a DecodingError naming the key. Request bodies are written with
// nlohmann::ordered_json so that each record keeps its own fixed key order.
// Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"

namespace velta::wire {

// The record under `key` read with `read`, or nullopt when the key is missing or null. A value
// that is not an object throws DecodingError naming the key.
template <typename Read>
auto optionalRecord(const Json& object, std::string_view key, Read read) -> std::optional<decltype(read(object))> {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    coding::requireObject(*it);
    return read(*it);
  } catch (const DecodingError& e) {
    throw e.within(key);
  }
}

// The list under `key` with each element read by `read`, or nullopt when the key is missing or
// null. A value that is not an array, or one element that fails, throws DecodingError.
template <typename Read>
auto optionalList(const Json& object, std::string_view key, Read read)
    -> std::optional<std::vector<decltype(read(object))>> {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw DecodingError(std::string(key), "expected an array");
  std::vector<decltype(read(object))> out;
  out.reserve(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    try {
      out.push_back(read((*it)[i]));
    } catch (const DecodingError& e) {
      throw e.within("[" + std::to_string(i) + "]").within(key);
    }
  }
  return out;
}

// Runs `read` over the parsed text. Throws DecodingError for text that is not JSON, for a top
// level that is not an object and for a record that does not fit.
template <typename Read>
auto decodeObjectOrThrow(std::string_view text, Read read) -> decltype(read(Json())) {
  Json json = decodeJSONText(text);
  coding::requireObject(json);
  return read(json);
}

// decodeObjectOrThrow() with every failure as nullopt.
template <typename Read>
auto decodeObject(std::string_view text, Read read) -> std::optional<decltype(read(Json()))> {
  try {
    return decodeObjectOrThrow(text, read);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// The JSON that `text` holds (a tool schema, a call's arguments), or the empty object when it is
// not valid JSON.
nlohmann::ordered_json jsonOrEmptyObject(const std::string& text);

// Compact text in the record's own key order; invalid UTF-8 in any text goes out as U+FFFD.
std::string compactText(const nlohmann::ordered_json& json);

}  // namespace velta::wire
