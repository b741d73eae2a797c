#include "model/task_template.h"

#include <algorithm>

#include "platform/text.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

namespace {

// Calls `visit(start, length, name)` for each placeholder of `prompt`, left to right: the next
// "{{", the next "}}" after it, the text between trimmed of blanks (possibly empty). Stops at a
// "{{" with no later "}}". Listing and filling both walk this, so they never disagree.
template <typename Visit>
void scanPlaceholders(std::string_view prompt, Visit visit) {
  size_t at = 0;
  for (;;) {
    const size_t open = prompt.find("{{", at);
    if (open == std::string_view::npos) return;
    const size_t close = prompt.find("}}", open + 2);
    if (close == std::string_view::npos) return;
    visit(open, close + 2 - open, trimWhitespace(prompt.substr(open + 2, close - open - 2)));
    at = close + 2;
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
  scanPlaceholders(prompt, [&names](size_t, size_t, std::string name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  });
  return names;
}

std::string TaskTemplate::renderedPrompt(const std::map<std::string, std::string>& values) const {
  // Built in one pass into a new text, so an inserted value is never read as a placeholder.
  std::string text;
  text.reserve(prompt.size());
  size_t copied = 0;
  scanPlaceholders(prompt, [&](size_t start, size_t length, const std::string& name) {
    const auto value = values.find(name);
    if (name.empty() || value == values.end()) return;
    text.append(prompt, copied, start - copied);
    text += value->second;
    copied = start + length;
  });
  text.append(prompt, copied, std::string::npos);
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
