#include "tools/tool_registry.h"

#include <cmath>

#include "platform/text.h"
#include "safety/policy/policy_ruling.h"

namespace velta {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool isIntegral(double x) { return std::fmod(x, 1.0) == 0; }

std::string_view actualType(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      return "null";
    case JSONValue::Kind::boolean:
      return "boolean";
    case JSONValue::Kind::number:
      return isIntegral(*value.asNumber()) ? "integer" : "number";
    case JSONValue::Kind::string:
      return "string";
    case JSONValue::Kind::array:
      return "array";
    case JSONValue::Kind::object:
      return "object";
  }
  return "null";
}

bool fits(const JSONValue& value, std::string_view expected) {
  using Kind = JSONValue::Kind;
  if (expected == "integer") return value.kind() == Kind::number && isIntegral(*value.asNumber());
  if (expected == "number") return value.kind() == Kind::number;
  if (expected == "boolean") return value.kind() == Kind::boolean;
  if (expected == "string") return value.kind() == Kind::string;
  if (expected == "array") return value.kind() == Kind::array;
  if (expected == "object") return value.kind() == Kind::object;
  return true;  // any other word is not tested
}

}  // namespace

ToolRegistry::ToolRegistry(std::vector<std::shared_ptr<const Tool>> tools) {
  for (auto& tool : tools) {
    if (!tool || toolsByName_.count(tool->name())) continue;
    toolsByName_.emplace(tool->name(), tool);
    tools_.push_back(std::move(tool));
  }
}

std::vector<std::string> ToolRegistry::toolNames() const {
  std::vector<std::string> names;
  for (const auto& tool : tools_) names.push_back(tool->name());
  return names;
}

std::vector<ToolSpec> ToolRegistry::toolSpecs() const {
  std::vector<ToolSpec> specs;
  for (const auto& tool : tools_) specs.push_back(tool->toolSpec());
  return specs;
}

std::shared_ptr<const Tool> ToolRegistry::tool(const std::string& name) const {
  auto it = toolsByName_.find(name);
  return it == toolsByName_.end() ? nullptr : it->second;
}

ToolResult ToolRegistry::execute(const ToolCall& call, const ToolExecutionContext& context) const {
  ToolExecutionResult result;
  if (auto tool = this->tool(call.name)) {
    result = run(*tool, call, context);
  } else {
    result = ToolExecutionResult::failure("Unknown tool \u201c" + call.name + "\u201d. Available tools: " +
                                          joined(toolNames()) + ".");
  }
  // The result goes back to the model as JSON text; names and outputs may hold any bytes.
  std::vector<std::string> notes;
  for (const std::string& note : result.notes) notes.push_back(repairUtf8(note));
  return {call.id, repairUtf8(result.text), result.isError, std::move(notes)};
}

ToolExecutionResult ToolRegistry::run(const Tool& tool, const ToolCall& call,
                                      const ToolExecutionContext& context) const {
  std::string text = trimWhitespaceAndNewlines(call.argumentsJSON);
  JSONValue arguments = JSONValue::emptyObject();
  if (!text.empty()) {
    std::optional<JSONValue> parsed = JSONValue::parse(text);
    if (!parsed) {
      return ToolExecutionResult::failure("The arguments for " + call.name +
                                          " were not valid JSON. Re-issue the call with a well-formed JSON object.");
    }
    if (!parsed->asObject()) {
      return ToolExecutionResult::failure("The arguments for " + call.name + " must be a JSON object, got: " +
                                          graphemePrefix(text, 100) + ".");
    }
    arguments = std::move(*parsed);
  }
  if (auto message = validate(arguments, tool.parametersSchema(), call.name)) {
    return ToolExecutionResult::failure(*message);
  }
  try {
    return tool.execute(arguments, context);
  } catch (const ToolCancelled&) {
    throw ToolCancelled();
  } catch (const PolicyDenied& denied) {
    return ToolExecutionResult::failure("Action denied by the safety policy: " + denied.reason());
  } catch (const std::exception& error) {
    std::string description = error.what();
    if (description.empty()) description = "unknown error";
    return ToolExecutionResult::failure(call.name + " failed: " + description);
  } catch (...) {
    return ToolExecutionResult::failure(call.name + " failed: unknown error");
  }
}

std::optional<std::string> ToolRegistry::validate(const JSONValue& arguments, const JSONValue& schema,
                                                  std::string_view toolName) {
  const JSONValue::Object* args = arguments.asObject();
  if (args == nullptr || schema.asObject() == nullptr) return std::nullopt;
  if (const JSONValue* required = schema.member("required"); required && required->asArray()) {
    for (const auto& element : *required->asArray()) {
      const std::string* key = element.asString();
      if (key && !args->count(*key)) {
        return std::string(toolName) + ": missing required parameter `" + *key + "`.";
      }
    }
  }
  const JSONValue* properties = schema.member("properties");
  if (properties == nullptr || properties->asObject() == nullptr) return std::nullopt;
  for (const auto& [key, value] : *args) {
    const JSONValue* property = properties->member(key);
    const JSONValue* type = property ? property->member("type") : nullptr;
    if (type == nullptr || type->asString() == nullptr) continue;
    if (auto message = typeMismatch(value, *type->asString(), key, toolName)) return message;
  }
  return std::nullopt;
}

std::optional<std::string> ToolRegistry::typeMismatch(const JSONValue& value, std::string_view expected,
                                                      std::string_view key, std::string_view toolName) {
  if (fits(value, expected)) return std::nullopt;
  return std::string(toolName) + ": parameter `" + std::string(key) + "` should be " + std::string(expected) +
         ", got " + std::string(actualType(value)) + ".";
}

}  // namespace velta
