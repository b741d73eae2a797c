// Building the parameter schemas of the tools: an object schema whose properties each carry a
// "type" and a "description", and a "required" list. Safe from any thread.
#pragma once

#include <initializer_list>
#include <string>

#include "model/json_value.h"

namespace velta {

struct SchemaProperty {
  std::string name;
  std::string type;  // "string", "integer", "boolean", ...
  std::string description;
};

// {"type": "object", "properties": {...}, "required": [...]}; "required" is present even when
// empty.
JSONValue objectSchema(std::initializer_list<SchemaProperty> properties,
                       std::initializer_list<std::string> required);

}  // namespace velta
