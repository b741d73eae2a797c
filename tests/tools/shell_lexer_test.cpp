/*
 * Tests the building blocks of command analysis one by one, mostly on plain strings. A command
 * line is cut into pipelines and segments, a segment is scanned into words and redirections, and
 * the words are peeled of wrappers; the tests for peeling start from scanned words, so a scanning
 * error shows up there too. Further tests cover substitutions, path resolution, stored rules and
 * fork bombs. Two path tests build symbolic links in the temporary folder, since their answers
 * depend on the real file system.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "safety/analysis/shell_fork_bomb.h"
#include "safety/shell/shell_lexer.h"
#include "safety/places/shell_paths.h"
#include "safety/places/shell_real_paths.h"
#include "safety/analysis/shell_rules.h"
#include "safety/shell/shell_split.h"
#include "safety/shell/shell_words.h"
#include "safety/analysis/shell_wrappers.h"

namespace velta::ShellCommandAnalyzer {
namespace shell_lexer_test {
namespace {

using Words = std::vector<std::string>;

// ---- splitting ----

struct SplitCase {
  const char* name;
  std::string command;
  std::vector<Words> pipelines;  // segments of each pipeline
};

// Makes GoogleTest print the row's name instead of the bytes of the struct when a row fails.
void PrintTo(const SplitCase& row, std::ostream* os) { *os << row.name; }

class SplitIntoPipelines : public ::testing::TestWithParam<SplitCase> {};

// Only the segments are compared, so a row says where the text is cut but not which operator cut
// it: `a;b` and `a || b` expect the same result.
TEST_P(SplitIntoPipelines, CutsAsBashReadsIt) {
  std::vector<Words> got;
  for (const auto& p : splitIntoPipelines(GetParam().command)) got.push_back(p.segments);
  EXPECT_EQ(got, GetParam().pipelines) << GetParam().command;
}

// In the worked example `&&`, `;` and the last `&` end a pipeline, `|` only ends a segment, and
// the `&` of `2>&1` cuts nothing because it follows `>`. Pieces without content are dropped, so
// `;;` gives no pipeline at all. Operators inside quotes or after a backslash are ordinary text,
// and a quote that is not closed takes everything up to the end.
INSTANTIATE_TEST_SUITE_P(
    Lexing, SplitIntoPipelines,
    ::testing::Values(
        SplitCase{"worked_example", "cd src && make 2>&1 | tee log.txt; echo done &",
                  {{"cd src"}, {"make 2>&1", "tee log.txt"}, {"echo done"}}},
        SplitCase{"empty", "", {}}, SplitCase{"blank", "  \t \n ", {}}, SplitCase{"only_semicolons", ";;", {}},
        SplitCase{"only_and_and", "&&", {}},
        SplitCase{"escaped_semicolon", "a\\;b", {{"a\\;b"}}},
        SplitCase{"quoted_semicolon", "'a;b'", {{"'a;b'"}}},
        SplitCase{"semicolon", "a;b", {{"a"}, {"b"}}},
        SplitCase{"ampersand_after_redirect_only", "cmd &> out.txt", {{"cmd"}, {"> out.txt"}}},
        SplitCase{"input_duplication", "cat <&3", {{"cat <&3"}}},
        SplitCase{"pipe_and", "a |& b", {{"a", "b"}}}, SplitCase{"pipe", "a | b", {{"a", "b"}}},
        SplitCase{"or", "a || b", {{"a"}, {"b"}}},
        SplitCase{"background_then_command", "a &b", {{"a"}, {"b"}}},
        SplitCase{"unclosed_quote_keeps_the_rest", "echo 'abc; rm x", {{"echo 'abc; rm x"}}},
        SplitCase{"escaped_quote_inside_double_quotes", "echo \"a\\\"; b\"; c", {{"echo \"a\\\"; b\""}, {"c"}}},
        SplitCase{"line_feed", "a\nb", {{"a"}, {"b"}}},
        SplitCase{"crlf_ends_the_line_too", "a\r\nb", {{"a"}, {"b"}}},
        SplitCase{"quote_then_combining_mark_closes", "echo 'x'\u0301; b", {{"echo 'x'\u0301"}, {"b"}}},
        SplitCase{"trailing_pipe", "a |", {{"a"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- words ----

struct WordsCase {
  // One row type serves three suites; what the expected list holds depends on the suite: the words
  // of a segment, the words left after peeling, or the bodies of substitutions.
  const char* name;
  std::string input;
  Words expected;
};

void PrintTo(const WordsCase& row, std::ostream* os) { *os << row.name; }

// The words as scanSimpleCommand() reads them, redirections aside.
Words wordsOf(std::string_view segment) { return scanSimpleCommand(segment).words; }

class Tokenize : public ::testing::TestWithParam<WordsCase> {};
// Quotes are removed but still make a word: `''` gives one empty word, while blanks alone give
// none.
TEST_P(Tokenize, SplitsAtBlanksOutsideQuotes) { EXPECT_EQ(wordsOf(GetParam().input), GetParam().expected); }
// A `#` starts a comment only at the beginning of an unquoted word, so `a#b` and `'#c'` are kept.
// In `sh # note > f` the comment also swallows what looks like a redirection.
INSTANTIATE_TEST_SUITE_P(
    Lexing, Tokenize,
    ::testing::Values(WordsCase{"quotes_removed", "grep 'a b' \"c\"d ''", {"grep", "a b", "cd", ""}},
                      WordsCase{"empty_quotes", "''", {""}}, WordsCase{"blanks_only", "   ", {}},
                      WordsCase{"comment_ends_the_words", "sh # note > f", {"sh"}},
                      WordsCase{"hash_inside_or_quoted_is_a_word", "echo a#b '#c' \\#d", {"echo", "a#b", "#c", "#d"}},
                      WordsCase{"tabs_and_runs", "a\t\t b", {"a", "b"}},
                      // As bash reads them: a backslash escapes the blank, and a quote inside double quotes.
                      WordsCase{"backslash_escapes_a_blank", "a\\ b", {"a b"}},
                      WordsCase{"backslash_escapes_a_double_quote", "\"a\\\"b\"", {"a\"b"}}),
    [](const auto& info) { return std::string(info.param.name); });

class StripWrappers : public ::testing::TestWithParam<WordsCase> {};
// Peeling repeats until a word is neither an assignment nor a wrapper: `env FOO=1 nohup sudo id`
// loses env, FOO=1 and nohup. It stops at sudo, which has to stay visible for the rules to judge.
TEST_P(StripWrappers, PeelsAssignmentsAndWrappers) {
  EXPECT_EQ(peelCommand(wordsOf(GetParam().input)).words, GetParam().expected);
}
// An option's value must go with the option: in `nice -n 10 rm x`, leaving the 10 behind would
// make it look like the command. Wrappers are recognised by path and with a leading backslash too.
// If nothing but assignments or options remains, the list is empty.
INSTANTIATE_TEST_SUITE_P(
    Lexing, StripWrappers,
    ::testing::Values(WordsCase{"env_nohup", "env FOO=1 nohup sudo id", {"sudo", "id"}},
                      WordsCase{"option_value_skipped", "nice -n 10 rm x", {"rm", "x"}},
                      WordsCase{"assignment_alone", "FOO=bar", {}}, WordsCase{"env_options_only", "env -i", {}},
                      WordsCase{"digit_first_name", "1X=2 cmd", {"cmd"}},
                      WordsCase{"dot_is_not_a_name_character", "a.b=c cmd", {"a.b=c", "cmd"}},
                      WordsCase{"option_is_not_an_assignment", "-a=b cmd", {"-a=b", "cmd"}},
                      WordsCase{"wrapper_by_path", "/usr/bin/env sudo id", {"sudo", "id"}},
                      WordsCase{"wrapper_escaped", "\\nohup rm x", {"rm", "x"}},
                      WordsCase{"invalid_utf8_name", "\xff=1 cmd", {"\xff=1", "cmd"}}),
    [](const auto& info) { return std::string(info.param.name); });

class CommandSubstitutions : public ::testing::TestWithParam<WordsCase> {};
// Just the outermost bodies are reported. `echo $(a $(b))` gives the single body `a $(b)`; the
// inner one can be found by searching that body again.
TEST_P(CommandSubstitutions, FindsOutermostBodies) {
  Words bodies;
  for (const auto& substitution : findSubstitutions(GetParam().input)) bodies.push_back(substitution.body);
  EXPECT_EQ(bodies, GetParam().expected);
}
// Finding the right closing parenthesis is the hard part. Those in quotes, after a backslash or
// behind a case pattern do not close the body; ending at one of them would cut off the commands
// that follow it, such as the rm in the case rows. The word case counts only where a command can
// stand, so `$(echo case)` ends normally. Substitutions in single quotes are reported although
// bash would not run them.
INSTANTIATE_TEST_SUITE_P(
    Lexing, CommandSubstitutions,
    ::testing::Values(WordsCase{"dollar_paren", "echo $(rm -rf /)", {"rm -rf /"}},
                      WordsCase{"unclosed_empty", "echo $(", {}},
                      WordsCase{"unclosed_backtick", "a `b", {"b"}},
                      WordsCase{"nested_is_one_body", "echo $(a $(b))", {"a $(b)"}},
                      WordsCase{"inside_single_quotes_still_found", "echo '$(x)' `y`", {"x", "y"}},
                      WordsCase{"blank_body_dropped", "echo $(  ) ` `", {}},
                      // A parenthesis that closes nothing in bash ends nothing here either.
                      WordsCase{"case_pattern", "echo \"$(case x in x) rm -rf ~/x;; esac)\"",
                                {"case x in x) rm -rf ~/x;; esac"}},
                      WordsCase{"case_patterns_nested", "echo $( (case a in a|b) x;; (c) y;; esac); z)",
                                {"(case a in a|b) x;; (c) y;; esac); z"}},
                      WordsCase{"case_then_subshell", "$(case a in a) x;; esac; (y))", {"case a in a) x;; esac; (y)"}},
                      WordsCase{"parenthesis_in_single_quotes", "bash <(echo 'a) rm -rf ~/x')", {"echo 'a) rm -rf ~/x'"}},
                      WordsCase{"parenthesis_in_double_quotes", "$(echo \")\" $(rm x))", {"echo \")\" $(rm x)"}},
                      WordsCase{"escaped_parenthesis", "$(echo \\) rm x)", {"echo \\) rm x"}},
                      WordsCase{"case_as_an_argument", "$(echo case) rm x", {"echo case"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- redirection ----

struct RedirectCase {
  const char* name;
  std::string segment;
  // Empty when the segment writes to no file.
  std::optional<std::string> target;
};

void PrintTo(const RedirectCase& row, std::ostream* os) { *os << row.name; }

class RedirectionTarget : public ::testing::TestWithParam<RedirectCase> {};
// The first output target as scanSimpleCommand() reads the segment.
std::optional<std::string> firstOutputTarget(std::string_view segment) {
  // Redirections are looked at in the order they were scanned, so the first output wins.
  for (const auto& redirection : scanSimpleCommand(segment).redirections) {
    // Other kinds are passed over: `sort < in.txt` reports nothing, and `cmd 2>&1 >> log.txt`
    // reports log.txt rather than the duplicated descriptor.
    if (redirection.kind == Redirection::Kind::output) return redirection.target;
  }
  return std::nullopt;
}

TEST_P(RedirectionTarget, ReportsTheFirstRealTarget) {
  EXPECT_EQ(firstOutputTarget(GetParam().segment), GetParam().target);
}
// The target comes back without its quotes and as one word, `my file`. A quoted `'>'` is an
// argument, and an operator with nothing behind it has no target.
INSTANTIATE_TEST_SUITE_P(
    Lexing, RedirectionTarget,
    ::testing::Values(RedirectCase{"quoted_target_whole", "echo hi > 'my file'", "my file"},
                      RedirectCase{"duplication_only", "cmd 2>&1", std::nullopt},
                      RedirectCase{"after_duplication", "cmd 2>&1 >> log.txt", "log.txt"},
                      RedirectCase{"quoted_operator", "echo '>' x", std::nullopt},
                      RedirectCase{"clobber_form", "cmd >| f", "f"},
                      RedirectCase{"append_no_space", "echo x>>out", "out"},
                      RedirectCase{"at_end", "echo >", std::nullopt},
                      RedirectCase{"input_is_not_output", "sort < in.txt", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- paths ----

TEST(ShellPaths, ResolveAgainstWorkingFolderAndHome) {
  // The working folder is /w/a and the home folder /h in all rows. `~+` stands for the working
  // folder, and a tilde with an unknown user name stays an ordinary file name.
  struct Row {
    std::string word;
    std::string expected;
  } rows[] = {
      {"../x", "/w/x"},         {"~", "/h"},          {"$HOME/", "/h"},   {"~/x/", "/h/x"},
      {"$HOME/a/./b", "/h/a/b"}, {"~no-such-user-x", "/w/a/~no-such-user-x"}, {"${HOME}", "/h"},
      {"~root/x", "/root/x"}, {"~+/x", "/w/a/x"},
      {"/etc//hosts", "/etc/hosts"}, {"/..", "/"},   {"", "/w/a"},       {"a/../../..", "/"},
  };
  // For `a/../../..` the path goes from /w/a/a back to /w/a, then /w, then the root; further `..`
  // at the root stay there. An empty word resolves to the working folder itself.
  for (const auto& row : rows) EXPECT_EQ(resolvePathInFolder(row.word, "/w/a", "/h"), row.expected) << row.word;
}

TEST(ShellPaths, DotDotLeavesTheRealParentOfASymbolicLink) {
  auto root = std::filesystem::temp_directory_path() / "dotdot";
  std::filesystem::create_directories(root / "real" / "inner");
  std::filesystem::create_directories(root / "ws");
  // The link sits in the workspace but leads to a folder outside it.
  std::filesystem::create_directory_symlink(root / "real" / "inner", root / "ws" / "link");
  // «link/..» is the folder that holds the link's target, as the kernel resolves it.
  const std::string workspace = standardizedFolder(root / "ws");
  // Following the link first gives real/inner, its parent is real, and x lies there. Removing
  // `link/..` as text would give ws/x instead, a path that seems to be inside the workspace.
  EXPECT_EQ(resolvePathInFolder("link/../x", workspace, "/h"), (root / "real" / "x").string());
  EXPECT_FALSE(isInsideWorkspace(resolvePathInFolder("link/../x", workspace, "/h"), root / "ws"));
  EXPECT_EQ(standardizePath("a/../b"), "a/../b");  // a relative path keeps its «..»
}

// Inside an analysis real paths are found one component at a time and remembered; the answers
// must stay those of realpath(3) for every shape of link.
TEST(ShellPaths, RememberedRealPathsAreRealpathsAnswers) {
  namespace fs = std::filesystem;
  // Standardized first, so that a temporary folder that is itself reached through a link does not
  // add links to the paths under test.
  const fs::path root = fs::path(standardizedFolder(fs::temp_directory_path())) / "real-paths";
  fs::create_directories(root / "d" / "e");
  std::ofstream(root / "file") << "x";
  // A relative target counts from the folder that holds the link, an absolute one starts again at
  // the root; the two need different handling when a path is walked by components.
  fs::create_directory_symlink("d", root / "rel");
  fs::create_directory_symlink(root / "d" / "e", root / "abs");
  fs::create_directory_symlink(".", root / "here");
  fs::create_directory_symlink("..", root / "d" / "up");
  // Links that never arrive: one points to itself, and ping and pong point to each other. The walk
  // must give up as realpath does instead of going round.
  fs::create_symlink("loop", root / "loop");
  fs::create_symlink("ping", root / "pong");
  fs::create_symlink("pong", root / "ping");
  fs::create_symlink("nowhere/x", root / "dangling");
  fs::create_symlink("file", root / "to_file");
  // A chain of 45 links that ends at the folder c45. Linux follows at most 40 links in one lookup,
  // so c0 lies beyond the limit, c5 needs exactly 40 and c10 needs 35.
  for (int i = 0; i < 45; ++i) fs::create_symlink("c" + std::to_string(i + 1), root / ("c" + std::to_string(i)));
  fs::create_directories(root / "c45");
  const std::string r = root.string();
  std::string through41 = r;
  // Passes 41 times through a link to the same folder, which exceeds the limit without any loop or
  // chain.
  for (int i = 0; i < 41; ++i) through41 += "/here";
  const std::string paths[] = {
      r, r + "/d/e", r + "/rel/e", r + "/abs/../e", r + "/rel/up/rel/up/d", r + "/here/here/d/../file",
      r + "/loop", r + "/loop/x", r + "/ping/x", r + "/dangling", r + "/dangling/y", r + "/to_file",
      r + "/to_file/", r + "/file/..", r + "/file/x", r + "/missing/../d", r + "/c0", r + "/c5/x", r + "/c10",
      through41 + "/d", r + "/d/up/d/up/here/abs/..", "/", "/..", "/proc/self/cwd",
  };
  // The reference answer. With a null buffer realpath allocates the result by malloc, hence the
  // free deleter; a failure returns null and becomes an empty string.
  auto plain = [](const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
  };
  std::vector<std::optional<std::string>> locatedPlain;
  // Has to be collected before the scope below exists, so that these answers come from lookups
  // without anything remembered.
  for (const auto& path : paths) locatedPlain.push_back(realLocation(path));
  RealPathScope scope;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from what the first found
    for (size_t i = 0; i < std::size(paths); ++i) {
      // No answer is compared as an empty string, so a failed lookup must fail in both.
      EXPECT_EQ(scope.realPath(paths[i]).value_or(""), plain(paths[i])) << paths[i];
      // Being inside the scope may change how the location is found, but not the result.
      EXPECT_EQ(realLocation(paths[i]), locatedPlain[i]) << paths[i];
    }
  }
  // Removes the links themselves without following them. Creating a link throws if the name is
  // taken, so leftovers would break the next run.
  fs::remove_all(root);
}

TEST(ShellPaths, InsideWorkspaceComparesWholeComponents) {
  // A plain prefix test would accept this, because the text /w/ab begins with /w/a.
  EXPECT_FALSE(isInsideWorkspace("/w/ab", "/w/a"));
  EXPECT_TRUE(isInsideWorkspace("/w/a", "/w/a"));
  // A slash at the end of the workspace path makes no difference.
  EXPECT_TRUE(isInsideWorkspace("/w/a/b", "/w/a/"));
  EXPECT_FALSE(isInsideWorkspace("/w", "/w/a"));
}

TEST(ShellPaths, UnresolvableWords) {
  EXPECT_FALSE(isUnresolvable("$HOME/x"));
  EXPECT_FALSE(isUnresolvable("${HOME}/x"));
  // The variable has to be a whole component; here its value would run into the x and name some
  // other path.
  EXPECT_TRUE(isUnresolvable("${HOME}x"));
  EXPECT_TRUE(isUnresolvable("$HOME/$X"));
  EXPECT_TRUE(isUnresolvable("~-/x"));  // the previous folder
  // Brace expansion turns one word into several, so there is no single path to check.
  EXPECT_TRUE(isUnresolvable("{~,x}"));
  EXPECT_TRUE(isUnresolvable("a{1..3}"));
  // An empty pair of braces is not expanded by bash and stays literal, as in the arguments of find
  // -exec.
  EXPECT_FALSE(isUnresolvable("./{}"));
  EXPECT_TRUE(isUnresolvable("$(pwd)/x"));
  EXPECT_TRUE(isUnresolvable("`pwd`/x"));
  EXPECT_FALSE(isUnresolvable("~/x"));
}

// ---- rules and patterns ----

TEST(ShellRules, MatchLeadingWordsExactly) {
  // The first rule has the right pattern but belongs to another tool, and the second is blank; the
  // lookup has to pass both and return the third.
  std::vector<StoredPolicyRule> rules{{"osascript", "brew list"}, {"bash", "  "}, {"bash", "brew list"},
                                      {"bash", "git"}};
  EXPECT_EQ(matchRule({"brew", "list", "--versions"}, rules, "bash"), (StoredPolicyRule{"bash", "brew list"}));
  EXPECT_EQ(matchRule({"brew", "install", "wget"}, rules, "bash"), std::nullopt);
  EXPECT_EQ(matchRule({"brew"}, rules, "bash"), std::nullopt);  // fewer words than the pattern
  EXPECT_EQ(matchRule({"git", "push"}, rules, "bash"), (StoredPolicyRule{"bash", "git"}));
  EXPECT_EQ(matchRule({"Brew", "list"}, rules, "bash"), std::nullopt);
  EXPECT_EQ(matchRule({"/usr/bin/git"}, rules, "bash"), std::nullopt);  // allow rules compare as written
  // An empty pattern has no words that could differ. It must match nothing, or one such rule would
  // cover all commands.
  EXPECT_EQ(matchRule({"brew", "list"}, {{"bash", ""}}, "bash"), std::nullopt);
}

TEST(ShellRules, DenyRulesCompareCommandNames) {
  // Deny rules reduce the command to its bare name on both sides: /usr/local/bin/npm meets the
  // rule for npm, and the rule written with /opt/bin also catches plain terraform. The remaining
  // words are still compared exactly, so Publish is not publish.
  std::vector<StoredPolicyRule> rules{{"bash", "npm publish"}, {"bash", "/opt/bin/terraform destroy"}};
  EXPECT_TRUE(matchDenyRule({"/usr/local/bin/npm", "publish"}, rules));
  EXPECT_TRUE(matchDenyRule({"\\npm", "publish", "--tag", "beta"}, rules));
  EXPECT_TRUE(matchDenyRule({"terraform", "destroy"}, rules));
  EXPECT_FALSE(matchDenyRule({"npm", "Publish"}, rules));
}

TEST(ShellRules, RememberPattern) {
  EXPECT_EQ(rememberPattern({}), "");
  EXPECT_EQ(rememberPattern({"ls"}), "ls");
  EXPECT_EQ(rememberPattern({"ls", "-la"}), "ls");
  // The pattern is the command plus the next word, if that is not an option; -g and x are left
  // out.
  EXPECT_EQ(rememberPattern({"npm", "install", "-g", "x"}), "npm install");
  // Only whole words: none that matching would split or drop.
  EXPECT_EQ(rememberPattern({"", "python3", "setup.py"}), "");
  EXPECT_EQ(rememberPattern({"python3", "", "hello.py"}), "");
  EXPECT_EQ(rememberPattern({"git", "a b"}), "");
  // An option is dropped before its blank could matter, unlike the second word of the line above.
  EXPECT_EQ(rememberPattern({"git", "-a b"}), "git");
  EXPECT_EQ(rememberPattern({" git"}), "");
  // The value of the variable can change between runs, so nothing is offered for remembering.
  EXPECT_EQ(rememberPattern({"python3", "$X"}), "");
}

TEST(ShellRules, CommandNames) {
  EXPECT_EQ(commandName("\\rm"), "rm");
  EXPECT_EQ(commandName("/bin/rm"), "rm");
  EXPECT_EQ(commandName("/bin/\\rm"), "rm");
  // Backslashes are dropped wherever they stand, as the shell does when it reads the word.
  EXPECT_EQ(commandName("r\\m"), "rm");
  EXPECT_EQ(commandName("dir/"), "dir");
  // A root path has no last component, so it stays as it is instead of becoming empty.
  EXPECT_EQ(commandName("/"), "/");
  EXPECT_EQ(commandName(""), "");
}

// ---- fork bombs ----

TEST(ForkBomb, RecognisesSelfPipingFunctions) {
  EXPECT_TRUE(isForkBomb(":(){ :|:& };:"));
  EXPECT_TRUE(isForkBomb("boom(){ boom|boom& }; boom"));
  // Text before the function, line feeds and blanks in its body are all allowed, and no call after
  // it is needed.
  EXPECT_TRUE(isForkBomb("x; bo(){\n bo | bo & }"));
  EXPECT_TRUE(isForkBomb("prefix_boom(){ boom|boom& }"));  // a match may start inside a word
  EXPECT_TRUE(isForkBomb("été(){ été|été& }"));
  // The function's name must appear on both sides of the pipe; here one side is g.
  EXPECT_FALSE(isForkBomb("f(){ g|f& }"));
  EXPECT_FALSE(isForkBomb("f(){\tf|f& }"));  // tabs stay
  EXPECT_FALSE(isForkBomb("echo hello"));
}

TEST(ForkBomb, LongWordsStayFast) {
  // A whole-text search would backtrack over the long word at every start position.
  std::string text = "a(){" + std::string(200000, 'a') + "|" + std::string(200000, 'a') + "&}";
  // The function is called a, while the body pipes a word of 200,000 letters, so the names differ
  // and there is no match.
  EXPECT_FALSE(isForkBomb(text));
  std::string bomb = std::string(100000, 'b') + "(){" + std::string(100000, 'b') + "|" +
                     std::string(100000, 'b') + "&}";
  // The same shape with three equal names of 100,000 letters, so a quick answer cannot come from
  // giving up on long names.
  EXPECT_TRUE(isForkBomb(bomb));
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "a(){";
  // 100,000 beginnings of a function without a single closing brace: looking through the rest of
  // the text again from each of them would take quadratic time.
  EXPECT_FALSE(isForkBomb(many + "|"));
}

}  // namespace
}  // namespace shell_lexer_test
}  // namespace velta::ShellCommandAnalyzer
