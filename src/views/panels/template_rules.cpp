#include "views/panels/template_rules.h"

#include <QString>

#include "platform/text.h"
#include "state/qt_text.h"
#include "state/text_match.h"

namespace velta {

namespace {

bool isBlank(std::string_view text) { return trimWhitespace(text).empty(); }

}  // namespace

std::vector<TaskTemplate> filteredTemplates(const std::vector<TaskTemplate>& inCategory, std::string_view query,
                                            std::string_view localeName) {
  const std::string needle = trimWhitespace(query);
  if (needle.empty()) return inCategory;
  LocalizedTextMatcher matcher(needle, localeName);
  std::vector<TaskTemplate> found;
  for (const TaskTemplate& item : inCategory) {
    if (matcher.foundIn(item.title) || matcher.foundIn(item.prompt)) found.push_back(item);
  }
  return found;
}

std::optional<std::string> variableBadgeText(std::string_view prompt) {
  const size_t count = TaskTemplate::variables(prompt).size();
  if (count == 0) return std::nullopt;
  return std::to_string(count) + (count == 1 ? " variable" : " variables");
}

std::string fieldLabel(std::string_view name) {
  const QString lower = qs(name).toLower();
  QString label;
  label.reserve(lower.size());
  bool wordStart = true;
  for (qsizetype i = 0; i < lower.size(); ++i) {
    const QChar c = lower.at(i);
    if (c.isSpace()) {
      wordStart = true;
      label += c;
      continue;
    }
    if (!wordStart) {
      label += c;
      continue;
    }
    wordStart = false;
    // The first character of a word, a surrogate pair taken whole.
    const qsizetype length = c.isHighSurrogate() && i + 1 < lower.size() ? 2 : 1;
    label += lower.mid(i, length).toUpper();
    i += length - 1;
  }
  return label.toStdString();
}

bool allFilled(const std::vector<std::string>& names, const std::map<std::string, std::string>& values) {
  for (const std::string& name : names) {
    const auto value = values.find(name);
    if (value == values.end() || isBlank(value->second)) return false;
  }
  return true;
}

bool canSaveTemplate(std::string_view title, std::string_view prompt) { return !isBlank(title) && !isBlank(prompt); }

TaskTemplate newUserTemplate() {
  TaskTemplate item;
  item.id = Uuid::random();
  item.category = TemplateCategory::filesAndFolders;
  item.suggestedSafetyMode = SafetyMode::guarded;
  item.isBuiltIn = false;
  return item;
}

}  // namespace velta
