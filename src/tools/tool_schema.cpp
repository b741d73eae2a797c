#include "tools/tool_schema.h"

namespace velta {

JSONValue objectSchema(std::initializer_list<SchemaProperty> properties,
                       std::initializer_list<std::string> required) {
  JSONValue::Object props;
  for (const auto& property : properties) {
    props[property.name] = JSONValue::Object{{"type", property.type}, {"description", property.description}};
  }
  JSONValue::Array names;
  for (const auto& name : required) names.emplace_back(name);
  return JSONValue::Object{{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(names)}};
}

}  // namespace velta
