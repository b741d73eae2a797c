#include "providers/wire_json.h"

#include <stdexcept>

#include "model/json_value.h"

namespace velta::wire {

nlohmann::ordered_json jsonOrEmptyObject(const std::string& text) {
  auto value = JSONValue::parse(text);
  try {
    if (value) return value->toOrderedJSON();
  } catch (const std::invalid_argument&) {
    // a number too large for a double ("1e999") cannot be written back
  }
  return JSONValue::emptyObject().toOrderedJSON();
}

std::string compactText(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velta::wire
