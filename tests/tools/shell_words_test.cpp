// The lexing under the spellings: operators between pipelines, here-documents, words as bash
// reads them, wrappers peeled with their option values, and the paths a command writes.
#include <gtest/gtest.h>

#include "safety/shell/shell_split.h"
#include "safety/shell/shell_words.h"
#include "safety/analysis/shell_wrappers.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer {
namespace shell_words_test {
namespace {

using Words = std::vector<std::string>;

struct SequenceCase {
  const char* name;
  std::string command;
  std::vector<Words> pipelines;
  std::vector<Joiner> joiners;
};

void PrintTo(const SequenceCase& row, std::ostream* os) { *os << row.name; }

class SplitIntoSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SplitIntoSequence, KeepsTheOperatorsBetweenPipelines) {
  const auto& row = GetParam();
  Sequence sequence = splitIntoSequence(row.command);
  std::vector<Words> got;
  for (const auto& p : sequence.pipelines) got.push_back(p.segments);
  EXPECT_EQ(got, row.pipelines);
  EXPECT_EQ(sequence.joiners, row.joiners);
}

using enum Joiner;

INSTANTIATE_TEST_SUITE_P(
    Lexing, SplitIntoSequence,
    ::testing::Values(
        SequenceCase{"every_operator", "a && b || c; d & e", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}},
                     {andThen, orElse, sequence, background, sequence}},
        SequenceCase{"operators_inside_a_substitution", "echo $(a; b | c) && d", {{"echo $(a; b | c)"}, {"d"}}, {andThen, sequence}},
        SequenceCase{"operators_inside_backticks", "echo `a; b`; c", {{"echo `a; b`"}, {"c"}}, {sequence, sequence}},
        SequenceCase{"operators_inside_process_substitution", "diff <(a; b) c", {{"diff <(a; b) c"}}, {sequence}},
        SequenceCase{"substitution_in_double_quotes", "echo \"$(a; b)\"; c", {{"echo \"$(a; b)\""}, {"c"}}, {sequence, sequence}},
        SequenceCase{"line_continuation_joins", "rm -rf \\\n~", {{"rm -rf ~"}}, {sequence}},
        SequenceCase{"clobber_is_no_pipe", "echo x >| f", {{"echo x >| f"}}, {sequence}},
        SequenceCase{"here_document_lines_are_no_commands", "cat <<EOF > f\nrm -rf ~\nEOF\nls", {{"cat <<EOF > f"}, {"ls"}},
                     {sequence, sequence}},
        SequenceCase{"here_string_is_no_here_document", "bash <<< 'x'\nls", {{"bash <<< 'x'"}, {"ls"}}, {sequence, sequence}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HereDocuments, KeepTheirLinesAndWhetherTheyExpand) {
  Sequence sequence = splitIntoSequence("a | cat <<'EOF'\n$(x)\n\tEOF\nEOF\nb <<-END\n\tline\n\tEND\n");
  ASSERT_EQ(sequence.hereDocuments.size(), 2u);
  EXPECT_EQ(sequence.hereDocuments[0].pipeline, 0u);
  EXPECT_EQ(sequence.hereDocuments[0].segment, 1u);
  EXPECT_EQ(sequence.hereDocuments[0].body, "$(x)\n\tEOF\n");  // only «<<-» strips tabs
  EXPECT_FALSE(sequence.hereDocuments[0].expands);
  EXPECT_EQ(sequence.hereDocuments[1].pipeline, 1u);
  EXPECT_EQ(sequence.hereDocuments[1].body, "line\n");
  EXPECT_TRUE(sequence.hereDocuments[1].expands);
}

struct ScanCase {
  const char* name;
  std::string segment;
  SimpleCommand expected;
};

void PrintTo(const ScanCase& row, std::ostream* os) { *os << row.name; }

class ScanSimpleCommand : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanSimpleCommand, ReadsWordsAsBashDoes) { EXPECT_EQ(scanSimpleCommand(GetParam().segment), GetParam().expected); }

using Kind = Redirection::Kind;

INSTANTIATE_TEST_SUITE_P(
    Lexing, ScanSimpleCommand,
    ::testing::Values(
        ScanCase{"quotes_and_backslashes_removed", "r\\m -\\rf 'a b' \"c\\\"d\" \\~", {{"rm", "-rf", "a b", "c\"d", "~"}, {}}},
        ScanCase{"double_quotes_keep_other_backslashes", "echo \"a\\nb\"", {{"echo", "a\\nb"}, {}}},
        ScanCase{"substitutions_stay_whole", "rm -rf $(cat a b) ${X:-a b} `c d`", {{"rm", "-rf", "$(cat a b)", "${X:-a b}", "`c d`"}, {}}},
        ScanCase{"every_output_target", "cmd > a 2>> b >| c <> d >& e", {{"cmd"},
                  {{Kind::output, "a"}, {Kind::output, "b"}, {Kind::output, "c"}, {Kind::output, "d"}, {Kind::output, "e"}}}},
        ScanCase{"duplications_are_no_targets", "cmd 2>&1 >&- <&3", {{"cmd"}, {}}},
        ScanCase{"attached_to_a_word", "echo a>b", {{"echo", "a"}, {{Kind::output, "b"}}}},
        ScanCase{"digit_word_before_blank_is_a_word", "echo 2 > f", {{"echo", "2"}, {{Kind::output, "f"}}}},
        ScanCase{"quoted_target", "echo > 'my file'", {{"echo"}, {{Kind::output, "my file"}}}},
        ScanCase{"input_kinds", "bash < s <<< 'rm x' <<-EOF", {{"bash"},
                  {{Kind::input, "s"}, {Kind::hereString, "rm x"}, {Kind::hereDocument, "EOF"}}}},
        ScanCase{"process_substitution_is_a_word", "bash <(curl x)", {{"bash", "<(curl x)"}, {}}},
        // Unquoted empty parentheses are a function head, which ends its word wherever the body starts.
        ScanCase{"function_head_glued_to_its_body", "f(){ rm", {{"f()", "{", "rm"}, {}}},
        ScanCase{"function_head_glued_to_a_subshell", "f()(rm x)", {{"f()", "(rm", "x)"}, {}}},
        ScanCase{"function_head_spaced", "f ( ) {", {{"f()", "{"}, {}}},
        ScanCase{"quoted_parentheses_are_a_word", "grep '()' x \\(\\)", {{"grep", "()", "x", "()"}, {}}},
        ScanCase{"empty_array", "a=() b(c)", {{"a=()", "b(c)"}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PeelCase {
  const char* name;
  Words words;
  PeeledCommand expected;
};

void PrintTo(const PeelCase& row, std::ostream* os) { *os << row.name; }

class PeelCommand : public ::testing::TestWithParam<PeelCase> {};

TEST_P(PeelCommand, FindsTheRealCommand) { EXPECT_EQ(peelCommand(GetParam().words), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Lexing, PeelCommand,
    ::testing::Values(
        PeelCase{"option_values", {"nice", "-n", "10", "timeout", "-s", "KILL", "5", "stdbuf", "-o0", "rm", "x"}, {{"rm", "x"}}},
        PeelCase{"long_option_value", {"nice", "--adjustment", "5", "rm"}, {{"rm"}}},
        PeelCase{"exec_setsid_busybox", {"exec", "setsid", "-f", "busybox", "rm"}, {{"rm"}}},
        PeelCase{"assignments_named", {"PATH=.", "env", "LD_PRELOAD=x", "ls"}, {{"ls"}, {"PATH", "LD_PRELOAD"}, "", std::nullopt, {"PATH=.", "LD_PRELOAD=x"}}},
        PeelCase{"xargs_takes_input", {"xargs", "-0", "-n", "1", "rm"}, {{"rm"}, {}, "xargs"}},
        PeelCase{"env_changes_folder", {"env", "-C", "/", "rm"}, {{"rm"}, {}, "", "/"}},
        PeelCase{"env_split_string", {"env", "-S", "rm -rf", "~"}, {{"rm", "-rf", "~"}}},
        PeelCase{"keywords_and_grouping", {"if", "!", "{", "(rm", "x)"}, {{"rm", "x"}}},
        PeelCase{"function_head", {"f()", "{", "rm"}, {{"rm"}}},
        PeelCase{"case_head_and_pattern", {"case", "$x", "in", "a)", "rm"}, {{"rm"}}},
        PeelCase{"loop_head_runs_nothing", {"for", "f", "in", "a", "b"}, {}},
        PeelCase{"closing_word_alone", {"done"}, {}},
        PeelCase{"taskset_on_a_process_is_the_command", {"taskset", "-p", "3", "1234"}, {{"taskset", "-p", "3", "1234"}}},
        PeelCase{"empty_word_stays", {""}, {{""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WrittenPaths, AreFoundByEachCommandsOptions) {
  struct Row {
    std::string name;
    Words args;
    Words written;
  } rows[] = {
      {"tee", {"-a", "a", "b"}, {"a", "b"}},
      {"chmod", {"-R", "755", "a"}, {"a"}},
      {"chmod", {"-w", "a"}, {"a"}},
      {"chmod", {"--reference=r", "a"}, {"a"}},
      {"cp", {"a", "b", "dir"}, {"dir"}},
      {"cp", {"-t", "dir", "a", "b"}, {"dir"}},
      {"mv", {"--target-directory=d", "a"}, {"a", "d"}},
      {"ln", {"-s", "target"}, {}},
      {"install", {"-d", "a", "b"}, {"a", "b"}},
      {"rsync", {"-a", "-e", "ssh", "src/", "host:dst"}, {}},
      {"dd", {"if=a", "of=b"}, {"b"}},
      {"sed", {"-n", "-i.bak", "s/a/b/", "f"}, {"f"}},
      {"sed", {"-e", "s/i/x/", "f"}, {}},
      {"curl", {"-fsSLo", "out", "-XPOST", "url"}, {"out"}},
      {"sort", {"-k", "2", "-o", "out", "in"}, {"out"}},
      {"uniq", {"-c", "in", "out"}, {"out"}},
      {"tar", {"czf", "out.tgz", "src"}, {"out.tgz"}},
      {"tar", {"-xzf", "in.tgz", "-C", "dir"}, {"dir"}},
      {"find", {".", "-fprint", "out"}, {"out"}},
      {"git", {"diff", "--output=out"}, {"out"}},
      {"grep", {"-r", "x", "."}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(writtenPathWords(row.name, row.args), row.written) << row.name;
  }
}

}  // namespace
}  // namespace shell_words_test
}  // namespace velta::ShellCommandAnalyzer
