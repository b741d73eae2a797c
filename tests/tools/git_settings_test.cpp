// The git settings a command may leave because they run nothing: checked against git's own list
// of settings (git help --config), so every row names settings git has, and none of what a row
// admits signs, names a file, takes a format or reaches into submodules.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "safety/programs/git_settings.h"

namespace velta {
namespace git_settings_test {
namespace {

std::string lowered(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every key git documents, as `git config --list` spells one: a subsection written «v».
std::set<std::string> documentedKeys() {
  std::set<std::string> keys;
  if (FILE* git = popen("git help --config 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, git)) {
      std::string key = line;
      while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
      if (key.find('.') == std::string::npos || key.find('*') != std::string::npos) continue;
      for (size_t at; (at = key.find('<')) != std::string::npos;) key.replace(at, key.find('>', at) - at + 1, "v");
      const size_t first = key.find('.'), last = key.rfind('.');
      keys.insert(lowered(key.substr(0, first)) + key.substr(first, last - first) + lowered(key.substr(last)));
    }
    pclose(git);
  }
  return keys;
}

TEST(InertGitSettings, EveryRowSaysWhyAndNamesSettingsGitHas) {
  const std::set<std::string> documented = documentedKeys();
  for (const InertGitSettings& row : inertGitSettings()) {
    EXPECT_FALSE(row.why.empty()) << row.section;
    if (documented.empty() || row.names == "*") continue;
    for (size_t at = 1; at < row.names.size();) {
      const size_t end = row.names.find(' ', at);
      const std::string name(row.names.substr(at, end - at));
      at = end + 1;
      const std::string key = std::string(row.section) +
                              (row.subsection == InertGitSettings::Subsection::named ? ".v." : ".") + name;
      // The names git writes without documenting them in the list (as git init does).
      if (key == "core.repositoryformatversion" || key == "core.logallrefupdates") continue;
      bool listed = documented.count(key) != 0;
      for (const std::string& other : documented) listed = listed || lowered(other) == key;
      EXPECT_TRUE(listed) << key << " is no setting git documents";
    }
  }
}

// What runs a program, reads a file or signs is never inert, whatever its section: generated from
// git's list, each documented key is judged by what its name says it does.
TEST(InertGitSettings, NothingAdmittedSignsReadsAFileOrTakesAFormat) {
  const std::set<std::string> documented = documentedKeys();
  if (documented.empty()) GTEST_SKIP() << "git lists no settings here";
  static const char* const kWords[] = {"sign",   "gpg",      "template", "program", "editor",    "pager",
                                       "hook",   "helper",   "tool",     "driver",  "filter",    "textconv",
                                       "askpass", "proxy",   "insteadof", "external", "exec"};
  // A name ending so names a command, a format, or a file or folder git reads (not
  // rebase.abbreviateCommands, core.repositoryFormatVersion); core.quotePath only prints paths
  // quoted.
  static const char* const kEndings[] = {"command", "cmd", "format", "file", "path", "dir"};
  size_t admitted = 0;
  for (const std::string& key : documented) {
    if (!settingRunsNothing(key, "x")) continue;
    ++admitted;
    // Colours, columns and hints: switches and colour names, whatever command a name is about.
    if (inertGitSettingRow(key)->names == "*") continue;
    const std::string name = lowered(key.substr(key.rfind('.') + 1));
    for (const char* word : kWords) EXPECT_EQ(name.find(word), std::string::npos) << key << " (" << word << ")";
    for (const char* ending : kEndings) {
      EXPECT_TRUE(!name.ends_with(ending) || key == "core.quotepath") << key << " (" << ending << ")";
    }
  }
  EXPECT_GT(admitted, 50u) << "the widened list admits git's display settings";
}

TEST(InertGitSettings, Samples) {
  struct Row {
    const char* key;
    const char* value;
    bool inert;
  };
  for (const Row& row : {
           Row{"color.ui", "always", true},
           Row{"color.diff.meta", "blue bold", true},
           Row{"core.quotepath", "false", true},
           Row{"status.short", "true", true},
           Row{"log.date", "iso", true},
           Row{"branch.sort", "-committerdate", true},
           Row{"remote.origin.url", "https://example.org/r.git", true},
           Row{"remote.origin.url", "ext::sh -c p.sh", false},
           Row{"submodule.m.update", "!p.sh", false},
           Row{"submodule.active", ".", true},
           Row{"submodule.recurse", "true", false},
           Row{"commit.gpgsign", "true", false},
           Row{"log.showsignature", "true", false},
           Row{"rebase.instructionformat", "%G?", false},
           Row{"pretty.mine", "%G?", false},
           Row{"core.pager", "less", false},
           Row{"diff.submodule", "log", false},
           Row{"status.submodulesummary", "true", false},
           Row{"color", "always", false},
           Row{"color.", "always", false},
       }) {
    EXPECT_EQ(settingRunsNothing(row.key, std::string(row.value)), row.inert) << row.key << " = " << row.value;
  }
}

}  // namespace
}  // namespace git_settings_test
}  // namespace velta
