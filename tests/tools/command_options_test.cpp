// The one reading of command options in the gate: which word is an option, which an option's
// value and which an operand, for the spellings where the gate's readers once disagreed.
#include <gtest/gtest.h>

#include <algorithm>

#include "safety/programs/command_options.h"
#include "safety/programs/program_rows.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {
namespace command_options_test {
namespace {

using Words = std::vector<std::string>;

// Each argument as text: "-n=10" (a short option and its value), "--interval=5", "-t" (no
// value), "x" (an operand), "--" (the end of the options).
Words readAll(std::string_view command, const Words& args) {
  Words read;
  OptionReader reader(optionSpec(command), args);
  while (auto argument = reader.next()) {
    std::string text;
    if (argument->kind == Argument::Kind::endOfOptions) {
      text = "--";
    } else if (argument->kind == Argument::Kind::operand) {
      text = argument->word;
    } else {
      text = argument->letter != 0 ? std::string("-") + argument->letter : "--" + std::string(argument->longName);
      if (argument->value) text += "=" + std::string(*argument->value);
    }
    read.push_back(std::move(text));
  }
  return read;
}

struct ReadCase {
  const char* name;
  std::string command;
  Words args;
  Words read;
};

void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

class OptionReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OptionReading, TakesEachWordAsTheCommandDoes) {
  EXPECT_EQ(readAll(GetParam().command, GetParam().args), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionReading,
    ::testing::Values(
        ReadCase{"cluster_ending_in_a_value_letter", "watch", {"-tn", "5", "ls"}, {"-t", "-n=5", "ls"}},
        ReadCase{"value_attached_to_its_letter", "watch", {"-n5", "ls"}, {"-n=5", "ls"}},
        ReadCase{"value_letter_ends_the_cluster", "nice", {"-n1x", "ls"}, {"-n=1x", "ls"}},
        ReadCase{"long_value_after_equals", "make", {"--directory=d", "all"}, {"--directory=d", "all"}},
        ReadCase{"long_value_as_next_word", "make", {"--directory", "d", "all"}, {"--directory=d", "all"}},
        ReadCase{"long_without_value_takes_no_word", "make", {"--silent", "all"}, {"--silent", "all"}},
        ReadCase{"value_missing_at_the_end", "nice", {"-n"}, {"-n"}},
        ReadCase{"end_of_options_then_dash_named_file", "touch", {"--", "-r", "f"}, {"--", "-r", "f"}},
        ReadCase{"lone_dash_is_an_operand", "tee", {"-", "-a"}, {"-", "-a"}},
        ReadCase{"options_and_operands_mixed", "cp", {"a", "-t", "d", "b"}, {"a", "-t=d", "b"}},
        ReadCase{"value_that_looks_like_an_option", "sort", {"-o", "-x", "in"}, {"-o=-x", "in"}},
        ReadCase{"attached_only_value", "xargs", {"-i{}", "-i", "mv"}, {"-i={}", "-i", "mv"}},
        ReadCase{"next_word_letters_inside_a_cluster", "bash", {"-co", "pipefail", "script"},
                 {"-c", "-o=pipefail", "script"}},
        ReadCase{"next_word_letter_first_in_a_cluster", "bash", {"-oc", "pipefail", "script"}, {"-o=pipefail", "-c", "script"}},
        ReadCase{"plus_options_of_a_shell", "bash", {"+o", "posix", "-c", "x"}, {"-o=posix", "-c", "x"}},
        ReadCase{"plus_is_an_operand_elsewhere", "tee", {"+x"}, {"+x"}},
        ReadCase{"whole_word_options_of_find", "find", {"-HL", "-D", "tree", "-O3", "."}, {"-H", "-D=tree", "-O=3", "."}},
        ReadCase{"whole_word_options_of_git", "git", {"-C", "d", "-cx=y", "log"}, {"-C=d", "-c=x=y", "log"}},
        ReadCase{"tar_old_style_values_in_turn", "tar", {"cbf", "20", "out.tar", "src"}, {"-c", "-b=20", "-f=out.tar", "src"}},
        ReadCase{"tar_dashed_first_word", "tar", {"-cf", "out.tar", "-Cdir"}, {"-c", "-f=out.tar", "-C=dir"}},
        ReadCase{"empty_word_is_an_operand", "tee", {""}, {""}},
        ReadCase{"unlisted_command_takes_no_values", "ls", {"-n", "5"}, {"-n", "5"}},
        // Long options by their prefixes, where the command takes them as getopt_long does.
        ReadCase{"unique_prefix_with_attached_value", "sort", {"--out=F", "in"}, {"--output=F", "in"}},
        ReadCase{"unique_prefix_takes_the_next_word", "sort", {"--outp", "F", "in"}, {"--output=F", "in"}},
        ReadCase{"prefix_of_a_flag_takes_no_word", "sort", {"--rev", "in"}, {"--reverse", "in"}},
        ReadCase{"exact_name_wins_over_longer_ones", "env", {"--null", "x"}, {"--null", "x"}},
        ReadCase{"ambiguous_prefix_takes_no_word", "sort", {"--s", "x", "in"}, {"--s", "x", "in"}},
        ReadCase{"prefix_of_a_wrapper_value", "env", {"--uns", "A", "rm", "x"}, {"--unset=A", "rm", "x"}},
        ReadCase{"prefix_of_the_chdir_of_env", "env", {"--ch=/d", "ls"}, {"--chdir=/d", "ls"}},
        ReadCase{"no_prefixes_where_the_command_takes_none", "git", {"--git", "d", "log"}, {"--git", "d", "log"}},
        ReadCase{"whole_long_value_option_of_git", "git", {"--git-dir", "d", "log"}, {"--git-dir=d", "log"}},
        ReadCase{"prefix_after_end_of_options_is_an_operand", "sort", {"--", "--out=F"}, {"--", "--out=F"}},
        // Short options group; a value letter takes the rest of its word or else the next word.
        ReadCase{"grouped_flags_then_value_letter", "sort", {"-ro", "F", "in"}, {"-r", "-o=F", "in"}},
        ReadCase{"grouped_value_letter_attached", "sort", {"-uoF", "in"}, {"-u", "-o=F", "in"}},
        ReadCase{"grouped_flags_before_an_operand", "sed", {"-nE", "p", "f"}, {"-n", "-E", "p", "f"}},
        // Letters that take only the digits after them leave the rest of the group to others.
        ReadCase{"digits_then_more_letters", "perl", {"-l0ne", "code"}, {"-l=0", "-n", "-e=code"}},
        ReadCase{"no_digits_then_more_letters", "perl", {"-le", "code"}, {"-l", "-e=code"}},
        // One dash or two, as getopt_long_only reads them.
        ReadCase{"one_dash_long_option", "gdb", {"-ex", "run", "-q"}, {"--ex=run", "--q"}},
        ReadCase{"one_dash_long_prefix", "gdb", {"-eval-c", "run"}, {"--eval-command=run"}},
        ReadCase{"one_dash_unknown_is_letters", "gdb", {"-Zq"}, {"-Z", "-q"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Over every row: each listed long option reads as itself, by its whole name and, where the
// command takes prefixes, by its shortest unique prefix, and takes the next word exactly when it
// is listed as taking a value.
TEST(OptionReading, EveryListedLongOptionReadsAsItself) {
  auto names = [](std::string_view list) {
    std::vector<std::string> out;
    forEachListedWord(list, [&](std::string_view name) { out.emplace_back(name); });
    return out;
  };
  for (const auto& row : programRows()) {
    const std::string_view command = row.name;
    const OptionSpec* spec = &row.spec;
    std::vector<std::string> all = names(spec->longWithValue);
    const size_t withValue = all.size();
    for (auto& name : names(spec->longWithoutValue)) all.push_back(std::move(name));
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string& name = all[i];
      EXPECT_EQ(std::count(all.begin(), all.end(), name), 1) << command << " lists --" << name << " twice";
      std::vector<std::string> spellings{"--" + name};
      if (spec->longPrefixes) {
        for (size_t length = 1; length < name.size(); ++length) {
          std::string prefix = name.substr(0, length);
          auto starts = [&](const std::string& other) { return other.starts_with(prefix); };
          if (std::count_if(all.begin(), all.end(), starts) == 1) {
            spellings.push_back("--" + prefix);
            break;
          }
        }
      }
      for (const auto& spelling : spellings) {
        Words args{spelling, "next"};
        OptionReader reader(*spec, args);
        auto argument = reader.next();
        ASSERT_TRUE(argument) << command << " " << spelling;
        EXPECT_EQ(argument->longName, name) << command << " " << spelling;
        EXPECT_FALSE(argument->ambiguous) << command << " " << spelling;
        EXPECT_EQ(argument->value.has_value(), i < withValue) << command << " " << spelling;
      }
    }
  }
}

TEST(OptionReading, GitSubcommandComesAfterGitsOwnOptions) {
  struct Row {
    Words args;
    size_t index;
  } rows[] = {
      {{"status"}, 0},
      {{"-C", "d", "-c", "x=y", "--no-pager", "log", "-c"}, 5},
      {{"-c"}, 1},  // the value is missing: no subcommand
      {{"--", "log"}, 1},
      {{}, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(gitSubcommandIndex(row.args), row.index) << row.args.size();
}

TEST(OptionReading, PositionIsPastTheValuesTaken) {
  Words args{"-co", "pipefail", "script"};
  OptionReader reader(optionSpec("bash"), args);
  ASSERT_TRUE(reader.next());                  // -c
  ASSERT_TRUE(reader.next());                  // -o pipefail
  EXPECT_EQ(reader.position(), 2u);
  auto script = reader.next();
  ASSERT_TRUE(script);
  EXPECT_EQ(script->at, 2u);
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace command_options_test
}  // namespace velta::ShellCommandAnalyzer
