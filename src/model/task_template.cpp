#include "model/task_template.h"

#include <algorithm>

#include "platform/text.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

namespace {

void replaceAll(std::string& text, std::string_view pattern, std::string_view value) {
  if (pattern.empty()) return;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + value.size())) {
    text.replace(at, pattern.size(), value);
  }
}

}  // namespace

std::string_view defaultSymbol(TemplateCategory category) {
  switch (category) {
    case TemplateCategory::filesAndFolders:
      return "folder";
    case TemplateCategory::development:
      return "chevron.left.forwardslash.chevron.right";
    case TemplateCategory::automation:
      return "applescript";
    case TemplateCategory::data:
      return "tablecells";
    case TemplateCategory::systemInfo:
      return "cpu";
    case TemplateCategory::writing:
      return "text.quote";
  }
  return "folder";
}

std::string TaskTemplate::displaySymbol() const {
  return symbolName ? *symbolName : std::string(defaultSymbol(category));
}

std::vector<std::string> TaskTemplate::variables(std::string_view prompt) {
  std::vector<std::string> names;
  std::string_view rest = prompt;
  for (;;) {
    size_t open = rest.find("{{");
    if (open == std::string_view::npos) break;
    std::string_view afterOpen = rest.substr(open + 2);
    size_t close = afterOpen.find("}}");
    if (close == std::string_view::npos) break;
    std::string name = trimWhitespace(afterOpen.substr(0, close));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
    rest = afterOpen.substr(close + 2);
  }
  return names;
}

std::string TaskTemplate::renderedPrompt(const std::map<std::string, std::string>& values) const {
  std::string text = prompt;
  for (const auto& [name, value] : values) {
    replaceAll(text, "{{" + name + "}}", value);
    replaceAll(text, "{{ " + name + " }}", value);
  }
  return text;
}

TaskTemplate TaskTemplate::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<Uuid>(json, "id"),
          required<std::string>(json, "title"),
          required<TemplateCategory>(json, "category"),
          optional<std::string>(json, "symbolName"),
          required<std::string>(json, "prompt"),
          required<SafetyMode>(json, "suggestedSafetyMode"),
          required<bool>(json, "isBuiltIn")};
}

Json TaskTemplate::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "title", title);
  put(json, "category", category);
  put(json, "symbolName", symbolName);
  put(json, "prompt", prompt);
  put(json, "suggestedSafetyMode", suggestedSafetyMode);
  put(json, "isBuiltIn", isBuiltIn);
  return json;
}

}  // namespace velta
