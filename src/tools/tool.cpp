#include "tools/tool.h"

#include "platform/text.h"

namespace velta {

ToolSpec Tool::toolSpec() const {
  static constexpr const char* kFallbackSchema = R"({"type":"object"})";
  std::string schema;
  try {
    schema = parametersSchema().toJSON().dump();
  } catch (const std::exception&) {
    schema = kFallbackSchema;
  }
  if (!isValidUtf8(schema)) schema = kFallbackSchema;
  return {name(), description(), std::move(schema)};
}

}  // namespace velta
