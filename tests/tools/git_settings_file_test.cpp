// git's settings format read and written in-process, against git itself: generated files of every
// construct the format has (sections old and new, subsections with escapes, quoting, escapes,
// continued lines, comments, returns, a byte-order mark, and what git refuses) read the same keys
// and values as `git config --list`, or are refused by both; a rewrite reads back in git as asked.
#include "exec/git_settings_file.h"

#include <gtest/gtest.h>

#include <random>

#include "support/test_support.h"

namespace velta {
namespace git_settings_file_test {
namespace {

using velta::testing::makeTempFolder;
using velta::testing::writeFile;

// The system's git, named by its path: the test compares with it.
const char* const kGit = "/usr/bin/git";

// Holds what git reads from a settings file, to compare with what gitsettings makes of the same
// text. randomSettings builds small files from a seeded generator, and gitList runs git on them
// and splits its output into keys and values. The first test compares parse with that list; the
// second changes keys through withValues and lets git read the result; the third resolves include
// paths from fixed text without running git. A key written without "=" has no value (nullopt),
// which stays distinct from an empty one throughout.
struct Listed {
  bool ok = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
};

// The environment is emptied and includes are off, so only the given file speaks. The path stands
// in single quotes in a shell line, so it must not contain one itself.
Listed gitList(const std::filesystem::path& file) {
  const std::string command = std::string("env -i GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent ") + kGit +
                              " config --no-includes --file '" + file.native() + "' --list -z 2>/dev/null; echo -n \"|$?\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  Listed listed;
  // The shell adds "|" and git's exit status after the list. The status is digits only, so the
  // last bar is the shell's even if a value holds one: "core.bare\ntrue\0|0" has it at 15, giving
  // ok, and the resize leaves the list alone.
  const size_t bar = out.rfind('|');
  listed.ok = out.substr(bar + 1) == "0";
  out.resize(bar);
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\0', at);
    if (end == std::string::npos) end = out.size();
    const std::string item = out.substr(at, end - at);
    // With -z an entry ends in a zero byte and its first newline parts key from value, so later
    // newlines belong to the value. No newline means the key had no "=".
    const size_t newline = item.find('\n');
    listed.entries.emplace_back(item.substr(0, newline), newline == std::string::npos
                                                             ? std::nullopt
                                                             : std::optional<std::string>(item.substr(newline + 1)));
    at = end + 1;
  }
  return listed;
}

// One random file of the format's constructs, valid and not.
std::string randomSettings(std::mt19937& random) {
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const std::vector<std::string> headers{
      "[core]", "[Core]", "[remote \"Origin\"]", "[a.B]", "[a.b \"c\"]", "[sec \"sp ace\"]", "[sec \"q\\\"uo\\\\te\"]",
      "[sec \"back\\slash\"]", "[x-1]", "[ \"empty\"]", "[sec \"x\"] ", "\t[core]", "[core] bare = true",
      // refused
      "[]", "[sec \"x\" ]", "[sec x]", "[se_c]", "[sec \"open]", "[core"};
  const std::vector<std::string> names{"bare", "fsmonitor", "Url", "k-2", "a1", "path"};
  // The caller appends a newline to each value, so "crlf\r" becomes a line ending in both
  // characters, while "lone\rreturn" keeps its return inside the line.
  const std::vector<std::string> values{"",
                                        "plain",
                                        " spaced  out ",
                                        "\"quoted # not a comment\"",
                                        "a # comment",
                                        "a ; comment",
                                        "tab\there",
                                        "\"in\\tquotes\\n\"",
                                        "esc\\\\aped\\\"",
                                        "\"\" lead",
                                        "con\\\ntinued",
                                        "\"con\\\ntinued in quotes\"",
                                        "half\"quoted \"  x",
                                        "crlf\r",
                                        "lone\rreturn",
                                        // refused
                                        "bad\\q",
                                        "\"unterminated",
                                        "\"broken\nline\""};
  std::string text = random() % 20 == 0 ? "\xef\xbb\xbf" : "";
  const int lines = 1 + int(random() % 6);
  for (int i = 0; i < lines; ++i) {
    // Draws 4 and 5 both reach the default, so a third of the lines are a name with a value.
    switch (random() % 6) {
      case 0: text += pick(headers) + "\n"; break;
      case 1: text += pick({"# a comment", "; another", "   ", ""}) + "\n"; break;
      case 2: text += "\t" + pick(names) + "\n"; break;
      case 3: text += pick({"", "\t", "  "}) + "9bad = x\n"; break;
      default: text += "\t" + pick(names) + pick({" = ", "=", "\t=\t"}) + pick(values) + "\n"; break;
    }
  }
  if (random() % 5 == 0 && !text.empty()) text.pop_back();  // no newline at the end
  // If the last newline was dropped just above, this runs on from the last line instead of
  // starting its own.
  if (random() % 7 == 0) text += "\tend = x\\";               // continued past the end
  return text;
}

TEST(GitSettingsFile, ReadsEveryConstructAsGitDoes) {
  ASSERT_EQ(::access(kGit, X_OK), 0) << "the comparison needs git at " << kGit;
  const auto folder = makeTempFolder("git-settings");
  std::mt19937 random(20261215);
  int refused = 0, read = 0;
  for (int round = 0; round < 120; ++round) {
    const std::string text = randomSettings(random);
    writeFile(folder / "config", text);
    const Listed git = gitList(folder / "config");
    const auto ours = gitsettings::parse(text);
    SCOPED_TRACE(::testing::PrintToString(text));
    // Must stop the test on a mismatch: once the two agree, git.ok also guarantees that ours holds
    // a value, which the loop below dereferences.
    ASSERT_EQ(ours.has_value(), git.ok);
    if (!git.ok) {
      ++refused;
      continue;
    }
    ++read;
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    for (const auto& entry : *ours) entries.emplace_back(entry.key, entry.value);
    EXPECT_EQ(entries, git.entries);
  }
  // Both kinds were met often enough to mean something.
  EXPECT_GT(refused, 12);
  // A round counts as either refused or read, so of 120 rounds at most 74 can be refused.
  EXPECT_GT(read, 45);
}

TEST(GitSettingsFile, ARewriteReadsBackInGitAsAsked) {
  const auto folder = makeTempFolder("git-settings-write");
  std::mt19937 random(7);
  const std::vector<std::optional<std::string>> values{std::nullopt, "", "plain", " lead and trail ", "quo\"te",
                                                       "back\\slash", "two\nlines", "# hash ; semi", "tab\tx"};
  int checked = 0;
  for (int round = 0; round < 120 && checked < 60; ++round) {
    // The leading header puts keys drawn before any other header into core. A byte-order mark,
    // when drawn, then stands on the second line instead of at the start.
    const std::string text = "[core]\n" + randomSettings(random);
    const auto entries = gitsettings::parse(text);
    if (!entries || entries->empty()) continue;
    // One key comes from the file, where it may occur several times. The other has the subsection
    // Up "x\y, whose quote and backslash both need escaping in a header.
    std::set<std::string> keys{(*entries)[random() % entries->size()].key, "remote.Up \"x\\y.url"};
    std::map<std::string, std::vector<std::optional<std::string>>> given;
    for (const auto& key : keys) {
      // A key in keys but absent from given must lose all its entries.
      if (random() % 4 == 0) continue;  // removed
      // The bound is drawn anew on each pass: n = 0 passes, n = 1 passes on half the draws and n =
      // 2 cannot, so a key gets one or two values.
      for (int n = 0; n <= int(random() % 2); ++n) given[key].push_back(values[random() % values.size()]);
    }
    const auto written = gitsettings::withValues(text, keys, given);
    SCOPED_TRACE(::testing::PrintToString(text));
    if (!written) {
      // Only a key no section can spell is refused.
      EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.find('.') == std::string::npos; }));
      continue;
    }
    ++checked;
    writeFile(folder / "config", *written);
    const Listed git = gitList(folder / "config");
    ASSERT_TRUE(git.ok) << *written;
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    for (const auto& entry : *entries) {
      if (keys.count(entry.key) == 0) expected.emplace_back(entry.key, entry.value);
    }
    for (const auto& [key, list] : given) {
      for (const auto& value : list) expected.emplace_back(key, value);
    }
    // Sorting by key alone, and stably, leaves open where in the file a changed key lands but
    // still checks the order of several values of one key.
    auto sorted = [](auto list) {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return list;
    };
    EXPECT_EQ(sorted(git.entries), sorted(expected)) << *written;
  }
  // Rounds with refused or empty files are skipped, so this keeps the test from passing on next to
  // nothing.
  EXPECT_GT(checked, 30);
}

TEST(GitSettingsFile, IncludedFilesAreResolvedAsGitDoes) {
  const auto entries = gitsettings::parse(
      "[include]\n\tpath = ../team.gitconfig\n\tpath = ~/.gitconfig.d/x\n\tpath = /abs/y\n\tpath = ~other/z\n"
      "[includeIf \"gitdir:~/work/\"]\n\tpath = sub/./w\n[includeif \"onbranch:main\"]\n\tpath\n[x]\n\tpath = no\n");
  ASSERT_TRUE(entries);
  // Relative paths start at the folder of the config file: ../team.gitconfig from /ws/.git gives
  // /ws/team.gitconfig. Conditions are not judged, so sub/w is listed although /ws is not under
  // ~/work. The ~other path, the path without a value and the one in [x] yield nothing.
  EXPECT_EQ(gitsettings::includedFiles(*entries, "/ws/.git/config", "/home/u"),
            (std::vector<std::string>{"/ws/team.gitconfig", "/home/u/.gitconfig.d/x", "/abs/y", "/ws/.git/sub/w"}));
}

}  // namespace
}  // namespace git_settings_file_test
}  // namespace velta
