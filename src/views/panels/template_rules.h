// The template sheets' decisions as plain functions: the browser's search, the placeholder count
// badge, the fill sheet's field labels and its ready test, and the editor's Save test. A blank
// text is one that is empty once spaces and tabs are trimmed from its ends; line breaks count.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/task_template.h"

namespace velta {

// The templates of `inCategory` (one category, in list order) that the query finds, in the same
// order: the query is trimmed of blanks; an empty one finds all; otherwise a template is found
// when its title, else its prompt, contains it, letter case ignored as the user's locale sees it.
std::vector<TaskTemplate> filteredTemplates(const std::vector<TaskTemplate>& inCategory, std::string_view query,
                                            std::string_view localeName = {});

// "1 variable", "3 variables": the count of distinct placeholder names; none without placeholders.
std::optional<std::string> variableBadgeText(std::string_view prompt);

// A placeholder name as a field label: each word (split at white space) with its first letter in
// upper case and the rest in lower case ("FOLDER name" reads "Folder Name").
std::string fieldLabel(std::string_view name);

// True when every name has a value that is not blank; a name never typed into counts as empty.
bool allFilled(const std::vector<std::string>& names, const std::map<std::string, std::string>& values);

// The editor's Save: title and prompt both not blank.
bool canSaveTemplate(std::string_view title, std::string_view prompt);

// What "New Template" starts from: a fresh id, empty texts, Files & Folders, Guarded, no symbol.
TaskTemplate newUserTemplate();

}  // namespace velta
