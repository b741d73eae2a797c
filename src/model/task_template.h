// TaskTemplate: a reusable task prompt with a title, a category and an optional symbol. Its
// prompt may hold placeholders written as a name in double braces ("{{folder}}"), which the user
// fills in before the prompt becomes a task. The built-in library is in template_library.h; the
// user's own templates are stored in templates.json. Plain values; safe to copy between threads.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"
#include "model/safety_mode.h"
#include "platform/uuid.h"

namespace velta {

enum class TemplateCategory { filesAndFolders, development, automation, data, systemInfo, writing };

template <>
struct EnumNames<TemplateCategory> {
  static constexpr std::array<std::string_view, 6> names{"filesAndFolders", "development", "automation",
                                                         "data",            "systemInfo",  "writing"};
};

// The symbol shown for a template of `category` that has none of its own.
std::string_view defaultSymbol(TemplateCategory category);

struct TaskTemplate {
  Uuid id;
  std::string title;
  TemplateCategory category = TemplateCategory::filesAndFolders;
  std::optional<std::string> symbolName;
  std::string prompt;
  SafetyMode suggestedSafetyMode = SafetyMode::guarded;
  bool isBuiltIn = false;

  // `symbolName` when present (even empty), else the category's default symbol.
  std::string displaySymbol() const;

  // The distinct placeholder names of `prompt` in order of first appearance, each trimmed of
  // tabs and spaces (not line breaks). Scanning stops at a "{{" with no later "}}".
  static std::vector<std::string> variables(std::string_view prompt);

  // The prompt with every placeholder that `variables` lists and `values` holds replaced by its
  // value, however its blanks are spelled; placeholders without a value stay as written, and an
  // inserted value is taken literally (a value "{{b}}" is not filled again).
  std::string renderedPrompt(const std::map<std::string, std::string>& values) const;

  static TaskTemplate fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const TaskTemplate&, const TaskTemplate&) = default;
};

}  // namespace velta
